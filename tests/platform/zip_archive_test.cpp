/*
 * Tests the zip layer. extract_zip and extract_zip_file unpack archive bytes built by ZipBuilder
 * into a folder that must already exist, under a total size limit, and return the regular files
 * they wrote in archive order. ZipWriter and ZipReader write entries and then stream them back one
 * by one. The extraction tests check that names and links leading out of the folder fail the whole
 * run before any file is written, and that links already on disk are replaced rather than
 * followed. Some tests edit archive bytes at fixed ZIP header offsets, either to make headers
 * announce false sizes or to check the stored dates and modes.
 */
#include "platform/zip_archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"
#include "support/zip_builder.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;
using testing::ZipBuilder;

// The largest 64-bit value, so the total unpacked size can never reach the limit.
constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(fs::relative(entry.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ExtractZip, UnpacksFoldersAndFilesAndAnswersTheFilesWrittenInArchiveOrder) {
  TempFolder temp;
  auto target = temp / "engine";
  fs::create_directories(target);
  // Existing files stay in place: emu is overwritten by the archive's copy, and kept.txt is not in
  // the archive so it must survive. Extraction therefore does not empty the folder first.
  write_file(target / "Emu-1.0" / "emu", "old");
  write_file(target / "kept.txt", "from an older release");
  auto zip = ZipBuilder()
                 .folder("Emu-1.0/")
                 .file("Emu-1.0/emu", "#!/bin/sh\n", 0755)
                 .file("Emu-1.0/data/font.bin", "font")
                 .file("readme.md", "hello")
                 .bytes();

  auto written = extract_zip(zip, target, kNoLimit);
  ASSERT_TRUE(written) << written.error();
  // Only regular files are returned. The "Emu-1.0/" folder entry and the implied data folder are
  // absent, and the order follows the archive, not the alphabet.
  EXPECT_EQ(*written, (std::vector<fs::path>{target / "Emu-1.0/emu", target / "Emu-1.0/data/font.bin",
                                             target / "readme.md"}));
  EXPECT_EQ(read_file(target / "Emu-1.0" / "emu"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(target / "Emu-1.0" / "data" / "font.bin"), "font");
  EXPECT_EQ(read_file(target / "kept.txt"), "from an older release");
}

TEST(ExtractZip, AnArchiveOnDiskIsUnpackedUnderTheSameRules) {
  TempFolder temp;
  auto good =
      write_file(temp / "good.zip", ZipBuilder().file("Emu/emu", "x", 0755).file("a.txt", "a").bytes());
  auto written = extract_zip_file(good, temp / "out", kNoLimit);
  ASSERT_FALSE(written);  // the folder must exist beforehand
  fs::create_directories(temp / "out");
  written = extract_zip_file(good, temp / "out", kNoLimit);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (std::vector<fs::path>{temp / "out" / "Emu/emu", temp / "out" / "a.txt"}));
  EXPECT_EQ(read_file(temp / "out" / "Emu" / "emu"), "x");

  // Names that climb out and the size limit hold as for an archive in memory.
  auto climbing = write_file(temp / "climbing.zip", ZipBuilder().file("../escaped", "x").bytes());
  auto refused = extract_zip_file(climbing, temp / "out", kNoLimit);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(temp / "escaped"));
  auto large = write_file(temp / "large.zip", ZipBuilder().file("a.bin", std::string(2000, 'a')).bytes());
  // One 2000-byte entry against a 1000-byte limit is refused from disk just as from memory.
  EXPECT_FALSE(extract_zip_file(large, temp / "out", 1000));
  EXPECT_FALSE(extract_zip_file(temp / "missing.zip", temp / "out", kNoLimit));
}

TEST(ExtractZip, BackslashesInNamesAreFolderSeparators) {
  TempFolder temp;
  // Each backslash becomes a folder step, so this name lands at Emu/bin/emu.exe.
  auto zip = ZipBuilder().file("Emu\\bin\\emu.exe", "x").bytes();
  auto written = extract_zip(zip, temp.path(), kNoLimit);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "Emu" / "bin" / "emu.exe"), "x");
}

