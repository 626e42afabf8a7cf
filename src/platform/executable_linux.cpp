// /proc/self/exe, a staged download put in place whole, and execv.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/executable.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/file_lock.hpp"
#include "platform/whole_file.hpp"

namespace lumavrik::platform {

namespace fs = std::filesystem;

// The link is read as-is. On failure the message names the link and gives the system's error text.
Result<fs::path> current_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("/proc/self/exe : {}", ec.message()));
  return path;
}

StagedReplacement::StagedReplacement(fs::path target, fs::path staged, UniqueFd lock)
    : target_(std::move(target)), staged_(std::move(staged)), lock_(std::move(lock)) {}

// The moved-from object is marked done, so its destructor does not remove a file that now belongs
// to this one.
StagedReplacement::StagedReplacement(StagedReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      staged_(std::move(other.staged_)),
      lock_(std::move(other.lock_)),
      done_(std::exchange(other.done_, true)) {}

// An uncommitted staged file is removed, and a failed removal is ignored. After commit the staged
// name has become the target, so nothing is removed. The lock goes when lock_ closes.
StagedReplacement::~StagedReplacement() {
  if (done_) return;
  std::error_code ignored;
  fs::remove(staged_, ignored);
}

// The target must exist and be a regular file. mkostemp turns the XXXXXX into a fresh name and
// creates that file exclusively. The loop starts over whenever lock_new_file reports that the new
// file was removed before it could be locked.
Result<StagedReplacement> StagedReplacement::create(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return fail(fmt::format("{} : {}", target.string(), os_error_text(errno)));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} n'est pas un fichier", target.string()));
  auto folder = target.parent_path();
  // Locked for as long as it is ours: the start of another program run from the same file (with
  // another data folder) removes only the downloads nobody holds.
  while (true) {
    std::string pattern = (folder / ".lumavrik-update-XXXXXX").string();
    // O_CLOEXEC keeps this descriptor out of the image that reexecute starts and out of any child.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
      int err = errno;
      if (err == EACCES || err == EPERM || err == EROFS)
        return fail(fmt::format(
            "Le dossier du programme ({}) n'est pas accessible en écriture : installez la mise à jour avec "
            "l'outil qui a installé Lumavrik",
            folder.string()));
      return fail(fmt::format("{} : {}", folder.string(), os_error_text(err)));
    }
    auto locked = lock_new_file(fd.get(), pattern);
    if (!locked) return fail(fmt::format("{} : {}", pattern, locked.error()));
    // When the result is false, this iteration's descriptor closes and the loop tries a new name.
    // When it is true, pattern holds the name mkostemp generated.
    if (*locked) return StagedReplacement(target, fs::path(pattern), std::move(fd));
  }
}

// The target is stat'ed again here, so the mode used is the one it has at commit time. Masking
// with 07777 keeps the permission and setuid, setgid and sticky bits and drops the file-type bits.
// put_in_place receives the released descriptor.
Status StagedReplacement::commit() {
  struct stat info {};
  if (::stat(target_.c_str(), &info) != 0) return fail(fmt::format("{} : {}", target_.string(), os_error_text(errno)));
  UniqueFd fd(::open(staged_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("{} : {}", staged_.string(), os_error_text(errno)));
  // The program keeps its mode; the rename itself reaches the disk with the folder.
  if (auto placed = put_in_place(fd.release(), staged_, target_, info.st_mode & 07777); !placed)
    return fail(fmt::format("{} : {}", target_.string(), placed.error()));
  // This is set only after a successful placement, so a failed commit leaves the destructor to
  // remove the staged file.
  done_ = true;
  return {};
}

// The char pointers point into argv's strings, which outlive the call. execv takes char* but does
// not write through it. The list must end with a null pointer. Reaching the return means execv
// failed and left errno set.
Status reexecute(const fs::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(executable.c_str(), args.data());
  return fail(fmt::format("{} : {}", executable.string(), os_error_text(errno)));
}

}  // namespace lumavrik::platform
