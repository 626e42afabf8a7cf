// Installed PlayStation 3, 4 and 5 games: a game folder whose parameter file holds the input.
#include "fuzz_input.hpp"
#include "library/classification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumavrik::fuzz::Input input(data, size);
  const auto layout = input.choice() % 3;
  const auto root = lumavrik::fuzz::scratch() / "ps";
  std::filesystem::remove_all(root);
  const auto game = root / "Game Title";
  std::filesystem::path boot;
  if (layout == 0) {  // PlayStation 3: PS3_GAME/PARAM.SFO and PS3_GAME/USRDIR/EBOOT.BIN
    lumavrik::fuzz::put(game / "PS3_GAME" / "PARAM.SFO", input.rest());
    boot = game / "PS3_GAME" / "USRDIR" / "EBOOT.BIN";
  } else {  // PlayStation 4 (sce_sys/param.sfo) or 5 (sce_sys/param.json) beside eboot.bin
    lumavrik::fuzz::put(game / "sce_sys" / (layout == 1 ? "param.sfo" : "param.json"), input.rest());
    boot = game / "eboot.bin";
  }
  lumavrik::fuzz::put(boot, "");
  (void)lumavrik::library::classify_path(boot, 0);
  return 0;
}