TEST(ExtractZip, NamesThatWouldLeaveTheFolderFailTheWholeExtractionBeforeAnythingIsWritten) {
  // Each expected error is one of these prefixes plus the offending name or link target, with any
  // backslashes already turned into '/'.
  const std::string out_of_folder = "Chemin qui sort du dossier dans l'archive : ";
  const std::string absolute = "Chemin absolu dans l'archive : ";
  const std::string escaping_link = "Lien qui sort du dossier dans l'archive : ";
  struct Case {
    const char* label;
    ZipBuilder zip;
    std::string message;
  };
  // Every case puts a harmless ok.txt first, so a refusal that came only after writing it would
  // show up in tree(). In the last case the error names the link's target "..", so the link is
  // refused before the file behind it is reached.
  const Case cases[] = {
      {"parent step", ZipBuilder().file("ok.txt", "ok").file("../evil.txt", "evil"),
       out_of_folder + "../evil.txt"},
      {"parent step inside a path", ZipBuilder().file("ok.txt", "ok").file("a/../../evil.txt", "evil"),
       out_of_folder + "a/../../evil.txt"},
      {"parent step with backslashes", ZipBuilder().file("ok.txt", "ok").file("..\\evil.txt", "evil"),
       out_of_folder + "../evil.txt"},
      {"absolute name", ZipBuilder().file("ok.txt", "ok").file("/tmp/lumavrik-evil.txt", "evil"),
       absolute + "/tmp/lumavrik-evil.txt"},
      {"absolute name with backslashes",
       ZipBuilder().file("ok.txt", "ok").file("\\tmp\\lumavrik-evil.txt", "evil"),
       absolute + "/tmp/lumavrik-evil.txt"},
      {"link to an absolute target", ZipBuilder().file("ok.txt", "ok").symlink("out", "/tmp"),
       escaping_link + "/tmp"},
      {"link climbing out", ZipBuilder().file("ok.txt", "ok").symlink("sub/out", "../.."),
       escaping_link + "../.."},
      {"file through an escaping link",
       ZipBuilder().file("ok.txt", "ok").symlink("out", "..").file("out/evil.txt", "evil"),
       escaping_link + ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder temp;
    auto target = temp / "engine";
    fs::create_directories(target);
    auto written = extract_zip(c.zip.bytes(), target, kNoLimit);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.message);
    // Only the empty engine folder remains, not even ok.txt, so every name and link is checked
    // before anything is extracted.
    EXPECT_EQ(tree(temp.path()), std::vector<std::string>{"engine"});
    // Absolute names are also checked for not landing at their literal location.
    EXPECT_FALSE(fs::exists("/tmp/lumavrik-evil.txt"));
  }
}

TEST(ExtractZip, LinksInsideTheFolderAreKept) {
  TempFolder temp;
  auto zip = ZipBuilder().file("lib/libemu.so.1", "lib").symlink("lib/libemu.so", "libemu.so.1").bytes();
  auto written = extract_zip(zip, temp.path(), kNoLimit);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::read_symlink(temp / "lib" / "libemu.so"), "libemu.so.1");
  // The returned list counts only regular files, so the link is in the folder but not in the list.
  EXPECT_EQ(written->size(), 1u);
}

TEST(ExtractZip, ALinkAlreadyInTheFolderIsReplacedNotWrittenThrough) {
  TempFolder temp;
  auto outside = temp / "outside";
  write_file(outside / "emu", "outside");
  auto target = temp / "engine";
  fs::create_directories(target);
  // One link stands in for a file and one for a folder, and both point outside the target.
  fs::create_symlink(outside / "emu", target / "emu");
  fs::create_symlink(outside, target / "bin");

  auto zip = ZipBuilder().file("emu", "new").file("bin/tool", "tool").bytes();
  auto written = extract_zip(zip, target, kNoLimit);
  ASSERT_TRUE(written) << written.error();
  // Both links are replaced: emu becomes a regular file and bin a real folder, while outside keeps
  // its old content and gains no tool.
  EXPECT_FALSE(fs::is_symlink(target / "emu"));
  EXPECT_EQ(read_file(target / "emu"), "new");
  EXPECT_FALSE(fs::is_symlink(target / "bin"));
  EXPECT_EQ(read_file(target / "bin" / "tool"), "tool");
  EXPECT_EQ(read_file(outside / "emu"), "outside");
  EXPECT_FALSE(fs::exists(outside / "tool"));
}

TEST(ExtractZip, AFolderReachedThroughALinkStillWorks) {
  TempFolder temp;
  fs::create_directories(temp / "real");
  fs::create_symlink(temp / "real", temp / "linked");
  // The target itself may be reached through a link. Only links found inside the target are
  // replaced.
  auto written = extract_zip(ZipBuilder().file("a/emu", "x").bytes(), temp / "linked", kNoLimit);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "real" / "a" / "emu"), "x");
}

