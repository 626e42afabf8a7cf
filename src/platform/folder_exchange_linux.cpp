// renameat2 with RENAME_EXCHANGE (ext4, btrfs, xfs, tmpfs and overlayfs have it; NFS and FAT do not),
// and statx's mount-root attribute (Linux 5.8), else a device that differs from the parent's.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/folder_exchange.hpp"

namespace lumavrik::platform {

Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchange::Done;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Exchange::Unsupported;
  return fail(os_error_text(errno));
}

bool is_mount_root(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
  if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat self {}, parent {};
  if (::stat(path.c_str(), &self) != 0 || ::stat((path / "..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace lumavrik::platform
