// Command bodies for the log, the data folder and web addresses.
#include "settings/commands.hpp"

#include <cerrno>
#include <filesystem>

#include "common/unicode.hpp"
#include "settings/app_data.hpp"
#include "settings/url_allow_list.hpp"

namespace lumavrik::settings {
namespace {

constexpr std::size_t kClientErrorPoints = 2000;

}  // namespace

std::string get_log(std::optional<std::uint64_t> lines) {
  auto path = log_file_path();
  if (!path) return {};
  // A log damaged by another writer, or by a version that wrote raw bytes, still reads.
  return tail_lines(*path, static_cast<std::size_t>(lines.value_or(kDefaultLogLines)), InvalidUtf8::Replaced);
}

Status clear_log() {
  auto path = log_file_path();
  if (!path) return {};
  std::error_code ec;
  if (!std::filesystem::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return fail(os_error_text(ec.value()));
  return {};
}

void log_client_error(std::string_view message) {
  app_log("UI-ERROR", unicode::take_code_points(message, kClientErrorPoints));
}

Status open_data_dir(const Opener& opener) {
  auto folder = app_data_dir();
  if (!folder) return fail(folder.error());
  return opener(folder->string());
}

Status open_url(std::string_view url, const Opener& opener) {
  if (!is_allowed_url(url)) return fail("Adresse non autorisée");
  return opener(std::string(url));
}

}  // namespace lumavrik::settings
