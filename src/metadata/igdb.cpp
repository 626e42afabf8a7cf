// The IGDB provider: token step, the filtered and unfiltered queries, and the answer's decoding.
#include "metadata/igdb.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "common/json_description.hpp"
#include "common/json_reading.hpp"
#include "metadata/http_status.hpp"
#include "metadata/service_addresses.hpp"
#include "metadata/url_encoding.hpp"

namespace lumavrik::metadata {
namespace {

using nlohmann::json;

// Appended to the token, API and images addresses from igdb_addresses; a cover's address is the
// images address, then kCoverPath, then the encoded image id with ".jpg".
constexpr std::string_view kTokenPath = "/oauth2/token";
constexpr std::string_view kGamesPath = "/v4/games";
constexpr std::string_view kCoverPath = "/igdb/image/upload/t_cover_big/";

// ---------------------------------------------------------------------------------------------------------
// Decoding, with the messages of the usual JSON readers. A record may come as a map (unknown keys
// ignored) or as a sequence of its fields in order.

Result<std::vector<const json*>> record_fields(const json& value, std::string_view record,
                                               std::initializer_list<std::string_view> names) {
  // One slot per expected name, in the order given; a slot left null means the map lacks that key,
  // which each reader below turns into "absent" or a missing-field error.
  std::vector<const json*> fields(names.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (auto name : names) {
      if (auto found = value.find(std::string(name)); found != value.end()) fields[i] = &*found;
      ++i;
    }
    return fields;
  }
  if (value.is_array()) {
    // A sequence must match the field count exactly: ["Zelda"] fits IgdbNamed, while ["Zelda", 1]
    // fails with "invalid length 2, expected struct IgdbNamed with 1 elements".
    if (value.size() != names.size())
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record,
                              names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  return fail(fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), record));
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Result<std::string> required_text(const json* value, std::string_view name) {
  if (value == nullptr) return fail(fmt::format("missing field `{}`", name));
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

// Absent and null both give an empty optional; any other non-string, such as 42, is an error
// rather than being skipped.
Result<std::optional<std::string>> optional_text(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::int64_t>> optional_i64(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  // nlohmann::json reports both signed and unsigned integers as integers, so the unsigned test
  // keeps this branch to signed values; floats such as 1.5 reach the final invalid-type error.
  if (value->is_number_integer() && !value->is_number_unsigned())
    return std::optional<std::int64_t>(value->get<std::int64_t>());
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // An unsigned value above INT64_MAX, such as 9223372036854775808, cannot be held as i64 and
    // fails instead of wrapping to a negative number.
    if (number <= static_cast<std::uint64_t>(INT64_MAX))
      return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
    return fail(fmt::format("invalid value: integer `{}`, expected i64", number));
  }
  return fail(invalid_type(*value, "i64"));
}

// An absent or null flag counts as false.
Result<bool> flag(const json* value) {
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) return fail(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

// An absent or null list counts as empty.
Result<const json*> sequence(const json* value) {
  // Static so the pointer handed back outlives the call; callers iterate it like any answered
  // list.
  static const json kEmpty = json::array();
  if (value == nullptr || value->is_null()) return &kEmpty;
  if (!value->is_array()) return fail(invalid_type(*value, "a sequence"));
  return value;
}

// Declares `var` from a Result expression and returns its error at once on failure; later code
// dereferences `var` freely.
#define LUMAVRIK_DECODE(var, expr) \
  auto var = (expr);               \
  if (!var) return fail(std::move(var.error()))

// A genre or company record: only its "name" is read, and that name is required.
Result<std::string> named(const json& value) {
  LUMAVRIK_DECODE(fields, record_fields(value, "IgdbNamed", {"name"}));
  return required_text((*fields)[0], "name");
}

Result<std::optional<std::string>> optional_named(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  LUMAVRIK_DECODE(name, named(*value));
  return std::optional<std::string>(std::move(*name));
}

// A null or absent cover means no cover, but a cover record lacking "image_id" is an error that
// spoils the whole answer.
Result<std::optional<std::string>> cover_image_id(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  LUMAVRIK_DECODE(fields, record_fields(*value, "IgdbCover", {"image_id"}));
  LUMAVRIK_DECODE(image_id, required_text((*fields)[0], "image_id"));
  return std::optional<std::string>(std::move(*image_id));
}

struct Company {
  bool developer = false;
  std::optional<std::string> name;
};

Result<Company> company(const json& value) {
  // An absent developer flag counts as false, and a company may lack its named record without
  // failing.
  LUMAVRIK_DECODE(fields, record_fields(value, "IgdbCompany", {"developer", "company"}));
  LUMAVRIK_DECODE(developer, flag((*fields)[0]));
  LUMAVRIK_DECODE(name, optional_named((*fields)[1]));
  return Company{.developer = *developer, .name = std::move(*name)};
}

// Every game of the answer is decoded (one bad game spoils the answer); the first one is mapped.
Result<GameMetadata> game(const json& value, std::string_view images_base) {
  // The names' order is also the position order when a game arrives as a sequence of fields.
  LUMAVRIK_DECODE(fields, record_fields(value, "IgdbGame",
                                        {"name", "cover", "first_release_date", "summary", "genres",
                                         "involved_companies"}));
  const auto& f = *fields;
  LUMAVRIK_DECODE(name, required_text(f[0], "name"));
  LUMAVRIK_DECODE(image_id, cover_image_id(f[1]));
  LUMAVRIK_DECODE(released, optional_i64(f[2]));
  LUMAVRIK_DECODE(summary, optional_text(f[3]));
  LUMAVRIK_DECODE(genres, sequence(f[4]));
  LUMAVRIK_DECODE(companies, sequence(f[5]));

  GameMetadata metadata{.title = std::move(*name), .summary = std::move(*summary)};
  // first_release_date holds seconds since 1970-01-01, turned into a calendar year only when
  // present.
  if (*released) metadata.year = release_year(**released);
  std::string genre_names;
  for (const auto& genre : **genres) {
    LUMAVRIK_DECODE(genre_name, named(genre));
    if (!genre_names.empty()) genre_names += ", ";
    genre_names += *genre_name;
  }
  // Genres join as "Action, Role-playing"; an empty list leaves genres unset rather than storing
  // an empty text.
  if (!(*genres)->empty()) metadata.genres = std::move(genre_names);
  bool developer_seen = false;
  for (const auto& entry : **companies) {
    LUMAVRIK_DECODE(decoded, company(entry));
    // Only the first developer counts, even when it names no company.
    if (decoded->developer && !developer_seen) {
      developer_seen = true;
      metadata.developer = std::move(decoded->name);
    }
  }
  // The image id is encoded as one path segment together with ".jpg", so its characters cannot add
  // path levels to the address.
  if (*image_id)
    metadata.cover_url =
        fmt::format("{}{}{}", images_base, kCoverPath, encode_path_segment(**image_id + ".jpg"));
  return metadata;
}

Result<json> parse_json(std::string_view body) {
  return parse_whole_json_or_error(body);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

IgdbAddresses igdb_addresses() {
  return {.token = service_address(Service::IgdbToken),
          .api = service_address(Service::IgdbApi),
          .images = service_address(Service::IgdbImages)};
}

std::int64_t release_year(std::int64_t seconds) {
  // Days since 1970-01-01, rounded towards minus infinity, then the proleptic Gregorian civil year
  // (H. Hinnant's days-to-civil); every step stays within 64 bits for any input.
  std::int64_t days = seconds / 86'400;
  // Integer division truncates towards zero: -1 second gives days 0 with remainder -1, so days
  // becomes -1, the last day of 1969.
  if (seconds % 86'400 < 0) --days;
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t day_of_era = z - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
  const std::int64_t year = year_of_era + era * 400;
  // Shifted months 10 and 11 are January and February, which belong to the next civil year.
  // Seconds 0: z 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306, shifted month
  // 10, so 1600 + 369 + 1 = 1970.
  return shifted_month >= 10 ? year + 1 : year;
}

// Backslashes and double quotes are dropped so the title cannot end the quoted search text: `Say
// "Hi"` is searched as `Say Hi`. Without platforms the query has no where clause; limit 1 asks for
// one game.
std::string igdb_query(std::string_view title, std::optional<std::string_view> platforms) {
  std::string name;
  for (char c : title)
    if (c != '\\' && c != '"') name += c;
  const std::string filter = platforms ? fmt::format(" where platforms = ({});", *platforms) : std::string();
  return fmt::format(
      "search \"{}\"; fields name,cover.image_id,first_release_date,summary,genres.name,"
      "involved_companies.developer,involved_companies.company.name;{} limit 1;",
      name, filter);
}

// The body must be a JSON array; an empty one answers no game, and each entry must decode even
// though only the first is kept.
Result<std::optional<GameMetadata>> igdb_first_game(std::string_view body, std::string_view images_base) {
  LUMAVRIK_DECODE(answer, parse_json(body));
  if (!answer->is_array()) return fail(invalid_type(*answer, "a sequence"));
  std::optional<GameMetadata> first;
  for (const auto& entry : *answer) {
    LUMAVRIK_DECODE(decoded, game(entry, images_base));
    if (!first) first = std::move(*decoded);
  }
  return first;
}

IgdbProvider::IgdbProvider(std::optional<std::string> client_id, std::optional<std::string> client_secret,
                           IgdbAddresses addresses)
    : client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      addresses_(std::move(addresses)),
      client_(settings::http_client()) {}

// The lock is held through the request, so callers on other threads wait and then reuse the first
// caller's token; a failed request leaves no token cached, so the next call asks again.
Result<std::string> IgdbProvider::token(const std::string& client_id, const std::string& client_secret) {
  std::lock_guard guard(token_lock_);
  if (token_) return *token_;
  if (!addresses_.token) return fail(addresses_.token.error());
  // The secret travels in the body only, never in the address, and never to another host.
  auto response = client_.send(
      {.method = "POST",
       .url = *addresses_.token + std::string(kTokenPath),
       .headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
       .body = form_urlencode({{"client_id", client_id},
                               {"client_secret", client_secret},
                               {"grant_type", "client_credentials"}}),
       .credentials = settings::Credentials::Carried});
  if (!response) return fail(request_error_text("IGDB", std::move(response.error())));
  // Any status outside 200 to 299 fails the search; status_error marks 500 to 599 as a server
  // error.
  if (response->status < 200 || response->status > 299)
    return fail(status_error(
        fmt::format("IGDB/Twitch : identifiants refusés (HTTP {})", status_text(response->status)),
        response->status));
  LUMAVRIK_DECODE(answer, parse_json(response->body));
  LUMAVRIK_DECODE(fields, record_fields(*answer, "TokenResponse", {"access_token"}));
  LUMAVRIK_DECODE(access_token, required_text((*fields)[0], "access_token"));
  token_ = std::move(*access_token);
  return *token_;
}

// Called after a 401 so the next token() call fetches a new token instead of reusing the refused
// one.
void IgdbProvider::forget_token() {
  std::lock_guard guard(token_lock_);
  token_.reset();
}

SearchResult IgdbProvider::search(std::string_view title, library::SystemId system) {
  // Without a usable client id and secret, or for a system outside the table, IGDB answers "not
  // found" rather than an error, so the run moves on to the next provider.
  const auto client_id = usable_credential(client_id_);
  const auto client_secret = usable_credential(client_secret_);
  if (!client_id || !client_secret || system >= library::kSystemCount) return std::optional<GameMetadata>();
  if (!addresses_.api) return fail(addresses_.api.error());
  if (!addresses_.images) return fail(addresses_.images.error());
  const std::string games_url = *addresses_.api + std::string(kGamesPath);
  const std::string_view platforms = library::system_table()[system].igdb_platforms;

  // First with the system's platforms, then without: a filter the service refuses or that matches
  // nothing must not hide the game.
  for (auto filter : {std::optional<std::string_view>(platforms), std::optional<std::string_view>()}) {
    const std::string query = igdb_query(title, filter);
    // A 401 on the first attempt drops the cached token and retries once; a second 401 counts as
    // any other refused status and moves on to the next filter.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto access_token = token(*client_id, *client_secret);
      if (!access_token) return fail(std::move(access_token.error()));
      auto response = client_.send({.method = "POST",
                                    .url = games_url,
                                    .headers = {{"Client-ID", *client_id},
                                                {"Authorization", "Bearer " + *access_token},
                                                {"Content-Type", "text/plain"},
                                                {"Accept", "application/json"}},
                                    .body = query,
                                    .credentials = settings::Credentials::Carried});
      if (!response) return fail(request_error_text("IGDB", std::move(response.error())));
      const long status = response->status;
      // Rate limiting and server errors end the search with an error instead of trying the
      // unfiltered query, since that query would meet the same service.
      if (status == 429 || (status >= 500 && status <= 599))
        return fail(status_error(fmt::format("IGDB: HTTP {}", status_text(status)), status));
      if (status == 401 && attempt == 0) {
        forget_token();
        continue;
      }
      // Another refused status, such as a rejected platform filter, falls through to the
      // unfiltered query.
      if (status < 200 || status > 299) break;
      LUMAVRIK_DECODE(found, igdb_first_game(response->body, *addresses_.images));
      if (*found) return found;
      // An empty answer also tries the unfiltered query next; after that query, the loop ends.
      break;
    }
  }
  // Neither query found a game: "not found", not an error.
  return std::optional<GameMetadata>();
}

#undef LUMAVRIK_DECODE

}  // namespace lumavrik::metadata
