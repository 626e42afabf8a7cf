// A PlayStation Vita package: a zip archive that should hold sce_sys/param.sfo.
#include "fuzz_input.hpp"
#include "library/disc_identification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto package = lumavrik::fuzz::scratch() / "game.vpk";
  lumavrik::fuzz::put(package, std::string_view(reinterpret_cast<const char*>(data), size));
  (void)lumavrik::library::read_vpk_param_sfo(package);
  return 0;
}
