// Credential stores that need no operating system: the refusing store and the in-memory store.
#include "platform/secret_store.hpp"

#include <cstdlib>
#include <string>

namespace lumavrik::platform {
namespace {

// Every operation fails with the same text, so nothing is ever read or stored.
class RefusingBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(std::string_view) override { return fail(kRefusal); }
  Status write(std::string_view, std::string_view) override { return fail(kRefusal); }
  Status remove(std::string_view) override { return fail(kRefusal); }

 private:
  static constexpr const char* kRefusal = "credential store disabled";
};

}  // namespace

std::unique_ptr<SecretBackend> make_refusing_backend() {
  return std::make_unique<RefusingBackend>();
}

// Only the exact value "none" of LUMAVRIK_SECRET_STORE selects the refusing store; any other
// value, or none at all, gives make_libsecret_backend's store.
std::unique_ptr<SecretBackend> make_system_secret_backend() {
  const char* choice = std::getenv("LUMAVRIK_SECRET_STORE");
  if (choice && std::string_view(choice) == "none") return make_refusing_backend();
  return make_libsecret_backend();
}

// The call is counted before any failure check, so failed reads are counted too. An unknown
// account is success with an empty optional, which differs from a failure.
Result<std::optional<std::string>> MemorySecretBackend::read(std::string_view account) {
  std::lock_guard guard(mutex_);
  ++reads_;
  if (fail_reads_ || failing_accounts_.contains(account)) return fail("credential store unavailable");
  if (auto found = entries_.find(account); found != entries_.end()) return found->second;
  return std::optional<std::string>{};
}

// Refused writes still count; an existing account's value is replaced.
Status MemorySecretBackend::write(std::string_view account, std::string_view value) {
  std::lock_guard guard(mutex_);
  ++writes_;
  if (refuse_writes_) return fail("credential store refused the entry");
  entries_.insert_or_assign(std::string(account), std::string(value));
  return {};
}

// Refusal follows the same flag as writes. Removing an account that is not there succeeds.
Status MemorySecretBackend::remove(std::string_view account) {
  std::lock_guard guard(mutex_);
  ++removes_;
  if (refuse_writes_) return fail("credential store refused the deletion");
  if (auto found = entries_.find(account); found != entries_.end()) entries_.erase(found);
  return {};
}

void MemorySecretBackend::refuse_writes(bool refuse) {
  std::lock_guard guard(mutex_);
  refuse_writes_ = refuse;
}

// Turning failures off also clears the accounts set by fail_reads_of; turning them on leaves that
// set as it is.
void MemorySecretBackend::fail_reads(bool fail) {
  std::lock_guard guard(mutex_);
  fail_reads_ = fail;
  if (!fail) failing_accounts_.clear();
}

void MemorySecretBackend::fail_reads_of(std::string_view account) {
  std::lock_guard guard(mutex_);
  failing_accounts_.emplace(account);
}

// Returns a copy taken under the lock, so the caller may go through it while other calls change
// the store.
std::map<std::string, std::string> MemorySecretBackend::entries() const {
  std::lock_guard guard(mutex_);
  return {entries_.begin(), entries_.end()};
}

// Unlike write, this is neither counted nor refused.
void MemorySecretBackend::put(std::string_view account, std::string_view value) {
  std::lock_guard guard(mutex_);
  entries_.insert_or_assign(std::string(account), std::string(value));
}

int MemorySecretBackend::reads() const {
  std::lock_guard guard(mutex_);
  return reads_;
}

int MemorySecretBackend::writes() const {
  std::lock_guard guard(mutex_);
  return writes_;
}

int MemorySecretBackend::removes() const {
  std::lock_guard guard(mutex_);
  return removes_;
}

}  // namespace lumavrik::platform
