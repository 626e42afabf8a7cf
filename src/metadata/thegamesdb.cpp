// The TheGamesDB provider: one games-by-name request and the reading of its answer.
#include "metadata/thegamesdb.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_reading.hpp"
#include "metadata/http_status.hpp"
#include "metadata/service_addresses.hpp"
#include "metadata/url_encoding.hpp"

namespace lumavrik::metadata {
namespace {

using nlohmann::json;

// Appended directly to the base address, which service_address returns without a trailing slash.
constexpr std::string_view kGamesByNamePath = "/v1/Games/ByGameName";

// The value at a JSON pointer ("/a/0/b"): object keys, or array positions written in decimal.
const json* at_pointer(const json& root, std::string_view pointer) {
  // Each "/"-led token steps one level down from the root. An empty pointer answers the root
  // itself.
  const json* value = &root;
  while (!pointer.empty()) {
    // A pointer not starting with "/" leads nowhere.
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::string_view raw = pointer.substr(0, pointer.find('/'));
    pointer.remove_prefix(raw.size());
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // "~0" unescapes to "~" and "~1" to "/". Any other "~" is kept as it stands.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[++i] == '0' ? '~' : '/';
      } else {
        token += raw[i];
      }
    }
    if (value->is_object()) {
      auto found = value->find(token);
      if (found == value->end()) return nullptr;
      value = &*found;
    } else if (value->is_array()) {
      // Array positions must be decimal digits with no leading zero ("0" alone passes) and at most
      // 18 characters. "01", "-1" and "" all answer null.
      if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= value->size()) return nullptr;
      value = &(*value)[index];
    } else {
      // A scalar reached while tokens remain answers null.
      return nullptr;
    }
  }
  return value;
}

std::optional<std::int64_t> signed_integer(const json& value) {
  // Unsigned values above the int64 maximum answer nothing. Floats such as 42.0, strings such as
  // "42" and any other type answer nothing too.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The front box art's address when the answer has one, else the first box art's; nothing when the
// box-art part is missing or malformed.
std::optional<std::string> box_art(const json& answer, std::int64_t game_id) {
  // Box-art entries are keyed by the game id in decimal: game 42 reads "/include/boxart/data/42".
  const json* base = at_pointer(answer, "/include/boxart/base_url/large");
  const json* entries = at_pointer(answer, fmt::format("/include/boxart/data/{}", game_id));
  if (base == nullptr || !base->is_string() || entries == nullptr || !entries->is_array() || entries->empty())
    return std::nullopt;
  // This is the default when no entry has side "front". Non-object entries are passed over in the
  // search.
  const json* chosen = &entries->front();
  for (const auto& entry : *entries) {
    auto side = entry.is_object() ? entry.find("side") : entry.end();
    if (entry.is_object() && side != entry.end() && side->is_string() &&
        side->get<std::string>() == "front") {
      chosen = &entry;
      break;
    }
  }
  // A non-object first entry is reached only when no front was found; it yields no cover.
  if (!chosen->is_object()) return std::nullopt;
  auto filename = chosen->find("filename");
  if (filename == chosen->end() || !filename->is_string()) return std::nullopt;
  return base->get<std::string>() + filename->get<std::string>();
}

}  // namespace

Result<std::string> thegamesdb_address() {
  return service_address(Service::TheGamesDb);
}

Result<std::optional<GameMetadata>> thegamesdb_first_game(std::string_view body) {
  // Only text that does not parse is an error; every shape problem below answers not found.
  auto parsed = parse_whole_json_or_error(body);
  if (!parsed) return fail(std::move(parsed.error()));
  const json& answer = *parsed;
  const json* games = at_pointer(answer, "/data/games");
  if (games == nullptr || !games->is_array() || games->empty()) return std::optional<GameMetadata>();
  const json& first = games->front();
  if (!first.is_object()) return std::optional<GameMetadata>();
  auto title = first.find("game_title");
  auto id = first.find("id");
  // The id must be present but may be of any JSON type; signed_integer then drops anything that is
  // not an integer.
  if (title == first.end() || !title->is_string() || id == first.end()) return std::optional<GameMetadata>();
  const auto game_id = signed_integer(*id);
  if (!game_id) return std::optional<GameMetadata>();
  // The record can hold a title with no cover when box_art finds none.
  return std::optional<GameMetadata>(
      GameMetadata{.title = title->get<std::string>(), .cover_url = box_art(answer, *game_id)});
}

TheGamesDbProvider::TheGamesDbProvider(std::optional<std::string> api_key, Result<std::string> address)
    : api_key_(std::move(api_key)), address_(std::move(address)), client_(settings::http_client()) {}

SearchResult TheGamesDbProvider::search(std::string_view title, library::SystemId system) {
  const auto key = usable_credential(api_key_);
  // A missing or blank key, or a system id past the table, answers not found before any request is
  // made.
  if (!key || system >= library::kSystemCount) return std::optional<GameMetadata>();
  // A refused address is reported only once a request would actually be made.
  if (!address_) return fail(address_.error());
  std::string query;
  append_form_field(query, "apikey", *key);
  append_form_field(query, "name", title);
  append_form_field(query, "include", "boxart");
  // The platform filter is added only when the system row names TheGamesDB platforms.
  if (const auto& platforms = library::system_table()[system].thegamesdb_platforms)
    append_form_field(query, "filter[platform]", *platforms);
  // The key rides in the query: the client's errors never carry it, nothing here prints the address,
  // and no redirect takes it to another host.
  auto response = client_.send({.url = fmt::format("{}{}?{}", *address_, kGamesByNamePath, query),
                                .headers = {{"Accept", "application/json"}},
                                .credentials = settings::Credentials::Carried});
  // Transport failures are reported under the "TheGamesDB" name.
  if (!response) return fail(request_error_text("TheGamesDB", std::move(response.error())));
  const long status = response->status;
  // Rate limiting (429) and 5xx statuses are errors. Any other status outside 2xx, such as 403 or
  // 404, answers not found.
  if (status == 429 || (status >= 500 && status <= 599))
    return fail(status_error(fmt::format("TheGamesDB: HTTP {}", status_text(status)), status));
  if (status < 200 || status > 299) return std::optional<GameMetadata>();
  return thegamesdb_first_game(response->body);
}

}  // namespace lumavrik::metadata
