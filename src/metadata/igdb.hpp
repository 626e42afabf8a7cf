// IGDB: title, release year, genres, developer, summary and cover of a game, through the games API
// and an access token from its client-credentials token endpoint.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/provider.hpp"
#include "settings/http_client.hpp"

namespace lumavrik::metadata {

struct IgdbAddresses {
  Result<std::string> token;   // base of POST /oauth2/token
  Result<std::string> api;     // base of POST /v4/games
  Result<std::string> images;  // base of the cover addresses (never requested here)
};

// The configured (or public) addresses.
IgdbAddresses igdb_addresses();

// The UTC calendar year of a time in seconds since 1970, for any 64-bit value.
std::int64_t release_year(std::int64_t seconds);

// The games query: the name (backslashes and double quotes removed) and, when given, the platform filter.
std::string igdb_query(std::string_view title, std::optional<std::string_view> platforms);

// Decodes a games answer (a JSON array of games) into the record of its first game; nothing for an
// empty array. Errors are the JSON reader's text.
Result<std::optional<GameMetadata>> igdb_first_game(std::string_view body, std::string_view images_base);

class IgdbProvider final : public MetadataProvider {
 public:
  IgdbProvider(std::optional<std::string> client_id, std::optional<std::string> client_secret,
               IgdbAddresses addresses = igdb_addresses());

  SearchResult search(std::string_view title, library::SystemId system) override;

 private:
  // The cached token, else a new one from the token endpoint.
  Result<std::string> token(const std::string& client_id, const std::string& client_secret);
  void forget_token();

  std::optional<std::string> client_id_;
  std::optional<std::string> client_secret_;
  IgdbAddresses addresses_;
  settings::HttpClient client_;
  std::mutex token_lock_;  // held while the token is read, requested and stored
  std::optional<std::string> token_;
};

}  // namespace lumavrik::metadata