// libarchive's own texts are English and name its internals: the user reads the program's words.
TEST(ExtractZip, ADamagedArchiveSaysSoInTheProgramsWords) {
  // Headers that announce 1,000 bytes of an entry that holds more. The reader sees it at the end of a
  // short entry; a long one's first block already goes past the end the writer was told.
  auto announcing_1000 = [](std::string zip) {
    // Holds 1000 as four little-endian bytes. In the ZIP layout, offset 22 of the local header is
    // its uncompressed-size field.
    const std::string thousand("\xe8\x03\x00\x00", 4);
    zip.replace(22, 4, thousand);  // the local header's
    for (const char* signature : {"PK\x01\x02", "PK\x07\x08"}) {
      auto at = zip.find(signature);
      // A third byte of '\x01' means a central directory record, whose size field is at 24.
      // Otherwise the record is a data descriptor, whose size field is at 12.
      if (at != std::string::npos) zip.replace(at + (signature[2] == '\x01' ? 24 : 12), 4, thousand);
    }
    return zip;
  };
  auto whole = ZipBuilder().file("a.bin", std::string(5000, 'a')).bytes();
  // The cases are not a zip at all, the first half of an archive, a short entry and a long entry.
  // Only the long one is caught while its data is still being written, so only it gets the more
  // specific message.
  const std::pair<std::string, std::string> cases[] = {
      {"this is not an archive", "Archive zip illisible ou endommagée"},
      {whole.substr(0, whole.size() / 2), "Archive zip illisible ou endommagée"},
      {announcing_1000(whole), "Archive zip illisible ou endommagée"},
      {announcing_1000(ZipBuilder().file("zeros.bin", std::string(1 << 20, '\0')).bytes()),
       "Archive zip endommagée : une entrée est plus longue qu'annoncé"},
  };
  for (const auto& [bytes, message] : cases) {
    TempFolder temp;
    auto written = extract_zip(bytes, temp.path(), kNoLimit);
    ASSERT_FALSE(written) << message;
    EXPECT_EQ(written.error(), message);
  }
}

TEST(ZipWriterAndReader, EntriesComeBackInOrderWithTheirNamesAndContents) {
  TempFolder temp;
  auto file = temp / "backup.zip";
  {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    auto writer = ZipWriter::to_descriptor(fd.get());
    ASSERT_TRUE(writer) << writer.error();
    // A 100000-byte entry with a non-ASCII name, and a timestamp in seconds since the epoch.
    ASSERT_TRUE(writer->add("files/0/Pokémon Noire.sav", std::string(100000, 'p'), 1700000000));
    ASSERT_TRUE(writer->add("manifest.json", "[]", 1700000000));
    ASSERT_TRUE(writer->finish());
  }
  auto reader = ZipReader::open(file);
  ASSERT_TRUE(reader) << reader.error();
  auto first = reader->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "files/0/Pokémon Noire.sav");
  EXPECT_TRUE((*first)->regular_file);
  EXPECT_FALSE((*first)->encrypted);
  // Past the limit the content is refused, not cut.
  auto limited = reader->read(99999);
  ASSERT_TRUE(limited);
  EXPECT_FALSE(*limited);
  auto second = reader->next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->name, "manifest.json");
  auto manifest = reader->read(2);
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_EQ(**manifest, "[]");
  // The end of the archive is a success with an empty optional, which keeps it apart from a read
  // error.
  auto end = reader->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(ExtractZip, MoreThanTheLimitInAllIsRefused) {
  // Both limits used below, 1000 and 4096 bytes, are under one MiB, so the figure shown in whole
  // MiB is 0.
  const std::string too_large = "Archive trop volumineuse une fois décompressée (plus de 0 Mio)";
  auto zip = ZipBuilder().file("a.bin", std::string(600, 'a')).file("b.bin", std::string(600, 'b')).bytes();
  {
    // Announced sizes: refused before anything is written.
    TempFolder temp;
    // 600 + 600 = 1200 bytes exceeds 1000 and is refused up front. The same archive passes with a
    // limit of exactly 1200, so the limit is inclusive.
    auto written = extract_zip(zip, temp.path(), 1000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), too_large);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(extract_zip(zip, temp.path(), 1200));
  }
  // Headers that understate a size: the bytes unpacked are counted all the same.
  auto lying = ZipBuilder().file("zeros.bin", std::string(1 << 20, '\0')).bytes();
  const std::string one("\x01\x00\x00\x00", 4);
  lying.replace(22, 4, one);  // the local header's
  for (const char* signature : {"PK\x01\x02", "PK\x07\x08"}) {
    auto at = lying.find(signature);
    // Both records must exist here, or the size edit would silently miss one header.
    ASSERT_NE(at, std::string::npos) << signature;
    lying.replace(at + (signature[2] == '\x01' ? 24 : 12), 4, one);  // the directory's, the descriptor's
  }
  TempFolder temp;
  auto written = extract_zip(lying, temp.path(), 4096);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), too_large);
}

