// Operating-system error text in the one form every subsystem reports.
#include "common/result.hpp"

#include <cstring>
#include <fmt/format.h>

namespace lumavrik {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace lumavrik
