// libarchive behind the zip layer. Every call runs under a UTF-8 character locale on its own
// thread: the program keeps the "C" locale, in which libarchive refuses zip names flagged UTF-8.
#include "platform/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "common/path_components.hpp"
#include "common/unicode.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;

// Switches this thread to a UTF-8 character type for as long as it lives.
class Utf8Names {
 public:
  // The locale is made once per process and shared by every call. When "C.UTF-8" is unavailable,
  // newlocale answers the null handle, and the thread's locale is left unchanged.
  Utf8Names() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // uselocale answers the locale the thread had before, kept so the destructor can put it back.
    if (utf8 != locale_t{}) previous_ = ::uselocale(utf8);
  }
  ~Utf8Names() {
    // Restores the earlier locale only when the constructor actually switched it.
    if (previous_ != locale_t{}) ::uselocale(previous_);
  }
  // Copying is deleted so that only one object restores the earlier locale.
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  // Stays null when no switch happened.
  locale_t previous_{};
};

// Deleter that lets a std::unique_ptr own an entry made by archive_entry_new.
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// The system's text for a failure it reported (a read or write error, a full disk), else none.
// EILSEQ and EINVAL are libarchive's own codes for a bad format and a misuse; its texts for those are
// English and name its internals, so the user reads the program's words instead.
std::optional<std::string> system_text(archive* handle) {
  // Only positive codes are treated as the system's errors.
  int err = archive_errno(handle);
  if (err > 0 && err != EILSEQ && err != EINVAL) return os_error_text(err);
  return std::nullopt;
}

// The French fallback text is used when the failure carries no system error.
std::string reading_error(archive* handle) {
  return system_text(handle).value_or("Archive zip illisible ou endommagée");
}

// Behaves like reading_error, with the caller's own words as the fallback.
std::string writing_error(archive* handle, std::string_view words) {
  return system_text(handle).value_or(std::string(words));
}

constexpr std::string_view kExtractionFailed = "Extraction de l'archive zip impossible";
constexpr std::string_view kWritingFailed = "Écriture de l'archive zip impossible";

// Shifting right by 20 turns bytes into MiB, rounded down. For example, 5 MiB plus one byte shows
// as 5.
std::string too_large_text(std::uint64_t max_bytes) {
  return fmt::format("Archive trop volumineuse une fois décompressée (plus de {} Mio)", max_bytes >> 20);
}

// The UTF-8 name is preferred. The raw stored name is used when libarchive cannot give UTF-8, and
// the empty text when there is neither. confined_path then reads an empty name as the folder
// itself.
std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (!name) name = archive_entry_pathname(entry);
  return name ? name : "";
}

// Where an archive is read from: bytes in memory, or a regular file through its descriptor (which
// stays open for each pass over the archive).
struct ZipSource {
  // Used only when fd is negative.
  std::string_view bytes;
  int fd = -1;
};

// Each pass over the archive calls this again and gets a new reader positioned at the first entry.
Result<ArchiveReader> open_zip(const ZipSource& source) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail(os_error_text(ENOMEM));
  // The seekable zip reader takes entries from the central directory, so it needs the whole
  // archive, which memory or a regular file can give.
  archive_read_support_format_zip_seekable(reader.get());
  int opened = ARCHIVE_OK;
  if (source.fd >= 0) {
    // A descriptor shared between passes is left wherever the previous pass stopped, so it is
    // moved back to the start.
    if (::lseek(source.fd, 0, SEEK_SET) != 0) return fail(os_error_text(errno));
    // The descriptor is read in blocks of 64 KiB.
    opened = archive_read_open_fd(reader.get(), source.fd, 64 * 1024);
  } else {
    opened = archive_read_open_memory(reader.get(), source.bytes.data(), source.bytes.size());
  }
  if (opened != ARCHIVE_OK) return fail(reading_error(reader.get()));
  return reader;
}

// Components of a name with "\" read as "/", empty and "." components dropped.
std::vector<std::string_view> components(std::string& name) {
  // This rewrites the caller's string in place. The answered views point into `name`, so `name`
  // must outlive them.
  std::replace(name.begin(), name.end(), '\\', '/');
  return path_components(name);
}

