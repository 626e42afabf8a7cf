// Library export files given to import_library.
#include <cstdint>
#include <string_view>

#include "common/unicode.hpp"
#include "library/import_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The command decodes only text it has checked to be UTF-8.
  if (!lumavrik::unicode::is_valid_utf8(text)) return 0;
  (void)lumavrik::library::decode_import_entries(text);
  return 0;
}
