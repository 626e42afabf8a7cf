// Readers of disc image headers and PlayStation parameter files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/classification.hpp"
#include "platform/game_file.hpp"

namespace lumavrik::library {

struct DiscInfo {
  std::optional<std::string> game_id;  // six ASCII letters or digits
  std::string platform;                // "gamecube" or "wii"

  bool operator==(const DiscInfo&) const = default;
};

// GameCube and Wii images and packages, by the file's extension and header.
std::optional<DiscInfo> identify_disc(const std::filesystem::path& path);
// The same on an open file whose extension, in lower case, is `extension`.
std::optional<DiscInfo> identify_disc_with_extension(std::string_view extension,
                                                     const platform::GameFile& file);

// Six bytes as text when each is an ASCII letter or digit.
std::optional<std::string> disc_game_id(std::string_view six_bytes);

// Xbox, PSP, PlayStation and PlayStation 2 images with the extension "iso". `size` decides between
// PlayStation and PlayStation 2 when the boot file says nothing.
std::optional<Classification> sniff_iso_image(const std::filesystem::path& path, std::uint64_t size);
std::optional<Classification> sniff_iso_image(const platform::GameFile& file, std::uint64_t size);

// Text parameters of a PARAM.SFO; empty when the bytes are not one. Invalid UTF-8 becomes U+FFFD.
using SfoTable = std::map<std::string, std::string>;
SfoTable parse_param_sfo(std::string_view bytes);

// The keys of every entry of a PARAM.SFO that lies within it, whatever its format: integer entries,
// which the table leaves out, name the console a parameter file was made for too.
std::vector<std::string> param_sfo_keys(std::string_view bytes);

// A Vita package: always "psvita", with the title id and title of sce_sys/param.sfo when it has them.
Classification read_vpk_param_sfo(const std::filesystem::path& path);

}  // namespace lumavrik::library
