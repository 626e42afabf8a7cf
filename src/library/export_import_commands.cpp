// Export of the visible games to a JSON or CSV file, and import of a JSON export.
#include "library/export_import_commands.hpp"

#include <cerrno>

#include "common/unicode.hpp"
#include "library/database.hpp"
#include "library/export_format.hpp"
#include "library/import_decoder.hpp"
#include "library/import_merge.hpp"
#include "library/store.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::library {
namespace {

// Far above any real export (a game takes about 500 bytes), far below what would exhaust memory.
constexpr std::size_t kMaxImportBytes = std::size_t{512} << 20;

// Written as the games are read, a megabyte at a time: the export of a large library never sits whole
// in memory. The games are read once before the file is opened, so a library that cannot be read
// leaves an earlier export at that path as it was.
Result<std::uint64_t> export_games(const std::string& path, ExportFormat format) {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  LUMAVRIK_TRY(each_visible_game(*db, [](Game&&) -> Status { return {}; }));
  auto fd = platform::create_regular_file(path);
  if (!fd) return fail(std::move(fd.error()));
  constexpr std::size_t kChunk = 1 << 20;
  ExportText text(format);
  std::uint64_t count = 0;
  LUMAVRIK_TRY(each_visible_game(*db, [&](Game&& game) -> Status {
    text.add(game);
    ++count;
    if (text.pending() < kChunk) return {};
    return platform::write_all(fd->get(), text.take());
  }));
  text.finish();
  LUMAVRIK_TRY(platform::write_all(fd->get(), text.take()));
  if (fd->close() != 0) return fail(os_error_text(errno));
  return count;
}

}  // namespace

Result<std::uint64_t> export_library(const std::string& path) {
  return export_games(path, ExportFormat::Json);
}

Result<std::uint64_t> export_csv(const std::string& path) {
  return export_games(path, ExportFormat::Csv);
}

Result<std::uint64_t> import_library(const std::string& path, const Clock& clock) {
  auto entries = read_import_file(path);
  if (!entries) return fail(std::move(entries.error()));
  return merge_import_entries(*entries, clock);
}

Result<std::vector<Game>> read_import_file(const std::string& path) {
  auto text = platform::read_regular_file(path, kMaxImportBytes);
  if (!text) return fail(std::move(text.error()));
  if (!unicode::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  auto entries = decode_import_entries(*text);
  if (!entries) return fail("Fichier d'export invalide : " + entries.error());
  return entries;
}

}  // namespace lumavrik::library