// The entry's path below the folder, or why it would leave it. Empty: the folder itself.
Result<std::string> confined_path(std::string name) {
  // An empty name stands for the extraction folder itself.
  if (name.empty()) return std::string();
  // The text for error messages is taken before "\" is replaced, so the user sees the name as it
  // is stored.
  auto shown = unicode::decode_lossy(name);
  // The "\" is replaced before the first character is tested, so a name starting with "\" also
  // counts as absolute.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.front() == '/') return fail(fmt::format("Chemin absolu dans l'archive : {}", shown));
  std::string joined;
  // The name is rebuilt from its cleaned components. For example, "a/./b//c" becomes "a/b/c", and
  // "./" becomes empty.
  for (auto part : components(name)) {
    // Any ".." fails, even one that would stay inside the folder, such as "a/../b".
    if (part == "..") return fail(fmt::format("Chemin qui sort du dossier dans l'archive : {}", shown));
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// A link target relative to the link's own folder must stay inside the extraction folder.
Status check_link_target(const std::string& link_path, std::string target) {
  auto shown = unicode::decode_lossy(target);
  std::replace(target.begin(), target.end(), '\\', '/');
  // An empty target is refused as well as an absolute one.
  if (target.empty() || target.front() == '/')
    return fail(fmt::format("Lien qui sort du dossier dans l'archive : {}", shown));
  std::string path = link_path;
  // Depth is the number of folders the link sits below the extraction folder. For a link at
  // "a/b/l", that is 3 components minus 1, so 2.
  long depth = static_cast<long>(components(path).size()) - 1;
  for (auto part : components(target)) {
    // The check runs after each step, so a target that climbs out and comes back in still fails.
    // From depth 2, "../../x" goes 1, 0, 1 and passes, while "../../../x" reaches -1 and fails.
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return fail(fmt::format("Lien qui sort du dossier dans l'archive : {}", shown));
  }
  return {};
}

struct PlannedEntry {
  // The path is empty for an entry skipped in the second pass, whether it names the folder itself,
  // it is of an unsupported type, or it is a hard link to the folder.
  std::string path;  // below the folder; empty: skipped
  std::string link;  // symbolic link target, or hard link path below the folder
};

// The first pass: every name and the announced sizes are checked before anything is written.
Result<std::vector<PlannedEntry>> plan_extraction(const ZipSource& source, std::uint64_t max_bytes) {
  // This pass only reads. Nothing is written until every entry has passed its checks.
  auto reader = open_zip(source);
  if (!reader) return fail(reader.error());
  std::vector<PlannedEntry> plan;
  std::uint64_t announced = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_OK) return fail(reading_error(reader->get()));
    auto path = confined_path(entry_name(entry));
    if (!path) return fail(path.error());
    PlannedEntry planned{.path = std::move(*path), .link = {}};
    auto type = archive_entry_filetype(entry);
    // A hard link's target is an archive path. It goes through the same confinement as names, and
    // a link to the folder itself is skipped.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = confined_path(hardlink);
      if (!target) return fail(target.error());
      if (target->empty()) planned.path.clear();
      planned.link = std::move(*target);
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (auto inside = check_link_target(planned.path, target ? target : ""); !inside)
        return fail(inside.error());
      // The target is kept relative and stored with "/" separators, as check_link_target read it.
      // A missing target was already refused there as empty.
      planned.link = target;
      std::replace(planned.link.begin(), planned.link.end(), '\\', '/');
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      planned.path.clear();  // devices and pipes have no place in an emulator's folder
    }
    // Only regular files with a known positive size count. The total is checked after each
    // addition, so the first entry that pushes it past max_bytes stops the plan.
    if (type == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      announced += static_cast<std::uint64_t>(archive_entry_size(entry));
      if (announced > max_bytes) return fail(too_large_text(max_bytes));
    }
    // The plan holds one element per header, skipped ones included. This lets the second pass pair
    // them with headers by position.
    plan.push_back(std::move(planned));
  }
  return plan;
}

