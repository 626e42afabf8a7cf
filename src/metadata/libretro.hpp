// The libretro thumbnail server: a box-art address guessed from the game's thumbnail folder and its
// name, confirmed with a HEAD request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "metadata/provider.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {

// The configured (or public) base address.
Result<std::string> libretro_address();

// What a file name does with "&": most of the thumbnail repositories replace it like the other
// reserved characters, a few names keep it.
enum class Ampersand { Replaced, Kept };

// Each of & * / : ` < > ? \ | " replaced by "_" ("&" left alone when Kept); everything else,
// non-ASCII included, kept.
std::string sanitize_file_name(std::string_view name, Ampersand ampersand = Ampersand::Replaced);

// `title` without "™" and "®" (and a blank they leave doubled or at the end).
std::string without_trademark_signs(std::string_view title);

// base / folder / "Named_Boxarts" / the title without trademark signs, sanitized, + ".png", each
// segment percent-encoded.
std::string thumbnail_url(std::string_view base, std::string_view folder, std::string_view title,
                          Ampersand ampersand = Ampersand::Replaced);

// The thumbnail folders a game's picture may be in, in the order they are asked: the folder of the
// model its file is (a Game Boy Color cartridge, a Wii disc...) when the server has one, then the
// folder of its system. Empty for a system without thumbnails.
std::vector<std::string_view> thumbnail_folders(library::SystemId system, const GameFileFacts& file);

class LibretroProvider final : public MetadataProvider {
 public:
  explicit LibretroProvider(Result<std::string> address = libretro_address());

  SearchResult search(std::string_view title, library::SystemId system) override;
  // Each folder of thumbnail_folders in turn, each with the "_" name and then, for a title holding
  // "&", the name keeping it; the first picture that exists answers. An address answered 404 is not
  // asked again by this provider: two names of a game often make the same file name.
  SearchResult search_file(std::string_view title, library::SystemId system,
                           const GameFileFacts& file) override;

 private:
  Result<std::string> address_;
  settings::HttpClient client_;
  std::unordered_set<std::string> missing_;
};

}  // namespace lumavrik::metadata
