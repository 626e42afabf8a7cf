/*
 * Tests reading, writing and locating the settings file, its lock, and load_settings, which
 * combines the file with a SecretCache. read_settings_file answers defaults for a missing file.
 * For undecodable content it also answers defaults, after copying the content to a private .bak
 * file. It fails on invalid UTF-8 or an OS error. write_settings_file writes a .tmp file and
 * renames it over the target, so a failed step leaves the old file in place. load_settings fills
 * credentials from the store and moves plain-text ones into it, rewriting the file without them
 * once they are stored.
 */
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "settings/secrets.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::settings {
namespace {

using namespace std::string_literals;

using platform::MemorySecretBackend;
using testing::file_mode;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// is_empty on the folder proves the read created neither the file nor a backup.
TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  TempFolder folder;
  auto read = read_settings_file(folder / "settings.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Settings{});
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(SettingsFile, UndecodableContentIsCopiedToBakAndGivesDefaults) {
  // Each text is valid UTF-8 but not an acceptable record. The cases are: empty or blank text, a
  // bare null, bytes before or after the object, a null flag, a repeated known key, and an
  // over-long list whose nulls also fill flags.
  const std::string contents[] = {
      "",
      "  \n\t",
      "null",
      "\xEF\xBB\xBF{\"theme\":\"light\"}",
      "{\"theme\":\"light\"} trailing",
      "{\"theme\":\"light\"}\0garbage"s,
      "{\"fullscreen\":null}",
      "{\"theme\":\"a\",\"theme\":\"a\"}",
      "[[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
      "null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
  };
  for (const auto& content : contents) {
    TempFolder folder;
    const auto path = folder / "settings.json";
    write_file(path, content);
    // A stale backup is seeded so the test can show it is replaced by the new content.
    write_file(folder / "settings.json.bak", "an older copy, to be replaced");
    auto read = read_settings_file(path);
    ASSERT_TRUE(read) << content << ": " << read.error();
    EXPECT_EQ(*read, Settings{}) << content;
    EXPECT_EQ(read_file(folder / "settings.json.bak"), content);
    // The copy is owner-only, the same mode the written settings file gets.
    EXPECT_EQ(file_mode(folder / "settings.json.bak"), 0600u);
    EXPECT_EQ(read_file(path), content) << "the file itself stays";
  }
}

TEST(SettingsFile, InvalidUtf8IsAnErrorWithoutCopy) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  write_file(path, "{\"theme\":\"\xFF\"}");
  auto read = read_settings_file(path);
  ASSERT_FALSE(read);
  // Invalid UTF-8 is an error rather than a reason to answer defaults, and no backup is made.
  EXPECT_EQ(read.error(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bak"));
}

TEST(SettingsFile, UnreadableFileIsTheSystemsError) {
  TempFolder folder;
  // A directory in the file's place makes the read fail with the system's text for EISDIR.
  std::filesystem::create_directory(folder / "settings.json");
  auto read = read_settings_file(folder / "settings.json");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), os_error_text(EISDIR));
}

TEST(SettingsFile, WriteGivesAPrivateIndentedFileAndLeavesNoTemporary) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  write_file(path, "{}");
  // Starting from a 0644 file checks that the write ends at 0600 instead of keeping the old mode.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  Settings s;
  s.folders = {"/games"};
  // The file layer writes credentials as given. Only load_settings moves them to the store in
  // these tests.
  s.igdb_client_secret = "in clear";
  ASSERT_TRUE(write_settings_file(path, s));
  EXPECT_EQ(read_file(path), settings_to_indented_json(s));
  EXPECT_EQ(file_mode(path), 0600u);
  // No .tmp file remains after a successful write, so the temporary file was renamed over the
  // target.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.tmp"));
  auto back = read_settings_file(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsFile, FailedWritesLeaveTheFileUnchanged) {
  {
    // The rename cannot replace a folder: the temporary file stays behind.
    TempFolder folder;
    const auto path = folder / "settings.json";
    // A non-empty directory at the target makes the final rename fail with EISDIR. The directory
    // survives, and the fully written .tmp file stays beside it.
    std::filesystem::create_directories(path / "inside");
    auto written = write_settings_file(path, Settings{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), os_error_text(EISDIR));
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
    EXPECT_EQ(read_file(folder / "settings.json.tmp"), settings_to_indented_json(Settings{}));
  }
  {
    // The temporary file cannot be created.
    TempFolder folder;
    const auto path = folder / "settings.json";
    write_file(path, "{\"theme\":\"light\"}");
    // A directory at the .tmp path blocks creating the temporary file, so the write fails before
    // settings.json is touched.
    std::filesystem::create_directory(folder / "settings.json.tmp");
    auto written = write_settings_file(path, Settings{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), os_error_text(EISDIR));
    EXPECT_EQ(read_file(path), "{\"theme\":\"light\"}");
  }
}

TEST(SettingsFile, PathIsInThePrivateDataFolder) {
  // TempHome points settings_path at its data folder, and that folder must be owner-only.
  testing::TempHome home;
  auto path = settings_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.data_dir() / "settings.json");
  EXPECT_EQ(file_mode(home.data_dir()), 0700u);
}

