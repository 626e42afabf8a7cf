// Disc image headers (GameCube, Wii, Xbox, PSP, PlayStation 1 and 2), PARAM.SFO and Vita packages.
#include "library/disc_identification.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <span>

#include "common/unicode.hpp"
#include "library/titles.hpp"
#include "platform/game_file.hpp"

namespace lumavrik::library {
namespace {

using platform::GameFile;

// Reads four bytes at `at` as a big-endian number, so 01 02 03 04 gives 0x01020304; there is no
// bounds check, and the caller must have at least at + 4 bytes.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The little-endian counterpart: 01 02 03 04 gives 0x04030201. Again at + 4 bytes must exist.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return static_cast<std::uint16_t>(b(0) | (b(1) << 8));
}

// The text after the last dot of the file name when that dot is not its first character.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // "GAME.ISO" gives "iso" and "a.tar.gz" gives "gz", while ".iso" (the dot first) and a name with
  // no dot give nothing.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  // An extension that is not valid UTF-8 is refused before lower-casing rather than lower-cased
  // byte by byte.
  if (!unicode::is_valid_utf8(ext)) return std::nullopt;
  return unicode::ascii_lower(ext);
}

constexpr std::uint32_t kWiiMagic = 0x5D1C9EA3;
constexpr std::uint32_t kGameCubeMagic = 0xC2339F3D;

constexpr std::string_view kXboxMagic = "MICROSOFT*XBOX*MEDIA";
constexpr std::uint64_t kXboxMagicOffset = 0x10000;
constexpr std::uint64_t kVolumeDescriptorOffset = 0x8000;
// Both limits only serve the PlayStation split below: the head is searched for boot lines and a
// serial, and the size decides only when no boot line is found.
constexpr std::size_t kPlayStationHead = 4 * 1024 * 1024;
constexpr std::uint64_t kPs1SizeLimit = 786'432'000;

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "ABCD_123.45": four capitals, '_', three digits, '.', two digits.
bool is_serial_at(std::string_view head, std::size_t i) {
  // Reads head[i] through head[i + 10], so the caller must make sure i + 11 does not exceed the
  // size.
  return is_upper(head[i]) && is_upper(head[i + 1]) && is_upper(head[i + 2]) && is_upper(head[i + 3]) &&
         head[i + 4] == '_' && is_digit(head[i + 5]) && is_digit(head[i + 6]) && is_digit(head[i + 7]) &&
         head[i + 8] == '.' && is_digit(head[i + 9]) && is_digit(head[i + 10]);
}

