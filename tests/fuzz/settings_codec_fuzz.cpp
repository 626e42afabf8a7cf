// settings.json as found on disk; a record that decodes is written again and must decode again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = lumavrik::settings::settings_from_json_text(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  auto again =
      lumavrik::settings::settings_from_json_text(lumavrik::settings::settings_to_indented_json(*decoded));
  if (!again) std::abort();
  return 0;
}
