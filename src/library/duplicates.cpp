// Duplicate groups: the visible games that look like the same game.
#include "library/duplicates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "common/crew.hpp"
#include "library/database.hpp"
#include "library/game_list_text.hpp"
#include "library/store.hpp"
#include "library/titles.hpp"
#include "platform/memory.hpp"
#include "platform/processors.hpp"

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
// Room reserved for each game's key and title.
constexpr std::size_t kKeyAndTitleRoom = 256;

// The readers' buffers are mapped apart: a reader thread's arena would keep their memory after the
// call. In small pages, given as they are written: each reader writes about a megabyte into each,
// while a large page is zeroed whole, and its first write can wait for the system to compact memory.
template <typename T>
using ReaderBuffer = std::vector<T, platform::MappedAllocator<T>>;
using ReaderText = std::basic_string<char, std::char_traits<char>, platform::MappedAllocator<char>>;

// Each connection reads at least this many row ids' worth of games: for fewer, another connection
// would cost more to open than it saves.
constexpr std::uint64_t kGamesPerReader = 10'000;
constexpr std::size_t kMostReaders = 8;
constexpr std::uint64_t kMostGamesExpected = 1 << 20;

// A visible game as the key pass read it: its key's hash, where its key and title lie in its reader's
// texts, and later where its object lies in its reader's objects.
struct Keyed {
  std::uint64_t hash = 0;
  std::int64_t id = 0;
  std::uint32_t key_begin = 0, key_size = 0;
  std::uint32_t title_begin = 0, title_size = 0;
  std::uint32_t object_begin = 0, object_end = 0;
};

// One connection reading one share of the games, by row id, in a read transaction of its own that
// lasts until the answer is written: the games it keys are the games it writes, as they were at one
// moment, so none can go missing between the two. The shares are not read at one moment together: a
// game added, removed or changed in another share meanwhile is seen as that share's reader found it.
struct DuplicateReader {
  std::int64_t first_id = 0, last_id = 0;
  std::size_t expected_games = 0;  // room made for its games before reading them
  std::optional<Database> db;
  std::optional<Transaction> reading;
  Status status;
  // Its visible games, in hash order once read, and their keys and titles.
  ReaderBuffer<Keyed> games;
  ReaderText texts;
  // Which of them are grouped (indexes into `games`), and their objects back to back.
  std::vector<std::uint32_t> grouped;
  ReaderText objects;

  std::string_view text(std::uint32_t begin, std::uint32_t size) const {
    return std::string_view(texts).substr(begin, size);
  }
  std::string_view key_of(const Keyed& g) const { return text(g.key_begin, g.key_size); }
  std::string_view title_of(const Keyed& g) const { return text(g.title_begin, g.title_size); }
  std::string_view object_of(const Keyed& g) const {
    return std::string_view(objects).substr(g.object_begin, g.object_end - g.object_begin);
  }

  Status read_keys() {
    if (!db) {
      auto opened = open_library();
      if (!opened) return fail(std::move(opened.error()));
      db.emplace(std::move(*opened));
    }
    // A small cache of its own: the key pass reads each page once, a page read again for an object
    // is still in the system's cache, and a larger cache would stay in this thread's arena after the
    // call. Read through a memory map instead, the file was mapped and unmapped by every reader, and
    // those calls waited on one another.
    LUMAVRIK_TRY(db->execute_batch("PRAGMA cache_size=-256"));
    auto begun = Transaction::begin(*db);
    if (!begun) return fail(std::move(begun.error()));
    reading.emplace(std::move(*begun));

    // Only the few columns of the key, in the table's own order: through the title index, each row
    // would be a seek into the table.
    auto query = db->prepare(
        "SELECT id, system, game_id, title FROM games NOT INDEXED WHERE hidden = 0 AND id BETWEEN ?1 AND ?2");
    if (!query) return fail(std::move(query.error()));
    LUMAVRIK_TRY(query->bind(1, first_id));
    LUMAVRIK_TRY(query->bind(2, last_id));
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
    std::sort(games.begin(), games.end(), [](const Keyed& a, const Keyed& b) { return a.hash < b.hash; });
    return {};
  }

  // Each grouped game's object, from its row read again in row id order.
  Status write_objects() {
    if (grouped.empty()) return {};
    std::sort(grouped.begin(), grouped.end(),
              [&](std::uint32_t a, std::uint32_t b) { return games[a].id < games[b].id; });
    auto row = db->prepare(fmt::format("SELECT {} FROM games WHERE id = ?1", kGameColumns));
    if (!row) return fail(std::move(row.error()));
    std::string object;  // one at a time, then copied into the mapped text
    for (std::uint32_t index : grouped) {
      row->reset();
      LUMAVRIK_TRY(row->bind(1, games[index].id));
      auto found = row->step();
      if (!found) return fail(std::move(found.error()));
      // Its transaction still sees the library as the key pass did.
      if (!*found) return fail(std::string("A game was removed while it was being read."));
      object.clear();
      LUMAVRIK_TRY(append_game_json(object, *row));
      games[index].object_begin = static_cast<std::uint32_t>(objects.size());
      objects += object;
      games[index].object_end = static_cast<std::uint32_t>(objects.size());
    }
    return {};
  }
};