std::optional<std::string> find_serial(std::string_view head) {
  constexpr std::size_t kLength = 11;
  if (head.size() < kLength) return std::nullopt;
  // Bytes above 0x7F never match the pattern, so the head is searched as it is.
  for (std::size_t i = head.find('_', 4); i != std::string_view::npos; i = head.find('_', i + 1)) {
    // With the '_' at i, the serial runs from i - 4 to i + 7, so "SLUS_123.45" at the start has i
    // = 4 and ends exactly at 11; starting the search at 4 keeps i - 4 from wrapping.
    if (i + 7 > head.size()) break;
    if (is_serial_at(head, i - 4)) return std::string(head.substr(i - 4, kLength));
  }
  return std::nullopt;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// Exactly six ASCII letters or digits are kept as they are; any other byte, such as NUL or space
// padding, drops the whole id.
std::optional<std::string> disc_game_id(std::string_view six_bytes) {
  if (six_bytes.size() != 6) return std::nullopt;
  for (char c : six_bytes) {
    const bool alnum = is_digit(c) || is_upper(c) || (c >= 'a' && c <= 'z');
    if (!alnum) return std::nullopt;
  }
  return std::string(six_bytes);
}

// A name without a usable extension, or a file that cannot be opened, gives no answer before any
// header is read.
std::optional<DiscInfo> identify_disc(const std::filesystem::path& path) {
  const auto ext = lower_extension(path);
  if (!ext) return std::nullopt;
  const auto file = GameFile::open(path);
  if (!file) return std::nullopt;
  return identify_disc_with_extension(*ext, *file);
}

std::optional<DiscInfo> identify_disc_with_extension(std::string_view extension, const GameFile& opened) {
  // The Wii mark at 24 is checked before the GameCube mark at 28; with neither, the image is
  // refused even when its first six bytes form a valid id.
  if (extension == "iso" || extension == "gcm") {
    const auto header = opened.read_exact_at(0, 32);
    if (!header) return std::nullopt;
    auto id = disc_game_id(std::string_view(*header).substr(0, 6));
    if (be32(*header, 24) == kWiiMagic) return DiscInfo{std::move(id), "wii"};
    if (be32(*header, 28) == kGameCubeMagic) return DiscInfo{std::move(id), "gamecube"};
    return std::nullopt;
  }
  if (extension == "rvz" || extension == "wia") {
    const auto header = opened.read_exact_at(0, 96);
    if (!header) return std::nullopt;
    // The disc type at 72 chooses the platform, and the id comes from 88; any other type is still
    // taken as GameCube, just without an id.
    switch (be32(*header, 72)) {
      case 1:
        return DiscInfo{disc_game_id(std::string_view(*header).substr(88, 6)), "gamecube"};
      case 2:
        return DiscInfo{disc_game_id(std::string_view(*header).substr(88, 6)), "wii"};
      default:
        return DiscInfo{std::nullopt, "gamecube"};
    }
  }
  if (extension == "wbfs") {
    // A failed read still counts the file as Wii, only without an id.
    const auto id = opened.read_exact_at(512, 6);
    return DiscInfo{id ? disc_game_id(*id) : std::nullopt, "wii"};
  }
  // These formats are named by their extension alone; no header is read.
  if (extension == "gcz" || extension == "ciso") return DiscInfo{std::nullopt, "gamecube"};
  if (extension == "wad") return DiscInfo{std::nullopt, "wii"};
  return std::nullopt;
}

std::optional<Classification> sniff_iso_image(const std::filesystem::path& path, std::uint64_t size) {
  const auto file = GameFile::open(path);
  if (!file) return std::nullopt;
  return sniff_iso_image(*file, size);
}

std::optional<Classification> sniff_iso_image(const GameFile& opened, std::uint64_t size) {
  const GameFile* file = &opened;
  // A file too short for the mark reads back fewer bytes, so the comparison fails and the ISO 9660
  // check comes next.
  if (file->read_at_most(kXboxMagicOffset, kXboxMagic.size()) == kXboxMagic) {
    return Classification{.system = *system_by_id("xbox")};
  }

  const std::string descriptor = file->read_at_most(kVolumeDescriptorOffset, 48);
  // The primary volume descriptor must start with "CD001" at byte 1; its 32-byte system identifier
  // at 8 is then decoded and trimmed of padding.
  if (descriptor.size() != 48 || descriptor.compare(1, 5, "CD001") != 0) return std::nullopt;
  const std::string decoded = unicode::decode_lossy(std::string_view(descriptor).substr(8, 32));
  const std::string_view identifier = unicode::trim(decoded);

  // A PSP image is named with no game id; an identifier that is neither this nor PLAYSTATION is
  // refused.
  if (identifier.starts_with("PSP GAME")) return Classification{.system = *system_by_id("psp")};
  if (!identifier.starts_with("PLAYSTATION")) return std::nullopt;

  // Left uninitialised: the read fills what is looked at, and clearing 4 MiB costs as much as reading it.
  const auto head = std::make_unique_for_overwrite<char[]>(kPlayStationHead);
  // The view covers only the bytes the read returned, so the bytes left uninitialised are never
  // looked at.
  const std::string_view view(head.get(),
                              file->read_at_most(0, std::span<char>(head.get(), kPlayStationHead)));
  bool ps2;
  // "BOOT2" is checked first, so a head holding both boot forms counts as PlayStation 2; with
  // neither, an 800,000,000-byte image exceeds 786,432,000 and counts as PlayStation 2 too.
  if (view.size() >= 5 && view.find("BOOT2") != std::string_view::npos) {
    ps2 = true;
  } else if (view.size() >= 5 && (view.find("BOOT =") != std::string_view::npos ||
                                  view.find("BOOT=") != std::string_view::npos)) {
    ps2 = false;
  } else {
    ps2 = size > kPs1SizeLimit;
  }
  return Classification{.game_id = find_serial(view), .system = *system_by_id(ps2 ? "ps2" : "ps1")};
}

namespace {

// Key and value view the caller's bytes and live only as long as those bytes do.
struct SfoEntry {
  std::uint16_t format;
  std::string_view key;
  std::optional<std::string_view> value;  // none when it does not lie within the file
};

// Each entry of a PARAM.SFO whose key lies within it, in order.
template <typename Visit>
void for_each_sfo_entry(std::string_view bytes, Visit&& visit) {
  constexpr std::size_t kHeader = 20;
  constexpr std::size_t kEntry = 16;
  constexpr std::uint32_t kMaxEntries = 256;
  // Header: "\0PSF", then the key table offset at 8, the data table offset at 12 and the entry
  // count at 16; 16-byte entries follow from byte 20.
  if (bytes.size() < kHeader || bytes.substr(0, 4) != std::string_view("\0PSF", 4)) return;

  const std::uint64_t size = bytes.size();
  const std::uint64_t key_table = le32(bytes, 8);
  const std::uint64_t data_table = le32(bytes, 12);
  // The claimed count is capped at 256, and the loop also stops at the first entry that would run
  // past the end.
  const std::uint32_t count = std::min(le32(bytes, 16), kMaxEntries);

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = kHeader + std::uint64_t{kEntry} * i;
    if (at + kEntry > size) break;

    // Offsets are at most 32 bits each, so 64-bit sums cannot wrap.
    const std::uint64_t key_start = key_table + le16(bytes, at);
    // A key offset equal to the size yields an empty key, since substr at the end is allowed,
    // while one past it would throw and is skipped.
    if (key_start > size) continue;
    std::string_view key = bytes.substr(key_start);
    key = key.substr(0, key.find('\0'));

    const std::uint64_t value_start = data_table + le32(bytes, at + 12);
    const std::uint64_t value_length = le32(bytes, at + 4);
    std::optional<std::string_view> value;
    // A value outside the file becomes none, yet its entry is still visited, so param_sfo_keys
    // lists it.
    if (value_start + value_length <= size) value = bytes.substr(value_start, value_length);
    visit(SfoEntry{.format = le16(bytes, at + 2), .key = key, .value = value});
  }
}

}  // namespace

