// The running program's own file: where it lies, replacing it in one step, starting it again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::platform {

// The absolute path of the running executable. Read it at start: once the file is replaced the
// kernel's link names the old, deleted file.
Result<std::filesystem::path> current_executable();

// A new file written beside `target` and renamed over it by commit(), so the target is always
// either the old file or the whole new one. Removed when it goes uncommitted. Its lock
// (lock_new_file) is held for its life.
class StagedReplacement {
 public:
  // An empty temporary file in the target's folder. Fails with a message that names the folder
  // when the program may not write there (a system-wide install).
  static Result<StagedReplacement> create(const std::filesystem::path& target);

  StagedReplacement(StagedReplacement&& other) noexcept;
  StagedReplacement& operator=(StagedReplacement&&) = delete;
  StagedReplacement(const StagedReplacement&) = delete;
  ~StagedReplacement();

  const std::filesystem::path& path() const { return staged_; }
  // Gives the staged file the target's permission bits, flushes it to disk and renames it over the
  // target.
  Status commit();

 private:
  StagedReplacement(std::filesystem::path target, std::filesystem::path staged, UniqueFd lock);
  std::filesystem::path target_;
  std::filesystem::path staged_;
  UniqueFd lock_;
  bool done_ = false;
};

// Replaces this process's image with `executable` run with `argv` (argv[0] included). Answers
// only when that fails.
Status reexecute(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace lumavrik::platform