// Runs `work` for every reader still without a failure, side by side; a failure is kept in its
// reader's status.
template <typename Work>
void for_each_reader(Crew& crew, std::vector<DuplicateReader>& readers, const Work& work) {
  crew.run([&](std::size_t i) {
    auto& reader = readers[i];
    if (!reader.status) return;
    try {
      reader.status = work(reader);
    } catch (const std::exception& error) {
      reader.status = fail(std::string(error.what()));
    }
  });
}

Status first_failure(const std::vector<DuplicateReader>& readers) {
  for (const auto& reader : readers)
    if (!reader.status) return fail(reader.status.error());
  return {};
}

// A game of a group: its reader, and its place in that reader's games.
struct Member {
  std::uint32_t reader = 0, index = 0;
};

// Readers for the library's row ids, each with its share: by row id, so that each reads its rows in
// the table's order. The outer ends stay open, so a game added past them since is read all the same.
Result<std::vector<DuplicateReader>> share_out_games(std::size_t wanted) {
  std::vector<DuplicateReader> readers(1);
  auto opened = open_library();
  if (!opened) return fail(std::move(opened.error()));
  readers[0].db.emplace(std::move(*opened));
  // Each bound alone from an end of the table's tree: together in one query they would scan it.
  auto bounds = readers[0].db->prepare("SELECT (SELECT min(id) FROM games), (SELECT max(id) FROM games)");
  if (!bounds) return fail(std::move(bounds.error()));
  auto row = bounds->step();
  if (!row) return fail(std::move(row.error()));
  auto low = bounds->column_optional_int(0);
  auto high = bounds->column_optional_int(1);
  for (const Status& read : {to_status(low), to_status(high)})
    if (!read) return fail(read.error());
  if (*low && *high) {
    const std::uint64_t span = static_cast<std::uint64_t>(**high) - static_cast<std::uint64_t>(**low) + 1;
    std::size_t count = wanted;
    if (count == 0) {
      const std::size_t processors = platform::usable_processors();
      count = std::clamp<std::uint64_t>(span / kGamesPerReader, 1, std::min(kMostReaders, processors));
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, span));
    readers.resize(count);
    for (std::size_t i = 1; i < count; ++i) {
      readers[i].first_id = **low + static_cast<std::int64_t>(span / count * i);
      readers[i - 1].last_id = readers[i].first_id - 1;
    }
    // Its row ids count a share's games generously: ids are given once and rarely removed. Room
    // never written costs no memory, but an absurd span is not taken at its word.
    for (auto& reader : readers)
      reader.expected_games =
          static_cast<std::size_t>(std::min<std::uint64_t>(span / count + 1, kMostGamesExpected));
  }
  readers.front().first_id = std::numeric_limits<std::int64_t>::min();
  readers.back().last_id = std::numeric_limits<std::int64_t>::max();
  return readers;
}

}  // namespace

