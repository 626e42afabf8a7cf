// Each column is read in place from SQLite and written once into the reply's text; no Game, no
// tree, no copy of a value in between.
#include "library/game_list_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/game.hpp"
#include "platform/memory.hpp"

namespace lumavrik::library {
namespace {

// The page reads the whole list in pieces of this many games.
constexpr std::uint64_t kPieceGames = 1000;

void append_optional_integer(std::string& out, std::optional<std::int64_t> value) {
  if (value)
    append_json_integer(out, *value);
  else
    out += "null";
}

// A table of the texts that many games share (their folders, their systems), each written once; a
// game's column holds its text's place in the table.
class SharedTexts {
 public:
  std::size_t place(std::string_view text) {
    auto [at, added] = places_.try_emplace(std::string(text), texts_.size());
    if (added) texts_.push_back(at->first);
    return at->second;
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::unordered_map<std::string, std::size_t> places_;
  std::vector<std::string> texts_;
};

// What the column form writes once for all its games.
struct ColumnTables {
  SharedTexts folders;
  SharedTexts systems;
};

// Writes one object's members from the row's columns, in call order, each after its key given as the
// text that leads to its value (`"id":`, `,"path":`): the keys are the record's field names, written
// once here instead of escaped for every game. The first unreadable column stops the writing and is
// kept as the error.
class RowWriter {
 public:
  // One object of the row's members, appended to `out`.
  RowWriter(std::string& out, const Statement& row) : out_(&out), row_(row) { out += '{'; }
  // Each member's value appended to its own column instead, the n-th member to columns[n] (the items
  // of one JSON array, so a comma first but for the first row); the keys are the caller's to write.
  // Texts that many games share go to `tables`, and their columns hold their places there.
  RowWriter(std::vector<std::string>& columns, ColumnTables& tables, bool first_row, const Statement& row)
      : columns_(&columns), tables_(&tables), first_row_(first_row), row_(row) {}

  void integer(std::string_view lead, int column) {
    write(lead, row_.column_int(column), append_json_integer);
  }
  void optional_integer(std::string_view lead, int column) {
    write(lead, row_.column_optional_int(column), append_optional_integer);
  }
  // A value worked out from the row rather than read from one column.
  void computed(std::string_view lead, std::optional<std::int64_t> value) {
    write(lead, Result<std::optional<std::int64_t>>(value), append_optional_integer);
  }
  void boolean(std::string_view lead, int column) { write(lead, row_.column_bool(column), append_json_bool); }
  void text(std::string_view lead, int column) {
    write(lead, row_.column_text_view(column), append_json_string);
  }
  void optional_text(std::string_view lead, int column) {
    write(lead, row_.column_optional_text_view(column),
          [](std::string& out, std::optional<std::string_view> value) {
            if (value)
              append_json_string(out, *value);
            else
              out += "null";
          });
  }
  // A file's path. In columns, two of them: its folder's place among the folders, and the rest of it.
  void path(std::string_view lead, int column) {
    if (!columns_) return text(lead, column);
    split_path(lead, row_.column_text_view(column));
  }
  // The same, or null in each column when there is none.
  void optional_path(std::string_view lead, int column) {
    if (!columns_) return optional_text(lead, column);
    split_path(lead, row_.column_optional_text_view(column));
  }
  // A text that many games share: in columns, its place in the table of systems.
  void system_place(std::string_view lead, int column) {
    if (!columns_) return text(lead, column);
    write(lead, row_.column_text_view(column), [this](std::string& out, std::string_view text) {
      append_json_integer(out, static_cast<std::int64_t>(tables_->systems.place(text)));
    });
  }
  // The column holds a JSON array of strings; anything else reads as no tags, as for game_from_row.
  void tags(std::string_view lead, int column) {
    write(lead, row_.column_optional_text_view(column),
          [](std::string& out, std::optional<std::string_view> value) {
            if (!value || *value == "[]") {
              out += "[]";
              return;
            }
            auto tags = tags_from_json(*value).value_or(std::vector<std::string>{});
            out += '[';
            for (std::size_t i = 0; i < tags.size(); ++i) {
              if (i > 0) out += ',';
              append_json_string(out, tags[i]);
            }
            out += ']';
          });
  }

