// The three metadata-service credentials in the credential store, with a process-wide cache.
//
// Every call here may reach the credential store, which can block on D-Bus or an unlock prompt:
// run them on a worker or the blocking pool, never on the GTK thread. The cache lock is always
// taken after settings_lock(), never the other way round.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/secret_store.hpp"
#include "settings/settings.hpp"

namespace lumavrik::settings {

// Account names; each is also the key of its field in Settings.
inline constexpr std::string_view kCredentialAccounts[] = {"igdb_client_id", "igdb_client_secret",
                                                           "thegamesdb_api_key"};
inline constexpr std::string_view kProbeAccount = "probe";

// What this run knows of each account. An account in the cache is not read from the store again.
// A failed read is not cached: the next get_secret asks the store again, and until the account is
// written in this run, a blank field never deletes it (the user could not have seen its value).
class SecretCache {
 public:
  explicit SecretCache(std::shared_ptr<platform::SecretBackend> backend);

  // The cached value, else the store's (cached, value or absent). A failed read answers nothing.
  std::optional<std::string> get_secret(std::string_view account);
  // Writes the entry; on success caches the value. On failure the store's error, cache unchanged.
  Status set_secret(std::string_view account, std::string_view value);
  // Deletes the entry (errors ignored) and caches the account as absent.
  void delete_secret(std::string_view account);

  // True when a read of the account failed in this run and the account was not written since.
  bool read_failed(std::string_view account) const;

 private:
  std::shared_ptr<platform::SecretBackend> backend_;
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> cache_;
  std::set<std::string, std::less<>> failed_reads_;
};

// The process-wide cache over make_system_secret_backend(), made on first use.
SecretCache& secret_cache();

// Moves the three credentials of `settings` into the store: a trimmed, non-blank value that the store
// accepts is cleared from the record; a blank or absent one deletes the entry (unless its read
// failed in this run) and leaves the field absent; a refused one stays untrimmed. Answers how many
// were stored (0 to 3).
int move_secrets_to_store(Settings& settings, SecretCache& cache = secret_cache());

// "vault" when the store accepts (and deletes again) the probe entry, "file" otherwise.
std::string probe_secret_store(SecretCache& cache = secret_cache());

// Command body of secrets_status: the probe's answer. Blocking; the dispatcher runs it on the
// blocking pool and answers "file" when that task fails.
std::string secrets_status(SecretCache& cache = secret_cache());

}  // namespace lumavrik::settings
