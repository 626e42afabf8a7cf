// The libretro thumbnail server: a box-art address guessed from the system's thumbnail name and the
// game's name, confirmed with a HEAD request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metadata/provider.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {

// The configured (or public) base address.
Result<std::string> libretro_address();

// Each of & * / : ` < > ? \ | " replaced by "_"; everything else, non-ASCII included, kept.
std::string sanitize_file_name(std::string_view name);

// base / system name / "Named_Boxarts" / sanitized title + ".png", each segment percent-encoded.
std::string thumbnail_url(std::string_view base, std::string_view system_name, std::string_view title);

class LibretroProvider final : public MetadataProvider {
 public:
  explicit LibretroProvider(Result<std::string> address = libretro_address());

  SearchResult search(std::string_view title, library::SystemId system) override;

 private:
  Result<std::string> address_;
  settings::HttpClient client_;
};

}  // namespace lumavrik::metadata