// The four bytes at `offset`, little-endian.
std::uint32_t le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

TEST(ZipWriter, DatesAreWrittenInUtcAndNoPermissionBitsAreGiven) {
  // Far from UTC, so a local-time date field would read nine hours late.
  ScopedEnv zone("TZ", "Asia/Tokyo");
  ::tzset();
  TempFolder temp;
  auto file = temp / "backup.zip";
  {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    auto writer = ZipWriter::to_descriptor(fd.get());
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->add("files/0/a.sav", "a", 1700000000));
    ASSERT_TRUE(writer->add("manifest.json", "[]", 1700000000));
    ASSERT_TRUE(writer->finish());
  }
  ::unsetenv("TZ");
  ::tzset();
  const std::string bytes = read_file(file);
  // 1700000000 is 2023-11-14 22:13:20 UTC: date (43 << 9 | 11 << 5 | 14), time (22 << 11 | 13 << 5 | 10).
  const std::uint32_t expected = (0x576eu << 16) | 0xb1aau;
  EXPECT_EQ(le32(bytes, 10), expected) << std::hex << le32(bytes, 10);
  std::size_t records = 0;
  // In each central directory record, offset 12 holds the time and date, and offset 38 holds the
  // external attributes, whose high 16 bits carry a Unix mode that must have no permission bits.
  // Offset 42 points to the local header, whose own date is checked as well.
  for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    ++records;
    EXPECT_EQ(le32(bytes, at + 12), expected);
    EXPECT_EQ((le32(bytes, at + 38) >> 16) & 07777, 0u);
    auto local = le32(bytes, at + 42);
    EXPECT_EQ(le32(bytes, local + 10), expected);
  }
  // One central record per added entry, so the two entries give two records.
  EXPECT_EQ(records, 2u);
  auto reader = ZipReader::open(file);
  ASSERT_TRUE(reader) << reader.error();
  auto entry = reader->next();
  ASSERT_TRUE(entry && *entry);
  // With no mode bits stored, the reader still takes the entry as a regular file.
  EXPECT_TRUE((*entry)->regular_file);
}

TEST(ZipWriter, AFullDiskSaysSoInTheSystemsWords) {
  // Every write to /dev/full fails with ENOSPC, so the test needs no real full disk.
  UniqueFd fd(::open("/dev/full", O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  auto writer = ZipWriter::to_descriptor(fd.get());
  ASSERT_TRUE(writer) << writer.error();
  // A small entry stays in libarchive's buffer until the archive is finished, when the write fails.
  auto added = writer->add("files/0/game.sav", "save", 0);
  // A failed add is itself the outcome. Otherwise the failure is expected from finish, when the
  // buffer is flushed.
  Status outcome = added ? writer->finish() : added;
  ASSERT_FALSE(outcome);
  // The system's text for ENOSPC, followed by its errno in parentheses.
  EXPECT_EQ(outcome.error(), "No space left on device (os error 28)");
}

TEST(ZipReader, AMissingFileSaysSoInTheSystemsWords) {
  TempFolder temp;
  auto missing = ZipReader::open(temp / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ZipReader, AFileThatIsNoZipSaysSoInTheProgramsWords) {
  TempFolder temp;
  auto file = temp / "backup.zip";
  write_file(file, "this is not an archive");
  auto reader = ZipReader::open(file);
  // The failure may come from open or from the first next(). Folding both into one Result checks
  // the message either way.
  auto entry = reader ? reader->next() : Result<std::optional<ZipEntryInfo>>(fail(reader.error()));
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "Archive zip illisible ou endommagée");
}

TEST(ZipReader, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempFolder temp;
  auto fifo = temp / "backup-000000000001.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Were the open to wait for a writer, this one comes after a while, so the test fails, not hangs.
  std::atomic<bool> done = false;
  // The helper sleeps up to 100 × 100 ms, then opens the write end without blocking, which would
  // release an open() stuck waiting for a writer. done ends it early, and jthread joins it when
  // the test ends.
  std::jthread writer([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) UniqueFd unblock(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  });
  auto start = std::chrono::steady_clock::now();
  auto opened = ZipReader::open(fifo);
  done = true;
  // Finishing well under 5 seconds shows the open did not wait for the helper's write end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Ce chemin n'est pas un fichier");
}

}  // namespace
}  // namespace lumavrik::platform
