// Credential cache and the moves between a Settings record and the credential store.
#include "settings/secrets.hpp"

#include "common/unicode.hpp"

namespace lumavrik::settings {

SecretCache::SecretCache(std::shared_ptr<platform::SecretBackend> backend) : backend_(std::move(backend)) {}

std::optional<std::string> SecretCache::get_secret(std::string_view account) {
  // Held across the store read so two threads never both read the same unread account.
  std::lock_guard guard(mutex_);
  if (auto found = cache_.find(account); found != cache_.end()) return found->second;
  auto stored = backend_->read(account);
  if (!stored) {
    // Caching this as absent would let the next save delete a value the user never saw.
    failed_reads_.emplace(account);
    return std::nullopt;
  }
  cache_.emplace(std::string(account), *stored);
  return *stored;
}

Status SecretCache::set_secret(std::string_view account, std::string_view value) {
  if (auto written = backend_->write(account, value); !written) return written;
  std::lock_guard guard(mutex_);
  cache_.insert_or_assign(std::string(account), std::string(value));
  if (auto failed = failed_reads_.find(account); failed != failed_reads_.end()) failed_reads_.erase(failed);
  return {};
}

void SecretCache::delete_secret(std::string_view account) {
  // Without a keyring the key lives only in the settings file, which the caller clears; this run
  // forgets the value either way.
  (void)backend_->remove(account);
  std::lock_guard guard(mutex_);
  cache_.insert_or_assign(std::string(account), std::nullopt);
}

bool SecretCache::read_failed(std::string_view account) const {
  std::lock_guard guard(mutex_);
  return failed_reads_.contains(account);
}

SecretCache& secret_cache() {
  // Braces: with parentheses clang reads this line as a function declaration.
  static SecretCache cache{std::shared_ptr<platform::SecretBackend>(platform::make_system_secret_backend())};
  return cache;
}

int move_secrets_to_store(Settings& settings, SecretCache& cache) {
  std::optional<std::string>* fields[] = {&settings.igdb_client_id, &settings.igdb_client_secret,
                                          &settings.thegamesdb_api_key};
  int stored = 0;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    auto account = kCredentialAccounts[i];
    auto& field = *fields[i];
    auto trimmed = field ? unicode::trim(*field) : std::string_view{};
    if (trimmed.empty()) {
      // A blank field after a failed read only means the user was never shown the stored value.
      if (!cache.read_failed(account)) cache.delete_secret(account);
      field.reset();
      continue;
    }
    if (cache.set_secret(account, trimmed)) {
      field.reset();
      ++stored;
    }
  }
  return stored;
}

std::string probe_secret_store(SecretCache& cache) {
  if (!cache.set_secret(kProbeAccount, "1")) return "file";
  cache.delete_secret(kProbeAccount);
  return "vault";
}

std::string secrets_status(SecretCache& cache) {
  return probe_secret_store(cache);
}

}  // namespace lumavrik::settings