TEST(SettingsFile, LockIsFreeAgainAfterAHolderThrew) {
  try {
    // The guard unwinds through the exception and must release the lock. The later try_lock and
    // unlock act on the same lock only because settings_lock answers it on each call.
    std::lock_guard guard(settings_lock());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(settings_lock().try_lock());
  settings_lock().unlock();
}

// Each test gets its own folder, file path and memory-backed cache. The file does not exist until
// a test writes it.
struct LoadFixture {
  TempFolder folder;
  std::filesystem::path path = folder / "settings.json";
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  SecretCache cache{backend};
};

TEST(LoadSettings, NoFileGivesDefaultsCompletedFromTheStoreAndWritesNothing) {
  LoadFixture f;
  f.backend->put("igdb_client_id", "id");
  f.backend->put("thegamesdb_api_key", "key");
  // With no file, credentials come from the store, and the load creates no file.
  auto loaded = load_settings(f.path, f.cache);
  ASSERT_TRUE(loaded) << loaded.error();
  Settings expected;
  expected.igdb_client_id = "id";
  expected.thegamesdb_api_key = "key";
  EXPECT_EQ(*loaded, expected);
  EXPECT_FALSE(std::filesystem::exists(f.path));
}

TEST(LoadSettings, PlainTextCredentialMovesToTheStoreOnce) {
  LoadFixture f;
  Settings file;
  file.theme = "light";
  file.igdb_client_id = " id ";
  ASSERT_TRUE(write_settings_file(f.path, file));

  auto loaded = load_settings(f.path, f.cache);
  ASSERT_TRUE(loaded) << loaded.error();
  // The first load answers the file's untrimmed value. The store receives the trimmed "id", and
  // the file is rewritten without the field.
  EXPECT_EQ(loaded->igdb_client_id, " id ");
  EXPECT_EQ(f.backend->entries().at("igdb_client_id"), "id");
  Settings rewritten = file;
  rewritten.igdb_client_id.reset();
  EXPECT_EQ(read_file(f.path), settings_to_indented_json(rewritten));

  // The second load finds nothing to move. It answers the stored, trimmed id, with no further
  // store write and the file as the first load left it.
  const int writes = f.backend->writes();
  auto again = load_settings(f.path, f.cache);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->igdb_client_id, "id");
  EXPECT_EQ(f.backend->writes(), writes);
  EXPECT_EQ(read_file(f.path), settings_to_indented_json(rewritten));
}

