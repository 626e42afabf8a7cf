// renameat2 with RENAME_EXCHANGE (ext4, btrfs, xfs, tmpfs and overlayfs have it; NFS and FAT do not).
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/folder_exchange.hpp"

namespace lumavrik::platform {

Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchange::Done;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Exchange::Unsupported;
  return fail(os_error_text(errno));
}

}  // namespace lumavrik::platform
