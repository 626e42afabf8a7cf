// Duplicate groups: the visible games that look like the same game.
#include "library/duplicates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "library/database.hpp"
#include "library/game_list_text.hpp"
#include "library/store.hpp"
#include "library/titles.hpp"
#include "platform/memory.hpp"

namespace lumavrik::library {
namespace {

// The text by which duplicates are grouped: the system and the game id when there is one, else the
// system and the title without its leading article. Written into `key`, which is reused row after row.
void write_duplicate_key(std::string& key, std::string_view system, std::optional<std::string_view> game_id,
                         std::string_view title) {
  key.clear();
  if (game_id && !game_id->empty()) {
    key.append("id:").append(system).append(":").append(*game_id);
    return;
  }
  key.append("title:").append(system).append(":");
  // Titles of ASCII and Latin-1 letters, nearly all of them, are lower-cased here without a round trip
  // through ICU: each such capital's lower case is the letter 0x20 further (the multiplication sign
  // aside), exactly as ICU maps it. Any other letter takes the whole title through ICU.
  const std::size_t start = key.size();
  key.append(title);
  for (std::size_t i = start; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') key[i] = static_cast<char>(byte + 0x20);
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < key.size()) {
      // U+0080 to U+00FF; the capitals U+00C0 to U+00DE are C3 80 to C3 9E.
      const auto next = static_cast<unsigned char>(key[++i]);
      if (byte == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
        key[i] = static_cast<char>(next + 0x20);
    } else {
      key.resize(start);
      key.append(strip_leading_article(title));
      return;
    }
  }
  for (std::string_view article : {"the ", "le ", "la ", "les ", "a "}) {
    if (std::string_view(key).substr(start).starts_with(article)) {
      key.erase(start, article.size());
      break;
    }
  }
}

// Room reserved for each grouped game's object: more than nearly any game's object takes. Pages never
// written are never given memory; growing the text instead would copy it and touch fresh pages, each
// a fault.
constexpr std::size_t kDuplicateObjectRoom = 2048;

// The working buffers are mapped apart, in large pages: written afresh in small pages they would cost a
// fault every four kilobytes, most of the command's time, and they go back to the system once the
// answer is made.
template <typename T>
using Buffer = std::vector<T, platform::MappedAllocator<T>>;
using Text = std::basic_string<char, std::char_traits<char>, platform::MappedAllocator<char>>;
constexpr std::size_t kRoomBytes = std::size_t{32} << 20;

// A visible game as the key pass read it: its key's hash, where its key and title lie in the texts
// read beside it, and later where its object lies in the objects.
struct KeyedGame {
  std::uint64_t hash = 0;
  std::int64_t id = 0;
  std::uint32_t key_begin = 0, key_size = 0;
  std::uint32_t title_begin = 0, title_size = 0;
  std::uint32_t object_begin = 0, object_end = 0;
};

}  // namespace

Result<JsonText> find_duplicates() {
  auto db = open_library();
  if (!db) return fail(std::move(db.error()));
  // One read transaction: the rows read again for the answer are the rows the keys came from.
  auto reading = Transaction::begin(*db);
  if (!reading) return fail(std::move(reading.error()));

  // Every visible game's key and title, read once from the few columns they need, in the table's own
  // order: through the title index, each row would be a seek into the table. Room for nearly any
  // library is made at once: pages never written cost nothing.
  Buffer<KeyedGame> games;
  games.reserve(kRoomBytes / sizeof(KeyedGame));
  Text texts;
  texts.reserve(kRoomBytes);
  {
    auto query = db->prepare("SELECT id, system, game_id, title FROM games NOT INDEXED WHERE hidden = 0");
    if (!query) return fail(std::move(query.error()));
    std::string key;
    for (;;) {
      auto more = query->step();
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      auto id = query->column_int(0);
      auto system = query->column_text_view(1);
      auto game_id = query->column_optional_text_view(2);
      auto title = query->column_text_view(3);
      for (const Status& read : {to_status(id), to_status(system), to_status(game_id), to_status(title)})
        if (!read) return fail(read.error());
      write_duplicate_key(key, *system, *game_id, *title);
      games.push_back({.hash = std::hash<std::string_view>{}(key),
                       .id = *id,
                       .key_begin = static_cast<std::uint32_t>(texts.size()),
                       .key_size = static_cast<std::uint32_t>(key.size()),
                       .title_begin = static_cast<std::uint32_t>(texts.size() + key.size()),
                       .title_size = static_cast<std::uint32_t>(title->size())});
      texts += key;
      texts += *title;
    }
  }
  auto key_of = [&](const KeyedGame& g) { return std::string_view(texts).substr(g.key_begin, g.key_size); };
  auto title_of = [&](const KeyedGame& g) {
    return std::string_view(texts).substr(g.title_begin, g.title_size);
  };

  // Only games whose key's hash another shares can be duplicates: a large library holds few, and only
  // those are sorted by their keys.
  std::sort(games.begin(), games.end(),
            [](const KeyedGame& a, const KeyedGame& b) { return a.hash < b.hash; });
  Buffer<KeyedGame> candidates;
  for (std::size_t begin = 0, end = 0; begin < games.size(); begin = end) {
    for (end = begin + 1; end < games.size() && games[end].hash == games[begin].hash;) ++end;
    if (end - begin >= 2)
      candidates.insert(candidates.end(), games.begin() + static_cast<std::ptrdiff_t>(begin),
                        games.begin() + static_cast<std::ptrdiff_t>(end));
  }
  games = Buffer<KeyedGame>();
  // The groups by key, bytewise; each group in title order, as the games are listed.
  std::sort(candidates.begin(), candidates.end(), [&](const KeyedGame& a, const KeyedGame& b) {
    if (int order = key_of(a).compare(key_of(b)); order != 0) return order < 0;
    return before_in_title_order(title_of(a), a.id, title_of(b), b.id);
  });
  struct Group {
    std::size_t begin = 0, end = 0;  // its games in `candidates`
  };
  std::vector<Group> groups;
  std::vector<std::uint32_t> grouped;  // the games of the groups, as places in `candidates`
  for (std::size_t begin = 0, end = 0; begin < candidates.size(); begin = end) {
    for (end = begin + 1; end < candidates.size() && key_of(candidates[end]) == key_of(candidates[begin]);)
      ++end;
    if (end - begin < 2) continue;  // only its hash was shared
    groups.push_back({begin, end});
    for (std::size_t i = begin; i < end; ++i) grouped.push_back(static_cast<std::uint32_t>(i));
  }

  // Each grouped game's object, from its row read again in row id order: neighbours share pages.
  std::sort(grouped.begin(), grouped.end(),
            [&](std::uint32_t a, std::uint32_t b) { return candidates[a].id < candidates[b].id; });
  Text objects;
  objects.reserve(kDuplicateObjectRoom * grouped.size());
  {
    auto row = db->prepare(fmt::format("SELECT {} FROM games WHERE id = ?1", kGameColumns));
    if (!row) return fail(std::move(row.error()));
    std::string object;  // one at a time, then copied into the mapped text
    for (std::uint32_t index : grouped) {
      auto& game = candidates[index];
      row->reset();
      LUMAVRIK_TRY(row->bind(1, game.id));
      auto found = row->step();
      if (!found) return fail(std::move(found.error()));
      // The transaction still sees the library as the key pass did.
      if (!*found) return fail(std::string("A game was removed while it was being read."));
      object.clear();
      LUMAVRIK_TRY(append_game_json(object, *row));
      game.object_begin = static_cast<std::uint32_t>(objects.size());
      objects += object;
      game.object_end = static_cast<std::uint32_t>(objects.size());
    }
  }
  auto object_of = [&](const KeyedGame& g) {
    return std::string_view(objects).substr(g.object_begin, g.object_end - g.object_begin);
  };

  // Last, the objects joined in the answer's order, mapped apart so that whichever thread frees the
  // answer once it is sent gives its memory back.
  std::size_t length = 2 + (groups.empty() ? 0 : groups.size() - 1);
  for (const auto& group : groups) {
    length += 2 + (group.end - group.begin - 1);
    for (std::size_t i = group.begin; i < group.end; ++i) length += object_of(candidates[i]).size();
  }
  std::string out;
  out.reserve(std::max(length, platform::kReturnedWholeBytes));
  platform::prefer_large_pages(out.data(), out.capacity());
  out += '[';
  for (const auto& group : groups) {
    if (out.size() > 1) out += ',';
    out += '[';
    for (std::size_t i = group.begin; i < group.end; ++i) {
      if (i > group.begin) out += ',';
      out += object_of(candidates[i]);
    }
    out += ']';
  }
  out += ']';
  return JsonText(std::move(out));
}

}  // namespace lumavrik::library