TEST(LoadSettings, RefusingStoreKeepsCredentialsInTheFileAndWritesNothing) {
  LoadFixture f;
  f.backend->refuse_writes(true);
  const std::string text = "{\"igdb_client_secret\": \"s\"}";
  write_file(f.path, text);
  // The store refuses the move, so the credential stays in the answer and the file keeps its exact
  // bytes.
  auto loaded = load_settings(f.path, f.cache);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->igdb_client_secret, "s");
  EXPECT_EQ(read_file(f.path), text);
}

TEST(LoadSettings, WhiteSpaceCredentialWithNothingStoredIsAnsweredAsIsWithoutMigration) {
  LoadFixture f;
  const std::string text = "{\"thegamesdb_api_key\": \"  \"}";
  write_file(f.path, text);
  // A white-space-only key with nothing stored is answered as read. The store gets no write and
  // the file is not rewritten.
  auto loaded = load_settings(f.path, f.cache);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->thegamesdb_api_key, "  ");
  EXPECT_EQ(f.backend->writes(), 0);
  EXPECT_EQ(read_file(f.path), text);
}

TEST(LoadSettings, InvalidUtf8FailsAndNothingIsWritten) {
  LoadFixture f;
  write_file(f.path, "{\"igdb_client_id\":\"\xC3\"}");
  // The invalid UTF-8 value fails the load before any store write.
  auto loaded = load_settings(f.path, f.cache);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(f.backend->writes(), 0);
}

TEST(LoadSettings, MigrationAfterAFailedReadKeepsTheUnreadCredential) {
  LoadFixture f;
  f.backend->put("igdb_client_secret", "stored secret");
  f.backend->fail_reads_of("igdb_client_secret");
  write_file(f.path, "{\"igdb_client_id\": \"plain id\"}");
  // The plain id moves to the store. The secret whose read failed is neither answered nor deleted,
  // following the cache rule tested in the secrets tests.
  auto loaded = load_settings(f.path, f.cache);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->igdb_client_secret);
  EXPECT_EQ(f.backend->entries(),
            (std::map<std::string, std::string>{{"igdb_client_id", "plain id"},
                                                {"igdb_client_secret", "stored secret"}}));
}

// Another holder of the lock saves between load_settings' read and its migration.
class SavingBetweenReadAndMigration final : public platform::SecretBackend {
 public:
  SavingBetweenReadAndMigration(std::filesystem::path path) : path_(std::move(path)) {}
  // On its first read of thegamesdb_api_key only, this backend saves the file with a changed theme
  // before answering, acting as another writer. Every storage call is passed to inner_.
  Result<std::optional<std::string>> read(std::string_view account) override {
    if (account == "thegamesdb_api_key" && !saved_) {
      saved_ = true;
      auto stored = read_settings_file(path_);
      stored->theme = "light";
      (void)write_settings_file(path_, *stored);
    }
    return inner_.read(account);
  }
  Status write(std::string_view account, std::string_view value) override {
    return inner_.write(account, value);
  }
  Status remove(std::string_view account) override { return inner_.remove(account); }
  // Public so the test can inspect the stored entries.
  MemorySecretBackend inner_;

 private:
  std::filesystem::path path_;
  // Makes the interfering save happen once.
  bool saved_ = false;
};

TEST(LoadSettings, MigrationKeepsAChangeSavedAfterTheFirstRead) {
  LoadFixture f;
  write_file(f.path, "{\"igdb_client_id\": \"plain id\"}");
  auto backend = std::make_shared<SavingBetweenReadAndMigration>(f.path);
  SecretCache cache(backend);
  auto loaded = load_settings(f.path, cache);
  ASSERT_TRUE(loaded) << loaded.error();
  // The file must hold both the other writer's theme and the removal of the moved id. This shows
  // the migration rewrote from the newer file, not from the copy it read first.
  auto stored = read_settings_file(f.path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->theme, "light");
  EXPECT_FALSE(stored->igdb_client_id);
  EXPECT_EQ(backend->inner_.entries().at("igdb_client_id"), "plain id");
}

}  // namespace
}  // namespace lumavrik::settings
