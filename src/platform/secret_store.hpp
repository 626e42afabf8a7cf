// The system credential store (Secret Service through libsecret) behind an interface, and an
// in-memory store for tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::platform {

// One entry per account of the service "lumavrik". Calls may block (D-Bus, unlock prompts): never
// make them on the GTK thread.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value; nullopt when the store answered that there is no such entry; an error when the store
  // could not be asked (unreachable, locked, refused) or its answer could not be read.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  virtual Status write(std::string_view account, std::string_view value) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual Status remove(std::string_view account) = 0;
};

// Secret Service schema "com.caldrenvoss.lumavrik", attributes service=lumavrik and account=<name>.
// No reachable or unlocked service is a refusal of every call.
std::unique_ptr<SecretBackend> make_libsecret_backend();

// A store that refuses every call (LUMAVRIK_SECRET_STORE=none).
std::unique_ptr<SecretBackend> make_refusing_backend();

// The store the program uses: refusing when LUMAVRIK_SECRET_STORE is "none", else libsecret.
std::unique_ptr<SecretBackend> make_system_secret_backend();

// In-memory store with switches to make it refuse writes or fail reads; counts the calls made.
class MemorySecretBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override;
  Status write(std::string_view account, std::string_view value) override;
  Status remove(std::string_view account) override;

  void refuse_writes(bool refuse);
  void fail_reads(bool fail);
  // Makes reads of this one account fail (until cleared with fail_reads(false)).
  void fail_reads_of(std::string_view account);

  std::map<std::string, std::string> entries() const;
  void put(std::string_view account, std::string_view value);
  int reads() const;
  int writes() const;
  int removes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::set<std::string, std::less<>> failing_accounts_;
  bool refuse_writes_ = false;
  bool fail_reads_ = false;
  int reads_ = 0;
  int writes_ = 0;
  int removes_ = 0;
};

}  // namespace lumavrik::platform