  Status finish() {
    if (error_) return fail(std::move(*error_));
    if (out_) *out_ += '}';
    return {};
  }

 private:
  template <typename T, typename Append>
  void write(std::string_view lead, Result<T> value, Append append) {
    if (error_) return;
    if (!value) {
      error_ = std::move(value.error());
      return;
    }
    if (out_) {
      out_->append(lead);
      append(*out_, std::move(*value));
      return;
    }
    if (next_column_ == columns_->size()) columns_->emplace_back();
    auto& column = (*columns_)[next_column_++];
    if (!first_row_) column += ',';
    append(column, std::move(*value));
  }

  template <typename T>
  void split_path(std::string_view lead, Result<T> value) {
    const auto folder = [this](std::string& out, std::optional<std::string_view> text) {
      if (!text) return void(out += "null");
      append_json_integer(out,
                          static_cast<std::int64_t>(tables_->folders.place(text->substr(0, name_at(*text)))));
    };
    const auto name = [](std::string& out, std::optional<std::string_view> text) {
      if (!text) return void(out += "null");
      append_json_string(out, text->substr(name_at(*text)));
    };
    write(lead, value, folder);
    write(lead, std::move(value), name);
  }

  // Where a path's name starts: after its last '/' (a name without one is all name).
  static std::size_t name_at(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }

  std::string* out_ = nullptr;
  std::vector<std::string>* columns_ = nullptr;
  ColumnTables* tables_ = nullptr;
  bool first_row_ = false;
  std::size_t next_column_ = 0;
  const Statement& row_;
  std::optional<std::string> error_;
};

// The size of the database file, from SQLite's own page count; 0 when it cannot say.
std::size_t database_bytes(Database& db) {
  auto query = db.prepare("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (!query || !query->step().value_or(false)) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(query->column_int(0).value_or(0), 0));
}

// The cover file's modification time in milliseconds since 1970; nothing for a web address, a
// file that cannot be read, or no cover.
std::optional<std::int64_t> cover_version(std::optional<std::string_view> cover) {
  if (!cover || cover->empty() || cover->front() != '/') return std::nullopt;
  std::error_code ec;
  auto written = std::filesystem::last_write_time(std::filesystem::path(*cover), ec);
  if (ec) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::file_clock::to_sys(written).time_since_epoch())
      .count();
}

// The keys of the column form's columns, in the order write_list_members writes them: a path and a
// cover take two each.
constexpr std::array<std::string_view, 22> kColumnKeys{
    "id",         "path_folder",   "path_name", "system",     "title",          "cover_folder",
    "cover_name", "cover_version", "favorite",  "play_count", "play_time_secs", "last_played",
    "added_at",   "kind",          "game_id",   "size_bytes", "missing",        "rating",
    "tags",       "year",          "genres",    "developer"};

// The members of the list form, in the record's order with the cover's version after its path.
Status write_list_members(RowWriter game, const Statement& row) {
  game.integer(R"("id":)", 0);
  game.path(R"(,"path":)", 1);
  game.system_place(R"(,"system":)", 2);
  game.text(R"(,"title":)", 3);
  game.optional_path(R"(,"cover_path":)", 4);
  auto cover = row.column_optional_text_view(4);
  game.computed(R"(,"cover_version":)", cover ? cover_version(*cover) : std::nullopt);
  game.boolean(R"(,"favorite":)", 6);
  game.integer(R"(,"play_count":)", 7);
  game.integer(R"(,"play_time_secs":)", 8);
  game.optional_integer(R"(,"last_played":)", 9);
  game.integer(R"(,"added_at":)", 10);
  game.optional_text(R"(,"kind":)", 11);
  game.optional_text(R"(,"game_id":)", 12);
  game.optional_integer(R"(,"size_bytes":)", 13);
  game.boolean(R"(,"missing":)", 14);
  game.integer(R"(,"rating":)", 16);
  game.tags(R"(,"tags":)", 18);
  game.optional_integer(R"(,"year":)", 20);
  game.optional_text(R"(,"genres":)", 21);
  game.optional_text(R"(,"developer":)", 22);
  return game.finish();
}

Status append_list_game_json(std::string& out, const Statement& row) {
  return write_list_members(RowWriter(out, row), row);
}

// The text being written: whole in `text`, or handed to a sink in parts as they fill.
class ListOutput {
 public:
  explicit ListOutput(JsonSink* sink) : sink_(sink) {
    if (sink_) text.reserve(part_room());
  }