// Copies the current entry's data, counting it against what may still be unpacked.
Status copy_entry_data(archive* reader, archive* writer, std::uint64_t& room, std::uint64_t max_bytes) {
  // `room` is shared across all entries of one extraction, so the limit applies to the archive's
  // total.
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    // The end of this entry's data, not of the archive.
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_OK) return fail(reading_error(reader));
    // The block is refused before anything from it is written. For example, with 100 bytes of room
    // left, a 101-byte block fails the whole extraction.
    if (size > room) return fail(too_large_text(max_bytes));
    room -= size;
    // Without a system error, the entry held more than its header announced (or any data at all
    // where it announced none).
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK)
      return fail(writing_error(writer, "Archive zip endommagée : une entrée est plus longue qu'annoncé"));
  }
}

// The zip date and time fields of `seconds`, read as UTC, within the range the fields can hold.
std::uint32_t dos_time_utc(std::int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Times before 1980, or ones gmtime_r cannot convert, clamp to the earliest value the fields can
  // hold.
  if (::gmtime_r(&time, &utc) == nullptr || utc.tm_year < 80) return 0x00210000u;  // 1980-01-01 00:00:00
  // tm_year counts from 1900, so 207 is the year 2107, the last year the seven bits for years can
  // reach from 1980.
  if (utc.tm_year > 207) return 0xff9fbf7du;                                       // 2107-12-31 23:59:58
  // The date goes into the upper half and the time into the lower half. Seconds are stored halved.
  // For 2000-01-01 00:00:00, the date is (20<<9)|(1<<5)|1 = 0x2821 and the result is 0x28210000.
  std::uint32_t date = (static_cast<std::uint32_t>(utc.tm_year - 80) << 9) |
                       (static_cast<std::uint32_t>(utc.tm_mon + 1) << 5) |
                       static_cast<std::uint32_t>(utc.tm_mday);
  std::uint32_t clock = (static_cast<std::uint32_t>(utc.tm_hour) << 11) |
                        (static_cast<std::uint32_t>(utc.tm_min) << 5) |
                        static_cast<std::uint32_t>(utc.tm_sec / 2);
  return (date << 16) | clock;
}

