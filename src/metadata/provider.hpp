// What a metadata source answers about a game: the common interface of IGDB, TheGamesDB and the
// libretro thumbnail server, and the record of a successful search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "library/system_table.hpp"

namespace lumavrik::metadata {

// Lives only in the back end; the enrichment job writes its fields into the library.
struct GameMetadata {
  std::string title;
  std::optional<std::int64_t> year;
  std::optional<std::string> genres;  // names joined with ", "
  std::optional<std::string> developer;
  std::optional<std::string> summary;
  std::optional<std::string> cover_url;  // absolute http(s) address of a box-art image

  bool operator==(const GameMetadata&) const = default;
};

// Found (a record), not found (nothing, no error) or an error (its message).
using SearchResult = Result<std::optional<GameMetadata>>;

// What is known of a game's file beyond its system: a system can hold several models whose pictures
// are filed apart (Game Boy and Game Boy Color, GameCube and Wii discs).
struct GameFileFacts {
  std::string_view extension;            // lower case, without the dot; empty when none
  std::optional<std::string_view> kind;  // "gamecube" or "wii" for a disc
};

class MetadataProvider {
 public:
  virtual ~MetadataProvider() = default;
  // Looks `title` up, as given, for a game of the system row `system`. Blocking; a provider serves
  // one search at a time and holds at most one request in flight. A provider missing what it needs
  // (credentials, a system it can name) answers not found without any request.
  virtual SearchResult search(std::string_view title, library::SystemId system) = 0;
  // The same search for a game whose file is known; a provider with no use for the file ignores it.
  virtual SearchResult search_file(std::string_view title, library::SystemId system,
                                   const GameFileFacts& /*file*/) {
    return search(title, system);
  }
};

// A credential as the providers use it: trimmed, and absent when blank.
std::optional<std::string> usable_credential(const std::optional<std::string>& value);

// Whether a search's error says the service was not reached, did not answer in time or answered
// with a server error (a status from 500 to 599): a provider failing so again and again sits out.
// Statuses below 500 and unreadable answers are not such errors.
bool counts_as_unreachable(const Error& error);

}  // namespace lumavrik::metadata
