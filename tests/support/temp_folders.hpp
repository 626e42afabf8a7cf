// Private temporary folders for tests, a private home built on one, and whole-file reads and writes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "support/scoped_env.hpp"

namespace lumavrik::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumavrik-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // Tests make folders unreadable; give them back their owner's rights so they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// A private home for one test: XDG_DATA_HOME, XDG_CONFIG_HOME and HOME below a temporary folder, and
// no keyring (LUMAVRIK_SECRET_STORE=none). The variables are restored when it ends.
class TempHome {
 public:
  TempHome()
      : data_env_("XDG_DATA_HOME", make_folder("data")),
        config_env_("XDG_CONFIG_HOME", make_folder("config")),
        home_env_("HOME", make_folder("home")),
        secrets_env_("LUMAVRIK_SECRET_STORE", "none") {}

  const std::filesystem::path& root() const { return root_.path(); }
  // Where the program keeps its data below this home.
  std::filesystem::path data_dir() const { return root_ / "data" / "com.caldrenvoss.lumavrik"; }

 private:
  std::string make_folder(const char* name) const {
    std::filesystem::create_directories(root_ / name);
    return (root_ / name).string();
  }

  TempFolder root_;
  ScopedEnv data_env_;
  ScopedEnv config_env_;
  ScopedEnv home_env_;
  ScopedEnv secrets_env_;
};

// Writes `bytes` to `path`, creating its folders; answers the path.
inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The permission bits of a file (07777 mask).
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace lumavrik::testing
