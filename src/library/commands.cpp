// The library's scan command and the two commands about library folders.
#include "library/commands.hpp"

#include <sys/stat.h>

#include <optional>

#include "common/unicode.hpp"
#include "library/scan.hpp"
#include "settings/library_folders.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::library {
namespace {

bool is_existing_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path without its last component, read the way paths are split into components: trailing
// separators do not make a component. Nothing for the empty path and for "/".
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  auto parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string("/") : std::string(parent);
}

}  // namespace

Result<ScanOutcome> scan_library(EventSink& events) {
  ScanOutcome outcome;
  auto report = run_library_scan(events, system_clock(), &outcome.changes);
  if (!report) return fail(std::move(report.error()));
  outcome.report = std::move(*report);
  return outcome;
}

Result<std::string> add_library_path(std::string_view path) {
  std::string folder(path);
  if (!is_existing_directory(folder)) {
    auto parent = parent_of(path);
    if (!parent) return fail("Chemin invalide");
    folder = std::move(*parent);
  }
  if (!is_existing_directory(folder)) return fail("Ce chemin n'est pas un dossier");
  // Linux names are bytes; what the page sent was text, but a name below it may not be.
  std::string folder_text = unicode::decode_lossy(folder);

  auto stored = settings::update_settings([&](settings::Settings& record) {
    record.folders.push_back(folder_text);
    record.folders = settings::normalize_library_folders(record.folders);
  });
  if (!stored) return fail(std::move(stored.error()));
  return folder_text;
}

Status reveal_in_folder(std::string_view path, const settings::Opener& opener) {
  // A file handed to the desktop would be opened, maybe run: only its folder is.
  auto folder = parent_of(path);
  // Like any path that does not exist, one without a folder part shows nothing.
  if (!folder || folder->empty()) return {};
  if (auto opened = opener(*folder); !opened)
    return fail("Impossible d'ouvrir le dossier : " + opened.error());
  return {};
}

}  // namespace lumavrik::library
