// settings.json. Files are created 0600 because they can hold credentials in clear; a write reaches
// settings.json only through a rename of a flushed temporary file, so readers never see half a file.
#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/whole_file.hpp"
#include "settings/app_data.hpp"
#include "settings/secrets.hpp"

namespace lumavrik::settings {
namespace {

constexpr mode_t kPrivateFile = 0600;

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  auto result = path;
  result.replace_extension(extension);
  return result;
}

// `bytes` as the whole of `path`, with mode 0600 (also when it existed with a wider mode).
Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_whole_file(path, bytes, kPrivateFile);
}

enum class FileState { Missing, Decoded, Undecodable };

struct ReadOutcome {
  Settings settings;
  FileState state;
};

Result<ReadOutcome> read_settings(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ReadOutcome{Settings{}, FileState::Missing};
  auto text = platform::read_whole_file(path);
  if (!text) return fail(text.error());
  if (!unicode::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  auto decoded = settings_from_json_text(*text);
  if (decoded) return ReadOutcome{std::move(*decoded), FileState::Decoded};
  // The copy is only for the user's sake: failing to make it must not stop the program.
  (void)write_private_file(with_extension(path, "json.bak"), *text);
  return ReadOutcome{Settings{}, FileState::Undecodable};
}

std::optional<std::string>* credential_field(Settings& settings, std::string_view account) {
  if (account == "igdb_client_id") return &settings.igdb_client_id;
  if (account == "igdb_client_secret") return &settings.igdb_client_secret;
  if (account == "thegamesdb_api_key") return &settings.thegamesdb_api_key;
  return nullptr;
}

bool is_blank(const std::optional<std::string>& field) {
  return !field || unicode::trim(*field).empty();
}

// Fills blank credential fields from the store; answers whether any field held a plain-text value.
bool complete_credentials(Settings& settings, SecretCache& cache) {
  bool plain_text = false;
  for (auto account : kCredentialAccounts) {
    auto& field = *credential_field(settings, account);
    if (!is_blank(field)) {
      plain_text = true;
      continue;
    }
    if (auto stored = cache.get_secret(account)) field = std::move(*stored);
  }
  return plain_text;
}

// Works from the file as it is now, not from the earlier read, so a change saved in between is kept.
void migrate_plain_credentials(const std::filesystem::path& path, SecretCache& cache) {
  std::lock_guard guard(settings_lock());
  auto current = read_settings(path);
  if (!current || current->state != FileState::Decoded) return;
  Settings record = std::move(current->settings);
  if (!complete_credentials(record, cache)) return;
  // The keys are in the keyring now; a file that cannot be rewritten keeps its copies until the next
  // load moves them again.
  if (move_secrets_to_store(record, cache) > 0) (void)write_settings_file(path, record);
}

}  // namespace

std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

Result<std::filesystem::path> settings_path() {
  auto folder = app_data_dir();
  if (!folder) return fail(folder.error());
  return *folder / "settings.json";
}

Result<Settings> read_settings_file(const std::filesystem::path& path) {
  auto outcome = read_settings(path);
  if (!outcome) return fail(outcome.error());
  return std::move(outcome->settings);
}

Status write_settings_file(const std::filesystem::path& path, const Settings& settings) {
  return platform::write_whole_file_through(path, with_extension(path, "json.tmp"),
                                           settings_to_indented_json(settings), kPrivateFile);
}

Result<Settings> update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard guard(settings_lock());
  auto path = settings_path();
  if (!path) return fail(std::move(path.error()));
  auto stored = read_settings_file(*path);
  if (!stored) return fail(std::move(stored.error()));
  change(*stored);
  if (auto written = write_settings_file(*path, *stored); !written) return fail(std::move(written.error()));
  return std::move(*stored);
}

Result<Settings> load_settings() {
  auto path = settings_path();
  if (!path) return fail(path.error());
  return load_settings(*path, secret_cache());
}

Result<Settings> load_settings(const std::filesystem::path& path, SecretCache& cache) {
  auto read = read_settings_file(path);
  if (!read) return fail(read.error());
  Settings settings = std::move(*read);
  if (complete_credentials(settings, cache)) migrate_plain_credentials(path, cache);
  return settings;
}

}  // namespace lumavrik::settings
