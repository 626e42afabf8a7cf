// The libretro thumbnail provider.
#include "metadata/libretro.hpp"

#include <fmt/format.h>

#include "library/titles.hpp"
#include "metadata/http_status.hpp"
#include "metadata/service_addresses.hpp"
#include "metadata/url_encoding.hpp"

namespace lumavrik::metadata {

Result<std::string> libretro_address() {
  return service_address(Service::LibretroThumbnails);
}

std::string sanitize_file_name(std::string_view name) {
  constexpr std::string_view kReplaced = "&*/:`<>?\\|\"";
  std::string out(name);
  for (char& c : out)
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string thumbnail_url(std::string_view base, std::string_view system_name, std::string_view title) {
  return fmt::format("{}/{}/Named_Boxarts/{}", base, encode_path_segment(system_name),
                     encode_path_segment(sanitize_file_name(title) + ".png"));
}

LibretroProvider::LibretroProvider(Result<std::string> address)
    : address_(std::move(address)), client_(settings::http_client()) {}

SearchResult LibretroProvider::search(std::string_view title, library::SystemId system) {
  if (system >= library::kSystemCount) return std::optional<GameMetadata>();
  const auto& system_name = library::system_table()[system].libretro_system;
  if (!system_name) return std::optional<GameMetadata>();
  if (!address_) return fail(address_.error());
  std::string url = thumbnail_url(*address_, *system_name, title);
  auto response = client_.send({.method = "HEAD", .url = url});
  if (!response) return fail(std::move(response.error()));
  const long status = response->status;
  if (status == 404) return std::optional<GameMetadata>();
  if (status < 200 || status > 299) return fail(fmt::format("Libretro: HTTP {}", status_text(status)));
  return std::optional<GameMetadata>(
      GameMetadata{.title = library::clean_title(title), .cover_url = std::move(url)});
}

}  // namespace lumavrik::metadata
