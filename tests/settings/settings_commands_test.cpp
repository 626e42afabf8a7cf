#include "settings/settings_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/secret_store.hpp"
#include "settings/settings_file.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::settings {
namespace {

namespace fs = std::filesystem;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;

Settings stored_settings() {
  auto stored = read_settings_file(*settings_path());
  EXPECT_TRUE(stored) << stored.error();
  return stored.value_or(Settings{});
}

void store(const Settings& settings) {
  ASSERT_TRUE(write_settings_file(*settings_path(), settings));
}

class SaveSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    library::watch_folders(events, watcher, {});
    watcher.wait_for_running_loops(0, std::chrono::seconds(5));
  }

  TempHome home;
  std::shared_ptr<platform::MemorySecretBackend> backend = std::make_shared<platform::MemorySecretBackend>();
  SecretCache cache{backend};
  std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
  library::WatcherState watcher;
};

TEST_F(SaveSettings, KeepsTheStoredExecutablesAndSdkFolderWhateverThePageSends) {
  Settings stored;
  stored.dolphin_path = "/emu/dolphin";
  stored.switch_path = "";
  stored.engine_paths = {{"ps2", "/emu/pcsx2"}, {"gba", "/emu/mgba"}};
  store(stored);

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

// Answers from a script and records what was asked.
class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  Result<std::optional<std::string>> show(const DialogOptions& options) override {
    asked.push_back(options);
    return answer_;
  }
  std::vector<DialogOptions> asked;

 private:
  std::optional<std::string> answer_;
};

TEST(PickPath, StoresTheChosenPathInTheFieldOfItsSystem) {
  struct Case {
    std::string field;
    DialogKind kind;
    std::function<std::optional<std::string>(const Settings&)> stored;
  };
  const std::vector<Case> cases = {
      {"ps2", DialogKind::OpenFile,
       [](const Settings& s) {
         auto it = s.engine_paths.find("ps2");
         return it == s.engine_paths.end() ? std::nullopt : std::optional(it->second);
       }},
      {"gamecube_wii", DialogKind::OpenFile, [](const Settings& s) { return s.dolphin_path; }},
      {"ds", DialogKind::OpenFile, [](const Settings& s) { return s.melonds_path; }},
      {"switch", DialogKind::OpenFile, [](const Settings& s) { return s.switch_path; }},
      {"android_sdk_path", DialogKind::OpenFolder, [](const Settings& s) { return s.android_sdk_path; }},
  };
  for (const auto& c : cases) {
    TempHome home;
    ScriptedDialogs dialogs("/chosen/path\xff");
    auto picked = pick_path(c.field, dialogs);
    ASSERT_TRUE(picked) << c.field << ": " << picked.error();
    EXPECT_EQ(*picked, "/chosen/path\uFFFD") << c.field;
    EXPECT_EQ(c.stored(stored_settings()), "/chosen/path\uFFFD") << c.field;
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, c.kind) << c.field;
    EXPECT_TRUE(dialogs.asked[0].title.empty() && dialogs.asked[0].filters.empty() &&
                dialogs.asked[0].default_name.empty());
  }
}

TEST(PickPath, AFieldNamingNoSystemIsRefusedAfterTheChoiceAndACancelAnswersNothing) {
  TempHome home;
  for (std::string field : {"PS2", "", "android_SDK_path"}) {
    ScriptedDialogs chose("/x");
    auto picked = pick_path(field, chose);
    ASSERT_FALSE(picked) << field;
    EXPECT_EQ(picked.error(), "Champ inconnu");
    EXPECT_EQ(chose.asked.at(0).kind, DialogKind::OpenFile);

    ScriptedDialogs cancelled(std::nullopt);
    auto nothing = pick_path(field, cancelled);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(*settings_path()));
}

TEST(EnginePathUpdaters, AnInstalledEmulatorAlsoServesItsSiblingsThatHaveNoUsablePath) {
  TempHome home;
  struct Case {
    library::SystemId installed;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
  };
  const auto gba = *library::system_by_id("gba");
  const auto ps2 = *library::system_by_id("ps2");
  const std::vector<Case> cases = {
      {gba, {}, {{"gba", "/mgba"}, {"gb", "/mgba"}}},
      {gba, {{"gb", " \t"}}, {{"gba", "/mgba"}, {"gb", "/mgba"}}},
      {gba, {{"gb", "/elsewhere/missing"}}, {{"gba", "/mgba"}, {"gb", "/elsewhere/missing"}}},
      {ps2, {}, {{"ps2", "/mgba"}}},
  };
  for (const auto& c : cases) {
    Settings before;
    before.engine_paths = c.before;
    store(before);
    auto written = store_installed_engine_path(c.installed, "/mgba");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->engine_paths, c.after);
    EXPECT_EQ(stored_settings().engine_paths, c.after);
  }
}

TEST(EnginePathUpdaters, PathsAreStoredExactlyAsGivenEvenEmpty) {
  Settings settings;
  set_engine_path(settings, library::kSwitch, "");
  set_engine_path(settings, *library::system_by_id("n64"), "  /rmg  ");
  EXPECT_EQ(settings.switch_path, "");
  EXPECT_EQ(settings.engine_paths.at("n64"), "  /rmg  ");

  TempHome home;
  ASSERT_TRUE(store_engine_path(library::kDs, fs::path("/emu/melon\xfe")));
  EXPECT_EQ(stored_settings().melonds_path, "/emu/melon\uFFFD");
  ASSERT_TRUE(store_android_sdk_path("/sdk"));
  EXPECT_EQ(stored_settings().android_sdk_path, "/sdk");
  EXPECT_EQ(stored_settings().melonds_path, "/emu/melon\uFFFD");
}

TEST(EnginePathUpdaters, AnUnreadableSettingsFileIsNotOverwritten) {
  TempHome home;
  auto path = *settings_path();
  write_file(path, "{\"theme\": \"\xff\"}");
  auto stored = store_android_sdk_path("/sdk");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(lumavrik::testing::read_file(path), "{\"theme\": \"\xff\"}");
}

}  // namespace
}  // namespace lumavrik::settings