Result<JsonText> find_duplicates(const DuplicateSearch& search) {
  auto shared = share_out_games(search.readers);
  if (!shared) return fail(std::move(shared.error()));
  auto& readers = *shared;
  // The readers' room is mapped here, one buffer after another, and so is their objects' below:
  // mapped by the readers side by side, each mapping waited for the others and for their page faults.
  for (auto& reader : readers) {
    reader.games.reserve(reader.expected_games);
    reader.texts.reserve(reader.expected_games * kKeyAndTitleRoom);
  }
  Crew crew(readers.size());
  for_each_reader(crew, readers, [](DuplicateReader& reader) { return reader.read_keys(); });
  LUMAVRIK_TRY(first_failure(readers));

  auto game_of = [&](const Member& m) -> const Keyed& { return readers[m.reader].games[m.index]; };
  auto key_of = [&](const Member& m) { return readers[m.reader].key_of(game_of(m)); };
  // Each group in title order, as the games are listed.
  auto before_in_group = [&](const Member& a, const Member& b) {
    if (int order = key_of(a).compare(key_of(b)); order != 0) return order < 0;
    return before_in_title_order(readers[a.reader].title_of(game_of(a)), game_of(a).id,
                                 readers[b.reader].title_of(game_of(b)), game_of(b).id);
  };
  struct Group {
    std::string_view key;
    std::size_t begin = 0, end = 0;  // its games in `members`
  };
  std::vector<Member> members;
  std::vector<Group> groups;
  {
    // Only games whose key's hash another shares can be duplicates: a large library holds few. Each
    // reader's games are in hash order; merging them finds the shared hashes, and only the games of
    // a shared hash are sorted. The hashes are cut into as many ranges as there are readers, each
    // range merged on a thread of its own.
    struct Part {
      std::vector<Member> members;
      std::vector<Group> groups;  // their games in the part's members
    };
    std::vector<Part> parts(readers.size());
    auto lowest_hash_of = [&](std::size_t part) {
      return part == 0 ? 0 : (std::numeric_limits<std::uint64_t>::max() / parts.size() + 1) * part;
    };
    crew.run([&](std::size_t p) {
      auto& [part_members, part_groups] = parts[p];
      // Where the range starts and ends in each reader's games.
      std::vector<std::size_t> next(readers.size()), end(readers.size());
      for (std::size_t r = 0; r < readers.size(); ++r) {
        const auto& games = readers[r].games;
        auto first_from = [&](std::uint64_t hash) {
          return static_cast<std::size_t>(
              std::lower_bound(games.begin(), games.end(), hash,
                               [](const Keyed& game, std::uint64_t h) { return game.hash < h; }) -
              games.begin());
        };
        next[r] = first_from(lowest_hash_of(p));
        end[r] = p + 1 == parts.size() ? games.size() : first_from(lowest_hash_of(p + 1));
      }
      for (;;) {
        std::optional<std::uint64_t> hash;
        for (std::size_t r = 0; r < readers.size(); ++r)
          if (next[r] < end[r] && (!hash || readers[r].games[next[r]].hash < *hash))
            hash = readers[r].games[next[r]].hash;
        if (!hash) break;
        const std::size_t run = part_members.size();
        for (std::uint32_t r = 0; r < readers.size(); ++r)
          for (; next[r] < end[r] && readers[r].games[next[r]].hash == *hash; ++next[r])
            part_members.push_back({r, static_cast<std::uint32_t>(next[r])});
        if (part_members.size() - run < 2) {
          part_members.resize(run);
          continue;
        }
        // Nearly always one key; two keys of one hash make two groups, and a group of one drops out.
        std::sort(part_members.begin() + static_cast<std::ptrdiff_t>(run), part_members.end(),
                  before_in_group);
        for (std::size_t begin = run, last = run; begin < part_members.size(); begin = last) {
          for (last = begin + 1;
               last < part_members.size() && key_of(part_members[last]) == key_of(part_members[begin]);)
            ++last;
          if (last - begin >= 2) part_groups.push_back({key_of(part_members[begin]), begin, last});
        }
      }
    });
    for (auto& part : parts) {
      const std::size_t offset = members.size();
      members.insert(members.end(), part.members.begin(), part.members.end());
      for (Group group : part.groups) {
        group.begin += offset;
        group.end += offset;
        groups.push_back(group);
      }
    }
  }
  // The groups by key, bytewise.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
  for (const auto& group : groups)
    for (std::size_t i = group.begin; i < group.end; ++i)
      readers[members[i].reader].grouped.push_back(members[i].index);

  // Each reader writes the objects of its own grouped games, from the rows it has just read.
  for (auto& reader : readers) reader.objects.reserve(kDuplicateObjectRoom * reader.grouped.size());
  for_each_reader(crew, readers, [](DuplicateReader& reader) {
    auto written = reader.write_objects();
    // Closed by its own thread, beside the others: the connection is done with.
    reader.reading.reset();
    reader.db.reset();
    return written;
  });
  LUMAVRIK_TRY(first_failure(readers));
  // The keys are done with too: the groups are in order already.
  for (auto& reader : readers) reader.texts = ReaderText();

  // Last, the objects joined in the answer's order, into a text of exactly the answer's length: each
  // group's place is known, so slices of the groups are copied side by side.
  std::vector<std::size_t> places(groups.size() + 1, 1);  // where each group starts
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t size = 2 + (groups[g].end - groups[g].begin - 1);
    for (std::size_t i = groups[g].begin; i < groups[g].end; ++i)
      size += readers[members[i].reader].object_of(game_of(members[i])).size();
    places[g + 1] = places[g] + size + 1;
  }
  const std::size_t length = groups.empty() ? 2 : places.back();
  auto write_group = [&](char* text, std::size_t g) {
    char* at = text + places[g];
    *at++ = '[';
    for (std::size_t i = groups[g].begin; i < groups[g].end; ++i) {
      if (i > groups[g].begin) *at++ = ',';
      const auto object = readers[members[i].reader].object_of(game_of(members[i]));
      at = std::copy(object.begin(), object.end(), at);
    }
    *at++ = ']';
    *at = g + 1 < groups.size() ? ',' : ']';
  };
  // Mapped apart, whichever thread frees it once it is sent. In small pages, faulted by the threads
  // writing its slices: large ones cost more to zero and could wait on the system compacting memory.
  std::string out;
  out.reserve(std::max(length, platform::kReturnedWholeBytes));
  out.resize_and_overwrite(length, [&](char* text, std::size_t) {
    text[0] = '[';
    text[length - 1] = ']';
    const std::size_t slices = crew.size();
    crew.run([&](std::size_t slice) {
      auto first_at = [&](std::size_t n) {
        return static_cast<std::size_t>(
            std::lower_bound(places.begin(), places.end() - 1, length / slices * n) - places.begin());
      };
      const std::size_t last = slice + 1 == slices ? groups.size() : first_at(slice + 1);
      for (std::size_t g = slice == 0 ? 0 : first_at(slice); g < last; ++g) write_group(text, g);
    });
    return length;
  });
  readers.clear();
  return JsonText(std::move(out));
}

}  // namespace lumavrik::library
