// Pictures told by their first bytes.
#include "common/picture_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumavrik {
namespace {

using namespace std::string_literals;

// picture_type gives nullopt for a cut-short signature, a RIFF file whose form is not WEBP or is
// too short to read, text, markup, SVG, BMP and empty input. Only the four listed formats are
// named.
TEST(PictureType, EachSignatureNamesItsFormatAndNothingElseIsAPicture) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> type;
  };
  // The s suffix makes std::string literals, so the embedded NUL bytes are kept. A plain character
  // array would end at the first one.
  const Case cases[] = {
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg (JFIF)", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"jpeg (Exif)", "\xFF\xD8\xFF\xE1"s, "image/jpeg"},
      {"gif 87a", "GIF87a", "image/gif"},
      {"gif 89a", "GIF89a\x01\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"png cut short", "\x89PNG\r\n", std::nullopt},
      {"riff that is a wave file", "RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
      {"riff too short to say", "RIFF\x24\0\0\0WEB"s, std::nullopt},
      {"html sent as a picture", "<!DOCTYPE html><html>", std::nullopt},
      {"text", "root:x:0:0:root:/root:/bin/bash", std::nullopt},
      {"svg", "<svg xmlns=", std::nullopt},
      {"bmp", "BM6\0\0\0"s, std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_type(c.bytes), c.type) << c.what;
}

}  // namespace
}  // namespace lumavrik
