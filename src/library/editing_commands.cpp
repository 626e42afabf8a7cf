// The editing commands: the game list, and the changes a page makes to single games.
#include "library/editing_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "common/unicode.hpp"
#include "library/database.hpp"
#include "library/game_list_text.hpp"
#include "library/scan.hpp"
#include "library/store.hpp"

namespace lumavrik::library {
namespace {

// Runs one statement whose parameters are bound by `bind`; answers the rows it changed.
template <typename Bind>
Result<std::int64_t> run_statement(std::string_view sql, Bind&& bind) {
  // Each call opens its own connection and drops it on return, so every editing command runs on a
  // fresh connection. The answer is the count `db->changes()` reports after the run, so an id that
  // matches no game gives 0 with no error.
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto statement = db->prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  LUMAVRIK_TRY(bind(*statement));
  LUMAVRIK_TRY(statement->run());
  return db->changes();
}

// Absent, empty and blank texts all become nullopt, so the three reach the column the same way.
// For example, "  " gives nullopt and " a " gives "a".
std::optional<std::string> optional_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// `sql` must place the text at ?1 and the game id at ?2, because that is the order the lambda
// binds them in.
Status set_optional_text(std::string_view sql, std::int64_t game_id, const std::optional<std::string>& text) {
  auto value = optional_trimmed(text);
  auto changed = run_statement(sql, [&](Statement& s) -> Status {
    LUMAVRIK_TRY(s.bind(1, value));
    return s.bind(2, game_id);
  });
  // The changed-row count is dropped, so a game id with no row still succeeds.
  if (!changed) return fail(std::move(changed.error()));
  return {};
}

// What list_games reads, once its arguments are checked: the places of pieces, or a query.
struct ListSource {
  // When `every` is set, `query` is left as constructed and read_list ignores it. list_source
  // builds this form only when no other argument was given.
  std::optional<std::uint64_t> every;
  GameListQuery query;
};

Result<ListSource> list_source(const ListGamesArguments& arguments) {
  // The limit and game id are copied before any check because they never conflict with each other
  // or with the place checks below.
  GameListQuery query{.limit = arguments.limit, .game_id = arguments.game_id};
  // A place needs both its title and its id. One half alone is refused rather than silently
  // ignored.
  if (arguments.after_title.has_value() != arguments.after_id.has_value())
    return fail("list_games : afterTitle et afterId vont ensemble");
  if (arguments.after_title) query.after = GameListPlace{*arguments.after_title, *arguments.after_id};
  if (arguments.until_title.has_value() != arguments.until_id.has_value())
    return fail("list_games : untilTitle et untilId vont ensemble");
  if (arguments.until_title) query.until = GameListPlace{*arguments.until_title, *arguments.until_id};
  // Zero is refused because pieces of no games have no end places.
  if (arguments.every) {
    if (*arguments.every == 0) return fail("list_games : every compte au moins un jeu");
    if (arguments.limit || query.after || query.until || arguments.game_id || arguments.fields ||
        arguments.order)
      return fail("list_games : every va seul");
    // The query is dropped here, so none of the checks below apply to `every`.
    return ListSource{.every = arguments.every};
  }
  if (arguments.fields) {
    // An unknown name fails and quotes the text that was given. Absent keeps the query's default
    // fields.
    if (*arguments.fields == "list")
      query.fields = GameFields::List;
    else if (*arguments.fields == "columns")
      query.fields = GameFields::Columns;
    else
      return fail(fmt::format("list_games : champs inconnus « {} »", *arguments.fields));
  }
  if (arguments.order) {
    if (*arguments.order == "last_played")
      query.order = GameOrder::LastPlayed;
    else if (*arguments.order == "added_at")
      query.order = GameOrder::AddedAt;
    else
      return fail(fmt::format("list_games : ordre inconnu « {} »", *arguments.order));
    // Places are title-and-id positions, so they mean nothing in a date order. This check runs
    // after the name check, so an unknown order is reported first. For example, order "added_at"
    // with afterTitle fails here.
    if (query.after || query.until)
      return fail("list_games : afterTitle, afterId, untilTitle et untilId suivent l'ordre des titres");
  }
  return ListSource{.query = std::move(query)};
}

// Both list_games and the whole form of the stream read through here, so they give the same answer
// for the same source.
Result<JsonText> read_list(Database& db, const ListSource& source) {
  if (source.every) return piece_places_json(db, *source.every);
  return visible_games_json(db, source.query);
}

}  // namespace

// The arguments are checked before the library is opened, so a bad argument opens no connection.
Result<JsonText> list_games(const ListGamesArguments& arguments) {
  auto source = list_source(arguments);
  if (!source) return fail(std::move(source.error()));
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  return read_list(*db, *source);
}

Result<JsonStream> list_games_stream(const ListGamesArguments& arguments) {
  auto source = list_source(arguments);
  if (!source) return fail(std::move(source.error()));
  auto opened = open_library();
  if (!opened) return fail(std::move(opened.error()));
  // The connection and the checked source are moved into shared pointers that both lambdas
  // capture. They stay alive after this function returns, for as long as the stream holds either
  // writer, and the rows are read only when one of the writers runs.
  auto db = std::make_shared<Database>(std::move(*opened));
  auto shared = std::make_shared<const ListSource>(std::move(*source));
  return JsonStream([db, shared] { return read_list(*db, *shared); },
                    [db, shared](JsonSink& sink) -> Status {
                      if (shared->every) return write_piece_places_json(*db, *shared->every, sink);
                      return write_visible_games_json(*db, shared->query, sink);
                    });
}

Result<std::uint64_t> count_listed_games(const ListGamesArguments& arguments, std::uint64_t most) {
  // The `+ 1` is skipped at UINT64_MAX, where it would wrap to 0.
  const std::uint64_t beyond = most == UINT64_MAX ? most : most + 1;
  // A single game is answered as 1 without any query.
  if (arguments.game_id) return std::min<std::uint64_t>(1, beyond);
  // A date order with no limit is not counted at all, and `beyond` is answered as it is.
  if (arguments.order && !arguments.limit) return beyond;
  // Games read at most: with `every`, the places of `beyond` pieces; else the limit, if lower.
  std::uint64_t games = beyond;
  if (arguments.every) {
    if (*arguments.every == 0) return 0;
    // To see `beyond` pieces, beyond × every games must be read. The division test catches
    // products that would wrap and saturates them instead. For example, most = 9 and every = 100
    // give beyond = 10, so 1000 games are read.
    games = beyond > UINT64_MAX / *arguments.every ? UINT64_MAX : beyond * *arguments.every;
  }
  if (arguments.limit) games = std::min(games, *arguments.limit);
  // Through the title index, as a piece is read: a count stops at the limit, wherever the places are.
  std::string sql = "SELECT count(*) FROM (SELECT 1 FROM games WHERE hidden = 0";
  // Here a place is used only when both halves are present; one half alone is simply left out of
  // the count.
  const bool after = arguments.after_title && arguments.after_id;
  const bool until = arguments.until_title && arguments.until_id;
  // A game comes after the place when its title is greater, or when the title is equal without
  // regard to case and its id is greater. This is the same order as the ORDER BY. The until clause
  // uses `<=` on the id, so the until game itself is included. The fixed numbers ?2, ?3, ?5, ?6
  // and ?4 keep each clause's parameters stable whether or not the other clause is present.
  if (after) sql += " AND title >= ?2 COLLATE NOCASE AND (title <> ?2 COLLATE NOCASE OR id > ?3)";
  if (until) sql += " AND title <= ?5 COLLATE NOCASE AND (title <> ?5 COLLATE NOCASE OR id <= ?6)";
  sql += " ORDER BY title COLLATE NOCASE, id LIMIT ?4)";
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  auto statement = db->prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  if (after) {
    LUMAVRIK_TRY(statement->bind(2, std::string_view(*arguments.after_title)));
    LUMAVRIK_TRY(statement->bind(3, *arguments.after_id));
  }
  if (until) {
    LUMAVRIK_TRY(statement->bind(5, std::string_view(*arguments.until_title)));
    LUMAVRIK_TRY(statement->bind(6, *arguments.until_id));
  }
  // The limit is bound as a signed integer, so it is clamped first. A cast of UINT64_MAX would
  // otherwise become negative, which SQLite reads as no limit.
  LUMAVRIK_TRY(statement->bind(4, static_cast<std::int64_t>(std::min<std::uint64_t>(games, INT64_MAX))));
  auto row = statement->step();
  if (!row) return fail(std::move(row.error()));
  // count(*) always yields one row, so a missing row is treated as a failure.
  if (!*row) return fail("list_games : compte impossible");
  auto counted = statement->column_int(0);
  if (!counted) return fail(std::move(counted.error()));
  auto listed = static_cast<std::uint64_t>(*counted);
  // With `every`, the answer is the number of whole pieces, rounded down. For example, 250 counted
  // games with every = 100 gives 2.
  return arguments.every ? listed / *arguments.every : listed;
}

Status set_favorite(std::int64_t game_id, bool favorite) {
  return to_status(run_statement("UPDATE games SET favorite = ?1 WHERE id = ?2", [&](Statement& s) -> Status {
    // The flag is stored as the integer 1 or 0.
    LUMAVRIK_TRY(s.bind(1, std::int64_t{favorite ? 1 : 0}));
    return s.bind(2, game_id);
  }));
}

Status set_rating(std::int64_t game_id, std::int64_t rating) {
  // For example, 7 is stored as 5 and -2 is stored as 0.
  std::int64_t limited = std::clamp<std::int64_t>(rating, 0, 5);
  return to_status(run_statement("UPDATE games SET rating = ?1 WHERE id = ?2", [&](Statement& s) -> Status {
    LUMAVRIK_TRY(s.bind(1, limited));
    return s.bind(2, game_id);
  }));
}

Status rename_game(std::int64_t game_id, std::string_view title) {
  auto trimmed = unicode::trim(title);
  if (trimmed.empty()) return fail("Le titre ne peut pas être vide");
  // title_locked is set in the same statement as the new title, so a renamed title is always
  // stored locked.
  return to_status(run_statement("UPDATE games SET title = ?1, title_locked = 1 WHERE id = ?2",
                                 [&](Statement& s) -> Status {
                                   LUMAVRIK_TRY(s.bind(1, trimmed));
                                   return s.bind(2, game_id);
                                 }));
}

Status set_notes(std::int64_t game_id, const std::optional<std::string>& notes) {
  return set_optional_text("UPDATE games SET notes = ?1 WHERE id = ?2", game_id, notes);
}

Status set_launch_args(std::int64_t game_id, const std::optional<std::string>& args) {
  return set_optional_text("UPDATE games SET launch_args = ?1 WHERE id = ?2", game_id, args);
}

Status set_game_resolution(std::int64_t game_id, const std::optional<std::string>& resolution) {
  return set_optional_text("UPDATE games SET resolution = ?1 WHERE id = ?2", game_id, resolution);
}

Result<std::vector<std::string>> set_tags(std::int64_t game_id, const std::vector<std::string>& tags) {
  auto normalized = normalize_tags(tags);
  std::optional<std::string> text;
  // An empty normalised list stores NULL rather than "[]".
  if (!normalized.empty()) text = tags_to_json(normalized);
  auto changed = run_statement("UPDATE games SET tags = ?1 WHERE id = ?2", [&](Statement& s) -> Status {
    LUMAVRIK_TRY(s.bind(1, text));
    return s.bind(2, game_id);
  });
  if (!changed) return fail(std::move(changed.error()));
  // The normalised list is answered even when no game had this id.
  return normalized;
}

Status hide_game(std::int64_t game_id) {
  return to_status(run_statement("UPDATE games SET hidden = 1 WHERE id = ?1",
                                 [&](Statement& s) { return s.bind(1, game_id); }));
}

Result<std::uint64_t> unhide_all_games() {
  // There are no parameters to bind. The count is the number of rows that were hidden and are now
  // visible.
  auto changed =
      run_statement("UPDATE games SET hidden = 0 WHERE hidden = 1", [](Statement&) -> Status { return {}; });
  if (!changed) return fail(std::move(changed.error()));
  return static_cast<std::uint64_t>(*changed);
}

Result<std::uint64_t> cleanup_missing() {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  // The flags are refreshed on the same connection before the delete, so it acts on current flags.
  // Hidden games are kept even when missing.
  if (auto refreshed = refresh_missing(*db); !refreshed) return fail(std::move(refreshed.error()));
  auto remove = db->prepare("DELETE FROM games WHERE missing = 1 AND hidden = 0");
  if (!remove) return fail(std::move(remove.error()));
  LUMAVRIK_TRY(remove->run());
  return static_cast<std::uint64_t>(db->changes());
}
}  // namespace lumavrik::library
