// One running program per user: the first start holds a lock file and listens on a Unix socket
// beside it; a later start finds the lock taken, hands its arguments and working folder over
// through the socket and ends. The kernel drops the lock with its holder, and a socket file left
// by a crashed run is replaced, so nothing stale ever blocks a start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::platform {

struct SecondStart {
  std::vector<std::string> args;
  std::string working_dir;
};

// Held by the running program; listens until it goes.
class InstanceGuard {
 public:
  // Runs on the guard's own thread, once per later start, before that start is told to end.
  using Callback = std::function<void(SecondStart)>;
  virtual ~InstanceGuard() = default;
  virtual const std::filesystem::path& socket_path() const = 0;
};

// The later start: its hand-over was received.
struct HandedOver {};

struct InstanceOptions {
  std::filesystem::path folder;  // $XDG_RUNTIME_DIR, else the data folder
  std::string key;               // the application identifier
  SecondStart start;             // what a later start hands over
  InstanceGuard::Callback on_second_start;
};

// $XDG_RUNTIME_DIR when it names an absolute folder, else `fallback`.
std::filesystem::path runtime_folder(const std::filesystem::path& fallback);

// The guard when this start is the first, HandedOver when another program holds it and took
// the hand-over.
Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> claim_single_instance(InstanceOptions options);

}  // namespace lumavrik::platform