  std::string text;

  // Hands the text written so far on once it makes a part; false when the sink takes no more.
  bool part_done() {
    if (!sink_ || text.size() < sink_->part_bytes()) return true;
    return hand_on();
  }
  // A text of any length, in parts.
  bool append(std::string_view more) {
    if (!sink_) {
      text.append(more);
      return true;
    }
    while (!more.empty()) {
      const auto room = sink_->part_bytes() > text.size() ? sink_->part_bytes() - text.size() : 1;
      const auto taken = std::min(room, more.size());
      text.append(more.substr(0, taken));
      more.remove_prefix(taken);
      if (!part_done()) return false;
    }
    return true;
  }
  // The rest, once the whole value is written.
  bool finish() { return !sink_ || text.empty() || hand_on(); }

  bool whole() const { return sink_ == nullptr; }
  Status stopped() const { return fail("liste interrompue : plus personne ne la lit"); }

 private:
  // A game's object rarely passes the part's end by more than this.
  std::size_t part_room() const { return sink_->part_bytes() + sink_->part_bytes() / 8 + 4096; }
  bool hand_on() {
    std::string part;
    part.reserve(part_room());
    part.swap(text);
    return sink_->put(std::move(part));
  }

  JsonSink* sink_;
};

// The column form: one object of arrays, {"id":[...],"path_folder":[...],...,"folders":[...],
// "systems":[...]}.
// At least `least` bytes are reserved for it when it is written whole.
Status columns_json(ListOutput& output, const std::vector<std::string>& columns, const ColumnTables& tables,
                    std::size_t least) {
  std::size_t size = 64;
  for (const auto& column : columns) size += column.size() + 32;
  for (const auto* table : {&tables.folders, &tables.systems})
    for (const auto& text : table->texts()) size += text.size() + 8;
  auto& out = output.text;
  if (output.whole()) out.reserve(std::max(size, least));
  out += '{';
  for (std::size_t i = 0; i < kColumnKeys.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += kColumnKeys[i];
    out += "\":[";
    if (i < columns.size() && !output.append(columns[i])) return output.stopped();
    out += ']';
  }
  for (const auto& [key, table] :
       {std::pair{"folders", &tables.folders}, std::pair{"systems", &tables.systems}}) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < table->texts().size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, table->texts()[i]);
      if (!output.part_done()) return output.stopped();
    }
    out += ']';
  }
  out += '}';
  return {};
}

// The highest id ever given, at least the number of rows; 0 when it cannot say.
std::size_t highest_game_id(Database& db) {
  auto query = db.prepare("SELECT max(id) FROM games");
  if (!query || !query->step().value_or(false)) return 0;
  auto highest = query->column_optional_int(0).value_or(std::nullopt).value_or(0);
  return static_cast<std::size_t>(std::max<std::int64_t>(highest, 0));
}

// What one game's object takes beyond its texts: the keys, the punctuation, the nulls and falses, and
// eight integers of up to twenty characters.
constexpr std::size_t kObjectBytes = 560;
// A row's record has a header byte per column (26) and its cell pointer, and its path is in the index.
constexpr std::size_t kSmallestRowBytes = 32;

}  // namespace

