// XDG base directories; a relative XDG value is ignored, as the XDG base directory rules ask.
#include "platform/user_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace lumavrik::platform {
namespace {

Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail("unknown path");
  return std::filesystem::path(home) / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> user_data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> user_config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

Status create_folder(const std::filesystem::path& folder, unsigned mode) {
  std::error_code ec;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  // mkdir's mode passes through the umask, and a folder made by an older run may be open to all.
  if ((st.st_mode & 07777) != mode && st.st_uid == ::geteuid() &&
      ::chmod(folder.c_str(), static_cast<mode_t>(mode)) != 0)
    return fail(os_error_text(errno));
  return {};
}

}  // namespace lumavrik::platform
