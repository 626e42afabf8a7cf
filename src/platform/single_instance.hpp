// One running program per user: the first start holds a lock file and listens on a Unix socket
// beside it; a later start finds the lock taken, hands its arguments and working folder over
// through the socket and ends. The kernel drops the lock with its holder, and a socket file left
// by a crashed run is replaced, so nothing stale ever blocks a start.
//
// The socket lives in the runtime folder, which two logins of one user (or a `sudo -E`) do not
// share: the data folder has a lock of its own, held for the program's life, so two programs
// never write one library.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "platform/file_descriptor.hpp"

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

// A program that is quitting lets go of the data folder within a few seconds: a new start waits
// that long before it gives up.
inline constexpr std::chrono::seconds kDataFolderPatience{5};

// Takes the lock of the data folder ("lumavrik.lock", flock) for as long as the answer is kept,
// waiting up to `patience` for a holder that is ending. Error: that a Lumavrik is already running
// on this folder, or the system's error. `while_held` runs each time the lock is found held, before
// the wait for the next try (a test lets the holder go there, once the start is waiting).
Result<UniqueFd> lock_data_folder(const std::filesystem::path& data_folder,
                                  std::chrono::milliseconds patience = kDataFolderPatience,
                                  const std::function<void()>& while_held = {});

}  // namespace lumavrik::platform
