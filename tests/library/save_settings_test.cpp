/*
 * Exercises save_settings, which writes the settings the page sends to the settings file while
 * keeping some fields from what is already stored. It also moves credentials into the secret store
 * and restarts the folder watcher. Each test gets a fresh home folder, an in-memory secret backend
 * behind a cache, a recording event sink and a watcher state. A failed write leaves the watcher
 * untouched.
 */
#include "library/save_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/secret_store.hpp"
#include "settings/settings_file.hpp"
#include "support/recording_sink.hpp"
#include "support/stored_settings.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

namespace fs = std::filesystem;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::TempHome;
using lumavrik::testing::store_settings;
using lumavrik::testing::stored_settings;
using settings::SecretCache;
using settings::Settings;
using settings::settings_path;

class SaveSettings : public ::testing::Test {
 protected:
  // Watching no folders stops every loop. The wait of up to five seconds for none to run keeps a
  // loop from outliving the temporary home it watched.
  void TearDown() override {
    watch_folders(events, watcher, {});
    watcher.wait_for_running_loops(0, std::chrono::seconds(5));
  }

  TempHome home;
  std::shared_ptr<platform::MemorySecretBackend> backend = std::make_shared<platform::MemorySecretBackend>();
  SecretCache cache{backend};
  std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
  WatcherState watcher;
};

// Executables and the SDK folder come from the stored file. A path stored as empty stays empty,
// one never stored stays unset, and the page's engine map, whether changed or emptied, leaves the
// stored map as it was. Every other field sent is written as sent.
TEST_F(SaveSettings, KeepsTheStoredExecutablesAndSdkFolderWhateverThePageSends) {
  Settings stored;
  stored.dolphin_path = "/emu/dolphin";
  stored.switch_path = "";
  stored.engine_paths = {{"ps2", "/emu/pcsx2"}, {"gba", "/emu/mgba"}};
  store_settings(stored);

  Settings sent;
  sent.dolphin_path = "/page/dolphin";
  sent.melonds_path = "/page/melonds";
  sent.switch_path = "/page/switch";
  sent.android_sdk_path = "/page/sdk";
  sent.engine_paths = {{"ps2", "/page/pcsx2"}, {"n64", "/page/rmg"}};
  sent.engine_args = {{"ps2", "-fast"}};
  sent.bios_dirs = {{"ps1", "/bios"}};
  sent.theme = "light";
  sent.fullscreen = true;
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));

  Settings expected = sent;
  expected.dolphin_path = "/emu/dolphin";
  expected.melonds_path = std::nullopt;
  expected.switch_path = "";
  expected.android_sdk_path = std::nullopt;
  expected.engine_paths = stored.engine_paths;
  EXPECT_EQ(stored_settings(), expected);

  sent.engine_paths.clear();
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));
  EXPECT_EQ(stored_settings().engine_paths, stored.engine_paths);
}

// With nothing stored, there is no executable to keep. All the page's executables and its SDK
// folder are dropped, while ordinary fields such as language are written.
TEST_F(SaveSettings, WithoutASettingsFileNoExecutableIsWritten) {
  Settings sent;
  sent.dolphin_path = "/page/dolphin";
  sent.engine_paths = {{"ps2", "/page/pcsx2"}};
  sent.android_sdk_path = "/page/sdk";
  sent.language = "en";
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));
  Settings expected;
  expected.language = "en";
  EXPECT_EQ(stored_settings(), expected);
}

// Surrounding spaces and a trailing slash are trimmed, duplicates are merged, and a folder inside
// another is dropped, which leaves one entry. Setting disable_watch then stops the watcher on the
// next save.
TEST_F(SaveSettings, WritesTheFoldersNormalisedAndRestartsTheWatcherFromThoseSent) {
  auto games = (home.root() / "games").string();
  fs::create_directories(games);
  Settings sent;
  sent.folders = {" " + games + "/ ", games, games + "/ps2"};
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));
  EXPECT_EQ(stored_settings().folders, std::vector<std::string>{games});
  EXPECT_TRUE(watcher.watching());

  sent.disable_watch = true;
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));
  EXPECT_FALSE(watcher.watching());
}

// Credentials are trimmed and moved to the store. A blank one, or one not sent, deletes what the
// store held, and the file keeps none. Once the backend refuses writes, the key stays in the file,
// untrimmed.
TEST_F(SaveSettings, MovesCredentialsToTheStoreAndDeletesBlankOnes) {
  backend->put("igdb_client_secret", "old secret");
  backend->put("thegamesdb_api_key", "old key");
  Settings sent;
  sent.igdb_client_id = "  new id ";
  sent.igdb_client_secret = " \t";
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));
  EXPECT_EQ(backend->entries(), (std::map<std::string, std::string>{{"igdb_client_id", "new id"}}));
  auto written = stored_settings();
  EXPECT_EQ(written.igdb_client_id, std::nullopt);
  EXPECT_EQ(written.igdb_client_secret, std::nullopt);
  EXPECT_EQ(written.thegamesdb_api_key, std::nullopt);

  backend->refuse_writes(true);
  sent.thegamesdb_api_key = " kept in the file ";
  ASSERT_TRUE(save_settings(sent, events, watcher, cache));
  EXPECT_EQ(stored_settings().thegamesdb_api_key, " kept in the file ");
}

// A folder at the temporary file's path makes the write fail. The save then returns a non-empty
// error, no settings file appears, and the watcher is not started for the folders sent.
TEST_F(SaveSettings, AFailedWriteAnswersItsErrorAndLeavesTheWatcherAlone) {
  auto games = (home.root() / "games").string();
  fs::create_directories(games);
  auto path = *settings_path();
  fs::create_directories(path.string() + ".tmp");  // the temporary file cannot be made
  Settings sent;
  sent.folders = {games};
  auto saved = save_settings(sent, events, watcher, cache);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(watcher.watching());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace lumavrik::library
