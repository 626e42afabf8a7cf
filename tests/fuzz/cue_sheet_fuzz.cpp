// A cue sheet (up to the first NUL byte) and the data file its first track may name.
#include "fuzz_input.hpp"
#include "library/classification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumavrik::fuzz::Input input(data, size);
  const auto folder = lumavrik::fuzz::scratch() / "cue";
  std::filesystem::remove_all(folder);
  const auto sheet = folder / "game.cue";
  lumavrik::fuzz::put(sheet, input.until_nul());
  lumavrik::fuzz::put(folder / "track01.bin", input.rest());
  (void)lumavrik::library::cue_points_to_saturn(sheet);
  (void)lumavrik::library::classify_path(sheet, input.rest().size());
  return 0;
}