// Reads `count` bytes as an unsigned little-endian number. For example, {0x34, 0x12} gives 0x1234.
std::uint64_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  // The loop walks from the last byte to the first, so the first byte ends up lowest.
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// pread leaves the descriptor's offset alone, so these reads do not disturb the descriptor's own
// position.
Status read_at(int fd, unsigned char* into, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    // A read cut short by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    // An end of file before `count` bytes is a truncated archive, not a system error.
    if (got == 0) return fail("Archive zip incomplète");
    into += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

Status write_at(int fd, std::uint32_t value, std::uint64_t offset) {
  unsigned char bytes[4];
  // The value is written little-endian: low byte first.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  if (::pwrite(fd, bytes, 4, static_cast<off_t>(offset)) != 4)
    return fail(os_error_text(errno ? errno : EIO));
  return {};
}

// libarchive fills the zip date and time fields in local time. They are set again, as UTC, in each
// local header and central directory record of the archive just written (no comment, Zip64 records
// when the sizes need them); the extended timestamp libarchive adds already holds the true time.
Status write_utc_dos_times(int fd, const std::vector<std::int64_t>& mtimes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  // This relies on the archive ending exactly at its end record, which is why to_descriptor turns
  // off padding of the last block.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto malformed = [] { return fail("Archive zip illisible après écriture"); };
  std::array<unsigned char, 56> record{};
  if (size < 22) return malformed();
  // With no archive comment, the fixed 22-byte end record fills the file's last 22 bytes.
  if (auto read = read_at(fd, record.data(), 22, size - 22); !read) return read;
  if (little_endian(record.data(), 4) != 0x06054b50) return malformed();
  // The end record's entry count is at offset 10 and the central directory's offset at 16.
  std::uint64_t entries = little_endian(record.data() + 10, 2);
  std::uint64_t directory = little_endian(record.data() + 16, 4);
  // An all-ones count or offset means the value did not fit. The real values are then in the Zip64
  // end record, whose offset is given by the 20-byte locator just before the end record.
  if (entries == 0xffff || directory == 0xffffffff) {
    if (size < 42) return malformed();
    if (auto read = read_at(fd, record.data(), 20, size - 42); !read) return read;
    if (little_endian(record.data(), 4) != 0x07064b50) return malformed();
    std::uint64_t zip64_end = little_endian(record.data() + 8, 8);
    if (auto read = read_at(fd, record.data(), 56, zip64_end); !read) return read;
    if (little_endian(record.data(), 4) != 0x06064b50) return malformed();
    entries = little_endian(record.data() + 32, 8);
    directory = little_endian(record.data() + 48, 8);
  }
  // The directory must list one record per successful add, in the same order, so the times can be
  // matched to records by position.
  if (entries != mtimes.size()) return malformed();
  std::uint64_t at = directory;
  std::vector<unsigned char> extra;
  for (std::int64_t mtime : mtimes) {
    if (auto read = read_at(fd, record.data(), 46, at); !read) return read;
    if (little_endian(record.data(), 4) != 0x02014b50) return malformed();
    const std::uint64_t name_length = little_endian(record.data() + 28, 2);
    const std::uint64_t extra_length = little_endian(record.data() + 30, 2);
    const std::uint64_t comment_length = little_endian(record.data() + 32, 2);
    // A size of all ones in the central record means its 8-byte value was moved into the Zip64
    // extra field.
    const bool wide_uncompressed = little_endian(record.data() + 24, 4) == 0xffffffff;
    const bool wide_compressed = little_endian(record.data() + 20, 4) == 0xffffffff;
    std::uint64_t local = little_endian(record.data() + 42, 4);
    if (local == 0xffffffff) {
      // The Zip64 extra field holds, in order, the sizes that did not fit and then the offset.
      extra.resize(extra_length);
      // The extra field follows the 46-byte fixed part and the name.
      if (auto read = read_at(fd, extra.data(), extra.size(), at + 46 + name_length); !read) return read;
      bool found = false;
      for (std::size_t i = 0; i + 4 <= extra.size() && !found;) {
        std::uint64_t id = little_endian(extra.data() + i, 2);
        std::size_t length = little_endian(extra.data() + i + 2, 2);
        // Each size that did not fit takes 8 bytes ahead of the offset. With both sizes moved, the
        // offset starts 16 bytes into the field's data.
        std::size_t skip = (wide_uncompressed ? 8 : 0) + (wide_compressed ? 8 : 0);
        // The field is used only when the offset lies both within the extra data and within the
        // field's own declared length.
        if (id == 0x0001 && i + 4 + skip + 8 <= extra.size() && skip + 8 <= length) {
          local = little_endian(extra.data() + i + 4 + skip, 8);
          found = true;
        }
        // Fields are walked by their declared lengths, so unrelated fields such as the extended
        // timestamp are stepped over.
        i += 4 + length;
      }
      if (!found) return malformed();
    }
    std::array<unsigned char, 4> signature{};
    if (auto read = read_at(fd, signature.data(), 4, local); !read) return read;
    // The local header is checked before anything is written, so a wrong offset leaves the file
    // untouched.
    if (little_endian(signature.data(), 4) != 0x04034b50) return malformed();
    const std::uint32_t dos = dos_time_utc(mtime);
    // The time and date sit at offset 12 in the central record and at offset 10 in the local
    // header. One 4-byte write covers both, because the time comes first and is the lower half.
    if (auto wrote = write_at(fd, dos, at + 12); !wrote) return wrote;
    if (auto wrote = write_at(fd, dos, local + 10); !wrote) return wrote;
    // The next central record follows this one's variable-length parts.
    at += 46 + name_length + extra_length + comment_length;
  }
  return {};
}

}  // namespace

void ArchiveReadFree::operator()(archive* handle) const {
  archive_read_free(handle);
}
void ArchiveWriteFree::operator()(archive* handle) const {
  archive_write_free(handle);
}