Status append_game_json(std::string& out, const Statement& row) {
  // Keys in the record's field order; the column numbers are those of kGameColumns.
  RowWriter game(out, row);
  game.integer(R"("id":)", 0);
  game.text(R"(,"path":)", 1);
  game.text(R"(,"system":)", 2);
  game.text(R"(,"title":)", 3);
  game.optional_text(R"(,"cover_path":)", 4);
  game.boolean(R"(,"metadata_checked":)", 5);
  game.boolean(R"(,"favorite":)", 6);
  game.integer(R"(,"play_count":)", 7);
  game.integer(R"(,"play_time_secs":)", 8);
  game.optional_integer(R"(,"last_played":)", 9);
  game.integer(R"(,"added_at":)", 10);
  game.optional_text(R"(,"kind":)", 11);
  game.optional_text(R"(,"game_id":)", 12);
  game.optional_integer(R"(,"size_bytes":)", 13);
  game.boolean(R"(,"missing":)", 14);
  game.boolean(R"(,"title_locked":)", 15);
  game.integer(R"(,"rating":)", 16);
  game.optional_text(R"(,"notes":)", 17);
  game.tags(R"(,"tags":)", 18);
  game.optional_text(R"(,"launch_args":)", 19);
  game.optional_integer(R"(,"year":)", 20);
  game.optional_text(R"(,"genres":)", 21);
  game.optional_text(R"(,"developer":)", 22);
  game.optional_text(R"(,"summary":)", 23);
  game.optional_text(R"(,"resolution":)", 24);
  return game.finish();
}

std::size_t whole_list_reserve(Database& db) {
  // Every text of a row is written once (escapes aside), and the database holds them all; the rest
  // of an object is about the same for every game. Ids are never given twice, so the highest one
  // counts the rows generously; a row takes at least kSmallestRowBytes of the file, which bounds that
  // count when ids have grown far past the rows.
  const std::size_t bytes = database_bytes(db);
  const std::size_t rows = std::min(highest_game_id(db), bytes / kSmallestRowBytes);
  // Never less than a mapping of its own: a smaller text would be taken from the arena of the thread
  // that builds it, and that arena would keep its pages once the bridge has sent and freed it.
  return std::max(kObjectBytes * rows + 2 * bytes, platform::kReturnedWholeBytes);
}

