// PARAM.SFO tables of PlayStation 3, 4, Vita and PSP games.
#include <cstdint>
#include <string_view>

#include "library/disc_identification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)lumavrik::library::parse_param_sfo(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
