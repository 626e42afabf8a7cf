// Reading a Game from a row of the games table, and its JSON forms.
#include "library/game.hpp"

#include <nlohmann/json.hpp>

#include "common/json_reading.hpp"
#include "library/database.hpp"

namespace lumavrik::library {
namespace {

// Assigns the column's value to `field`, or stops game_from_row with the column's error.
#define LUMAVRIK_READ(field, expr)                       \
  do {                                                   \
    auto value_ = (expr);                                \
    if (!value_) return fail(std::move(value_.error())); \
    field = std::move(*value_);                          \
  } while (false)

}  // namespace

// The column numbers 0 to 24 must match the SELECT of every statement passed in. The first column
// that fails stops the read and its error is answered, so no partial Game is returned.
Result<Game> game_from_row(const Statement& row) {
  Game game;
  LUMAVRIK_READ(game.id, row.column_int(0));
  LUMAVRIK_READ(game.path, row.column_text(1));
  LUMAVRIK_READ(game.system, row.column_text(2));
  LUMAVRIK_READ(game.title, row.column_text(3));
  LUMAVRIK_READ(game.cover_path, row.column_optional_text(4));
  LUMAVRIK_READ(game.metadata_checked, row.column_bool(5));
  LUMAVRIK_READ(game.favorite, row.column_bool(6));
  LUMAVRIK_READ(game.play_count, row.column_int(7));
  LUMAVRIK_READ(game.play_time_secs, row.column_int(8));
  LUMAVRIK_READ(game.last_played, row.column_optional_int(9));
  LUMAVRIK_READ(game.added_at, row.column_int(10));
  LUMAVRIK_READ(game.kind, row.column_optional_text(11));
  LUMAVRIK_READ(game.game_id, row.column_optional_text(12));
  LUMAVRIK_READ(game.size_bytes, row.column_optional_int(13));
  LUMAVRIK_READ(game.missing, row.column_bool(14));
  LUMAVRIK_READ(game.title_locked, row.column_bool(15));
  LUMAVRIK_READ(game.rating, row.column_int(16));
  LUMAVRIK_READ(game.notes, row.column_optional_text(17));
  std::optional<std::string> tags;
  LUMAVRIK_READ(tags, row.column_optional_text(18));
  // NULL leaves `game.tags` as it was constructed. Text that is not a JSON array of strings also
  // gives an empty list rather than an error, so one bad tags cell cannot stop a whole listing.
  if (tags) game.tags = tags_from_json(*tags).value_or(std::vector<std::string>{});
  LUMAVRIK_READ(game.launch_args, row.column_optional_text(19));
  LUMAVRIK_READ(game.year, row.column_optional_int(20));
  LUMAVRIK_READ(game.genres, row.column_optional_text(21));
  LUMAVRIK_READ(game.developer, row.column_optional_text(22));
  LUMAVRIK_READ(game.summary, row.column_optional_text(23));
  LUMAVRIK_READ(game.resolution, row.column_optional_text(24));
  return game;
}

#undef LUMAVRIK_READ

std::optional<std::vector<std::string>> tags_from_json(std::string_view text) {
  auto json = parse_whole_json(text);
  // Both text that fails to parse and any JSON value other than an array are refused.
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<std::string> tags;
  tags.reserve(json.size());
  for (const auto& element : json) {
    // One element that is not a string rejects the whole list. For example, ["a",1] gives nullopt,
    // not ["a"].
    if (!element.is_string()) return std::nullopt;
    tags.push_back(element.get<std::string>());
  }
  return tags;
}

std::string tags_to_json(const std::vector<std::string>& tags) {
  // The compact form has no spaces. The replace handler substitutes invalid UTF-8 in a tag instead
  // of throwing.
  return nlohmann::json(tags).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so its key is still written.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const Game& game) {
  // ordered_json keeps insertion order, so the keys come out in exactly this order in every form.
  // `tags` is always an array, even when it is empty.
  json = nlohmann::ordered_json::object();
  json["id"] = game.id;
  json["path"] = game.path;
  json["system"] = game.system;
  json["title"] = game.title;
  json["cover_path"] = optional_json(game.cover_path);
  json["metadata_checked"] = game.metadata_checked;
  json["favorite"] = game.favorite;
  json["play_count"] = game.play_count;
  json["play_time_secs"] = game.play_time_secs;
  json["last_played"] = optional_json(game.last_played);
  json["added_at"] = game.added_at;
  json["kind"] = optional_json(game.kind);
  json["game_id"] = optional_json(game.game_id);
  json["size_bytes"] = optional_json(game.size_bytes);
  json["missing"] = game.missing;
  json["title_locked"] = game.title_locked;
  json["rating"] = game.rating;
  json["notes"] = optional_json(game.notes);
  json["tags"] = game.tags;
  json["launch_args"] = optional_json(game.launch_args);
  json["year"] = optional_json(game.year);
  json["genres"] = optional_json(game.genres);
  json["developer"] = optional_json(game.developer);
  json["summary"] = optional_json(game.summary);
  json["resolution"] = optional_json(game.resolution);
}

std::string game_json_compact(const Game& game) {
  // This is the same object as game_json_pretty, on one line; invalid UTF-8 is replaced rather
  // than thrown on.
  return nlohmann::ordered_json(game).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string game_json_pretty(const Game& game) {
  // Indented two spaces per level, like the layout ExportText builds for each element.
  return nlohmann::ordered_json(game).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumavrik::library
