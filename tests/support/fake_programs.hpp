// Test fixtures for code that starts programs: #!/bin/sh scripts, waits, and the state of a process.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::testing {

// Writes an executable "#!/bin/sh" script with `body` after the first line.
inline std::filesystem::path write_script(const std::filesystem::path& file, const std::string& body) {
  write_file(file, "#!/bin/sh\n" + body);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return file;
}

// Polls `condition` until it holds or `limit` passes; answers whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The one-letter state of a process from /proc ('Z' zombie), or nullopt when it no longer exists.
inline std::optional<char> process_state(pid_t pid) {
  // A process that ends between the open and the read fails the read: it counts as gone.
  auto read = platform::read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// Dead: gone, or a zombie waiting for whoever adopted it.
inline bool process_is_dead(pid_t pid) {
  auto state = process_state(pid);
  return !state || *state == 'Z' || *state == 'X';
}

}  // namespace lumavrik::testing
