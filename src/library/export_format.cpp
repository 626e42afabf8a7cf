// Export texts. Every text column of the CSV goes through the quoting rule: a system, kind or game
// id is text read from files and settings too, and one holding a comma or a line feed would
// otherwise split its row.
#include "library/export_format.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace lumavrik::library {
namespace {

std::string optional_number(const std::optional<std::int64_t>& value) {
  return value ? fmt::format("{}", *value) : std::string();
}

std::string optional_field(const std::optional<std::string>& value) {
  return value ? csv_field(*value) : "";
}

std::string joined_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ';';
    out += tags[i];
  }
  return out;
}

}  // namespace

ExportText::ExportText(ExportFormat format) : format_(format) {
  if (format_ == ExportFormat::Csv) {
    text_ = kCsvHeader;
    text_ += '\n';
  }
}

void ExportText::add(const Game& game) {
  if (format_ == ExportFormat::Csv) {
    text_ += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_field(game.title), csv_field(game.system),
                         optional_field(game.kind), optional_field(game.game_id), game.favorite ? "true" : "false",
                         game.rating, game.play_count, game.play_time_secs, optional_number(game.size_bytes),
                         optional_number(game.year), optional_field(game.genres), optional_field(game.developer),
                         csv_field(joined_tags(game.tags)), csv_field(game.path));
    ++games_;
    return;
  }
  // The text an array dumped with an indent of two would hold, an element at a time.
  text_ += games_++ == 0 ? "[\n  " : ",\n  ";
  const nlohmann::ordered_json element = game;
  // One level deeper: strings are escaped, so every line feed is one of the layout's.
  for (char c : element.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {
    text_ += c;
    if (c == '\n') text_ += "  ";
  }
}

void ExportText::finish() {
  if (format_ == ExportFormat::Json) text_ += games_ == 0 ? "[]" : "\n]";
}

namespace {

std::string whole_export(ExportFormat format, std::span<const Game> games) {
  ExportText text(format);
  for (const auto& game : games) text.add(game);
  text.finish();
  return text.take();
}

}  // namespace

std::string export_json_text(std::span<const Game> games) {
  return whole_export(ExportFormat::Json, games);
}

std::string export_csv_text(std::span<const Game> games) {
  return whole_export(ExportFormat::Csv, games);
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace lumavrik::library