namespace {

Result<std::vector<fs::path>> extract_zip_from(const ZipSource& source, const fs::path& folder,
                                               std::uint64_t max_bytes) {
  // The UTF-8 locale covers both passes and the writing.
  Utf8Names names;
  // If this pass fails, nothing has been written.
  auto plan = plan_extraction(source, max_bytes);
  if (!plan) return fail(plan.error());

  // libarchive refuses to pass through any link on the way, so the folder's own path must hold none.
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  // The folder must already exist; fs::canonical fails when it is missing.
  if (ec) return fail(os_error_text(ec.value()));

  auto reader = open_zip(source);
  if (!reader) return fail(reader.error());
  ArchiveWriter writer(archive_write_disk_new());
  if (!writer) return fail(os_error_text(ENOMEM));
  // These options refuse ".." in paths, refuse to pass through symbolic links, and remove whatever
  // is already at a path before creating it.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_UNLINK);

  std::vector<fs::path> written;
  std::uint64_t room = max_bytes;
  archive_entry* entry = nullptr;
  for (const auto& planned : *plan) {
    int status = archive_read_next_header(reader->get(), &entry);
    // The second pass found fewer entries than the first.
    if (status == ARCHIVE_EOF) return fail("Archive zip incomplète");
    if (status < ARCHIVE_OK) return fail(reading_error(reader->get()));
    // Skipped entries still need their header read so the archive and the plan stay in step.
    // libarchive skips their data on the next read.
    if (planned.path.empty()) continue;
    fs::path target = root / planned.path;
    // The entry is rewritten to an absolute path under the canonical root, so the write does not
    // depend on the current folder.
    archive_entry_copy_pathname(entry, target.c_str());
    // Hard link targets become absolute under the root like names. Symbolic link targets stay
    // relative, as checked.
    if (archive_entry_hardlink(entry))
      archive_entry_copy_hardlink(entry, (root / planned.link).c_str());
    else if (archive_entry_filetype(entry) == AE_IFLNK)
      archive_entry_copy_symlink(entry, planned.link.c_str());
    // Warnings are tolerated, and only failures stop the extraction.
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return fail(writing_error(writer.get(), kExtractionFailed));
    // Hard links get no data copied, and are not reported as files written.
    bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
    if (regular) {
      if (auto copied = copy_entry_data(reader->get(), writer.get(), room, max_bytes); !copied)
        return fail(copied.error());
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return fail(writing_error(writer.get(), kExtractionFailed));
    // The reported path is built from `folder` as the caller gave it, not from its canonical form.
    if (regular) written.push_back(folder / planned.path);
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    return fail(writing_error(writer.get(), kExtractionFailed));
  return written;
}

}  // namespace

Result<std::vector<fs::path>> extract_zip(std::string_view bytes, const fs::path& folder,
                                          std::uint64_t max_bytes) {
  return extract_zip_from(ZipSource{.bytes = bytes}, folder, max_bytes);
}

Result<std::vector<fs::path>> extract_zip_file(const fs::path& archive, const fs::path& folder,
                                               std::uint64_t max_bytes) {
  // The descriptor stays open until this function returns, which covers both passes that
  // extract_zip_from makes over it.
  auto fd = open_regular_file(archive);
  if (!fd) return fail(std::move(fd.error()));
  return extract_zip_from(ZipSource{.fd = fd->get()}, folder, max_bytes);
}

Result<ZipWriter> ZipWriter::to_descriptor(int fd) {
  // The locale is switched only while the writer is set up. Each later call switches it again.
  Utf8Names names;
  ArchiveWriter handle(archive_write_new());
  if (!handle) return fail(os_error_text(ENOMEM));
  // One byte in the last block means no padding after the end record, so the archive ends where
  // write_utc_dos_times expects it.
  if (archive_write_set_format_zip(handle.get()) != ARCHIVE_OK ||
      archive_write_set_options(handle.get(), "zip:compression=deflate") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(handle.get(), 1) != ARCHIVE_OK ||
      archive_write_open_fd(handle.get(), fd) != ARCHIVE_OK)
    return fail(writing_error(handle.get(), kWritingFailed));
  return ZipWriter(std::move(handle), fd);
}

Status ZipWriter::add(std::string_view name, std::string_view bytes, std::int64_t mtime) {
  Utf8Names names;
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!entry) return fail(os_error_text(ENOMEM));
  // The name is copied into a std::string to get the terminating NUL that the C call needs.
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  // A file type and no permission bits: whoever unpacks the file decides who may read it.
  archive_entry_set_mode(entry.get(), AE_IFREG);
  // The size is set before the header is written.
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
  if (archive_write_header(handle_.get(), entry.get()) < ARCHIVE_OK)
    return fail(writing_error(handle_.get(), kWritingFailed));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // archive_write_data may take fewer bytes than offered, so the loop continues from where it
    // stopped.
    la_ssize_t n = archive_write_data(handle_.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) return fail(writing_error(handle_.get(), kWritingFailed));
    done += static_cast<std::size_t>(n);
  }
  if (archive_write_finish_entry(handle_.get()) < ARCHIVE_OK)
    return fail(writing_error(handle_.get(), kWritingFailed));
  // The time is recorded only once the entry is complete, so mtimes_ lines up with the central
  // directory records.
  mtimes_.push_back(mtime);
  return {};
}

