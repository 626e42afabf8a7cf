// A candidate game file of any name the scan knows: its bytes at the start, and again where ISO
// volume descriptors and Xbox headers sit, so short inputs reach those readers too.
#include "fuzz_input.hpp"
#include "library/classification.hpp"
#include "library/disc_identification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& extensions = lumavrik::fuzz::candidate_extensions();
  lumavrik::fuzz::Input input(data, size);
  const auto& extension = extensions[input.choice() % extensions.size()];
  const auto layout = input.choice();
  const auto file = lumavrik::fuzz::scratch() / ("game." + extension);
  lumavrik::fuzz::put(file, input.rest());
  if (layout & 1) lumavrik::fuzz::put(file, input.rest(), 0x8000);
  if (layout & 2) lumavrik::fuzz::put(file, input.rest(), 0x10000);
  // The size the scan read decides between PlayStation and PlayStation 2 when nothing else does.
  const std::uint64_t size_read = layout & 4 ? 800'000'000 : input.rest().size();
  (void)lumavrik::library::classify_path(file, size_read);
  (void)lumavrik::library::identify_disc(file);
  (void)lumavrik::library::sniff_iso_image(file, size_read);
  return 0;
}
