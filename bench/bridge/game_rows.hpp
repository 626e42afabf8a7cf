// A synthetic library.db shaped as a scan leaves it and as a user then plays and edits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace lumavrik::bench {

struct GameRowsShape {
  std::size_t games = 100'000;
  // The share of the games that are another copy of a game already listed: the same file in a second
  // library folder, or a cartridge dumped from another region (whose title the scan makes the same).
  double duplicates = 0.03;
  std::uint64_t seed = 1;
};

// Creates `database` with the program's schema and fills its games (and their play sessions).
void write_game_rows(const std::filesystem::path& database, const GameRowsShape& shape);

}  // namespace lumavrik::bench