Status ZipWriter::finish() {
  Utf8Names names;
  // Closing writes the central directory. Only after that can the dates in the finished file be
  // patched.
  if (archive_write_close(handle_.get()) != ARCHIVE_OK)
    return fail(writing_error(handle_.get(), kWritingFailed));
  // This reads back and patches the file through fd_, which is why the descriptor must be open for
  // reading too.
  return write_utc_dos_times(fd_, mtimes_);
}

Result<ZipReader> ZipReader::open(const fs::path& file) {
  Utf8Names names;
  auto opened = open_regular_file(file);
  if (!opened) return fail(std::move(opened.error()));
  // Ownership of the descriptor passes to the reader, so it stays open as long as the handle
  // reading it.
  UniqueFd fd = std::move(*opened);
  ArchiveReader handle(archive_read_new());
  if (!handle) return fail(os_error_text(ENOMEM));
  archive_read_support_format_zip_seekable(handle.get());
  if (archive_read_open_fd(handle.get(), fd.get(), 64 * 1024) != ARCHIVE_OK)
    return fail(reading_error(handle.get()));
  return ZipReader(std::move(fd), std::move(handle));
}

Result<std::optional<ZipEntryInfo>> ZipReader::next() {
  Utf8Names names;
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(handle_.get(), &entry);
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status < ARCHIVE_OK) return fail(reading_error(handle_.get()));
  ZipEntryInfo info;
  info.name = entry_name(entry);
  // The size is left empty when the header does not give it or gives a negative value.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
    info.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  info.regular_file = archive_entry_filetype(entry) == AE_IFREG;
  info.encrypted = archive_entry_is_encrypted(entry) != 0;
  return info;
}

Result<std::optional<std::string>> ZipReader::read(std::uint64_t limit) {
  std::string content;
  auto whole = read_chunks(limit, [&](std::string_view piece) -> Status {
    content.append(piece);
    return {};
  });
  if (!whole) return fail(std::move(whole.error()));
  // The entry went over the limit, so the content read so far is dropped.
  if (!*whole) return std::optional<std::string>();
  return content;
}

Result<bool> ZipReader::read_chunks(std::uint64_t limit, const std::function<Status(std::string_view)>& chunk) {
  Utf8Names names;
  // Each piece is at most 64 KiB and is reused between reads, so a view passed to `chunk` is only
  // valid during that call.
  std::vector<char> buffer(64 * 1024);
  std::uint64_t read = 0;
  while (true) {
    la_ssize_t n = archive_read_data(handle_.get(), buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) return fail(reading_error(handle_.get()));
    // `read` never exceeds `limit`, so `limit - read` cannot wrap. A piece that would go over the
    // limit is not passed to `chunk`.
    if (static_cast<std::uint64_t>(n) > limit - read) return false;
    read += static_cast<std::uint64_t>(n);
    if (auto passed = chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !passed)
      return fail(std::move(passed.error()));
  }
}

}  // namespace lumavrik::platform
