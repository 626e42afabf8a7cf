// A synthetic library.db: games of every system with the values a scanned and played library holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace lumavrik::bench {

struct GameRowsShape {
  std::size_t games = 100'000;
  std::uint64_t seed = 1;
};

// Creates `database` with the program's schema and fills its games (and some play sessions).
void write_game_rows(const std::filesystem::path& database, const GameRowsShape& shape);

}  // namespace lumavrik::bench
