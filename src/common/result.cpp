// Operating-system error text in the one form every subsystem reports.
#include "common/result.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace lumavrik {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

Error os_error(int err) {
  return Error(err == ENOENT ? ErrorKind::Missing : ErrorKind::Other, os_error_text(err));
}

}  // namespace lumavrik
