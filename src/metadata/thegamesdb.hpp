// TheGamesDB: a game's title and front box art by name, with the user's API key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metadata/provider.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {

// The configured (or public) base address.
Result<std::string> thegamesdb_address();

// The record of the first game of a games-by-name answer; nothing when the answer names no usable
// game. Errors are the JSON reader's text.
Result<std::optional<GameMetadata>> thegamesdb_first_game(std::string_view body);

class TheGamesDbProvider final : public MetadataProvider {
 public:
  explicit TheGamesDbProvider(std::optional<std::string> api_key,
                              Result<std::string> address = thegamesdb_address());

  SearchResult search(std::string_view title, library::SystemId system) override;

 private:
  std::optional<std::string> api_key_;
  Result<std::string> address_;
  settings::HttpClient client_;
};

}  // namespace lumavrik::metadata