SfoTable parse_param_sfo(std::string_view bytes) {
  SfoTable table;
  for_each_sfo_entry(bytes, [&](const SfoEntry& entry) {
    // Clearing bit 0x0200 lets both 0x0004 and 0x0204 through; every other format, and any entry
    // without a value, is left out.
    if ((entry.format & ~std::uint16_t{0x0200}) != 0x0004 || !entry.value) return;
    const std::string_view value = entry.value->substr(0, entry.value->find('\0'));
    // A key that appears twice keeps its last value.
    table.insert_or_assign(unicode::decode_lossy(entry.key), unicode::decode_lossy(value));
  });
  return table;
}

std::vector<std::string> param_sfo_keys(std::string_view bytes) {
  std::vector<std::string> keys;
  // Every visited key is kept in file order, duplicates included, whatever its format or value.
  for_each_sfo_entry(bytes, [&](const SfoEntry& entry) { keys.push_back(unicode::decode_lossy(entry.key)); });
  return keys;
}

Classification read_vpk_param_sfo(const std::filesystem::path& path) {
  // Each early return gives this answer unchanged: Vita, with no id or title.
  Classification answer{.system = *system_by_id("psvita")};
  const auto file = GameFile::open(path);
  if (!file) return answer;

  std::unique_ptr<archive, ArchiveFree> zip(archive_read_new());
  if (!zip) return answer;
  archive_read_support_format_zip_seekable(zip.get());
  archive_read_support_filter_all(zip.get());
  // libarchive reads through the GameFile's descriptor in 64 KiB blocks; `file` stays open until
  // the function returns.
  if (archive_read_open_fd(zip.get(), file->fd(), 64 * 1024) != ARCHIVE_OK) return answer;

  archive_entry* entry = nullptr;
  while (archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    // Matching is exact and case-sensitive; any other entry's data is skipped before the next
    // header.
    if (!name || std::string_view(name) != "sce_sys/param.sfo") {
      archive_read_data_skip(zip.get());
      continue;
    }
    // Read to the end, bounded: a package's parameter file is a few kilobytes.
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(zip.get(), buffer, sizeof buffer);
      // A read error or an oversized entry gives up on the whole package rather than parsing a
      // partial file.
      if (n < 0) return answer;
      if (n == 0) break;
      if (content.size() + static_cast<std::size_t>(n) > platform::kMaxWholeFileBytes) return answer;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    auto sfo = parse_param_sfo(content);
    if (auto it = sfo.find("TITLE_ID"); it != sfo.end()) answer.game_id = it->second;
    // STITLE is preferred over TITLE, and either is put on one line.
    if (auto it = sfo.find("STITLE"); it != sfo.end()) {
      answer.title = title_on_one_line(it->second);
    } else if (auto title = sfo.find("TITLE"); title != sfo.end()) {
      answer.title = title_on_one_line(title->second);
    }
    // Only the first matching entry is used; the archive is not read further.
    return answer;
  }
  return answer;
}

}  // namespace lumavrik::library