namespace {

// The list into `output`: whole, in the whole list's room when it may list every game, or in parts.
Status write_games_json(Database& db, const GameListQuery& query, ListOutput& output) {
  const bool whole =
      !query.limit && !query.after && !query.until && !query.game_id && query.order == GameOrder::Title;
  // The whole list is read in the table's order and sorted once; a piece of it is found through the
  // title index (title without case, then id), from the place after which it starts. A piece touches
  // each of its rows' pages once: a small page cache is reused instead of thousands of fresh pages
  // being allocated, which costs more than the reading. A row of the latest games looks at every
  // game too: through the index, that would be a seek into the table per game, ten times the read.
  const bool every_game = whole || query.order != GameOrder::Title;
  // A range with no limit of a piece's size may list every game: it gets the whole list's room,
  // which costs only what is written, instead of growing by doubling to twice its size.
  const bool may_list_every_game = !query.game_id && (!query.limit || *query.limit > kPieceGames);
  std::string sql =
      fmt::format("SELECT {} FROM games{} WHERE hidden = 0", kGameColumns, every_game ? " NOT INDEXED" : "");
  if (!whole)
    if (auto cache = db.execute_batch("PRAGMA cache_size = 64"); !cache)
      return fail(std::move(cache.error()));
  if (query.game_id) sql += " AND id = ?1";
  if (query.after) sql += " AND title >= ?2 COLLATE NOCASE AND (title <> ?2 COLLATE NOCASE OR id > ?3)";
  if (query.until) sql += " AND title <= ?5 COLLATE NOCASE AND (title <> ?5 COLLATE NOCASE OR id <= ?6)";
  switch (query.order) {
    case GameOrder::Title:
      sql += " ORDER BY title COLLATE NOCASE, id";
      break;
    case GameOrder::LastPlayed:
      sql +=
          " AND missing = 0 AND last_played IS NOT NULL ORDER BY last_played DESC, title COLLATE NOCASE, id";
      break;
    case GameOrder::AddedAt:
      sql += " AND missing = 0 ORDER BY added_at DESC, title COLLATE NOCASE, id";
      break;
  }
  if (query.limit) sql += " LIMIT ?4";
  auto statement = db.prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  if (query.game_id)
    if (auto bound = statement->bind(1, *query.game_id); !bound) return fail(std::move(bound.error()));
  if (query.after) {
    if (auto bound = statement->bind(2, std::string_view(query.after->title)); !bound)
      return fail(std::move(bound.error()));
    if (auto bound = statement->bind(3, query.after->id); !bound) return fail(std::move(bound.error()));
  }
  if (query.until) {
    if (auto bound = statement->bind(5, std::string_view(query.until->title)); !bound)
      return fail(std::move(bound.error()));
    if (auto bound = statement->bind(6, query.until->id); !bound) return fail(std::move(bound.error()));
  }
  if (query.limit) {
    // SQLite's limits are signed; past that, every game is wanted anyway.
    const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(*query.limit, INT64_MAX));
    if (auto bound_ok = statement->bind(4, bound); !bound_ok) return fail(std::move(bound_ok.error()));
  }
  if (query.fields == GameFields::Columns) {
    std::vector<std::string> columns;
    ColumnTables tables;
    for (bool first = true;; first = false) {
      auto row = statement->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      if (auto written = write_list_members(RowWriter(columns, tables, first, *statement), *statement);
          !written)
        return fail(std::move(written.error()));
    }
    // The whole list's text mapped apart, as below.
    LUMAVRIK_TRY(
        columns_json(output, columns, tables, may_list_every_game ? platform::kReturnedWholeBytes : 0));
    return output.finish() ? Status() : output.stopped();
  }
  const auto append = query.fields == GameFields::List ? append_list_game_json : append_game_json;
  auto& out = output.text;
  if (may_list_every_game && output.whole()) out.reserve(whole_list_reserve(db));
  out += '[';
  for (bool first = true;; first = false) {
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    if (!first) out += ',';
    if (auto written = append(out, *statement); !written) return fail(std::move(written.error()));
    if (!output.part_done()) return output.stopped();
  }
  out += ']';
  return output.finish() ? Status() : output.stopped();
}

}  // namespace

Result<JsonText> visible_games_json(Database& db, const GameListQuery& query) {
  ListOutput output(nullptr);
  LUMAVRIK_TRY(write_games_json(db, query, output));
  return JsonText(std::move(output.text));
}

Status write_visible_games_json(Database& db, const GameListQuery& query, JsonSink& sink) {
  ListOutput output(&sink);
  return write_games_json(db, query, output);
}

namespace {

Status write_piece_places(Database& db, std::uint64_t every, ListOutput& output) {
  // Titles and ids only: the visible titles' index holds both, so no row of the table is read.
  auto statement =
      db.prepare("SELECT title, id FROM games WHERE hidden = 0 ORDER BY title COLLATE NOCASE, id");
  if (!statement) return fail(std::move(statement.error()));
  auto& out = output.text;
  out += '[';
  bool first = true;
  for (std::uint64_t n = 1;; ++n) {
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    if (n % every != 0) continue;
    auto title = statement->column_text_view(0);
    if (!title) return fail(std::move(title.error()));
    auto id = statement->column_int(1);
    if (!id) return fail(std::move(id.error()));
    if (!first) out += ',';
    first = false;
    out += '[';
    append_json_string(out, *title);
    out += ',';
    append_json_integer(out, *id);
    out += ']';
    if (!output.part_done()) return output.stopped();
  }
  out += ']';
  return output.finish() ? Status() : output.stopped();
}

}  // namespace

Result<JsonText> piece_places_json(Database& db, std::uint64_t every) {
  ListOutput output(nullptr);
  LUMAVRIK_TRY(write_piece_places(db, every, output));
  return JsonText(std::move(output.text));
}

Status write_piece_places_json(Database& db, std::uint64_t every, JsonSink& sink) {
  ListOutput output(&sink);
  return write_piece_places(db, every, output);
}

}  // namespace lumavrik::library
