#include "platform/zip_archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/file_descriptor.hpp"
#include "support/temp_folders.hpp"
#include "support/zip_builder.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using testing::ZipBuilder;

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
  write_file(target / "Emu-1.0" / "emu", "old");
  write_file(target / "kept.txt", "from an older release");
  auto zip = ZipBuilder()
                 .folder("Emu-1.0/")
                 .file("Emu-1.0/emu", "#!/bin/sh\n", 0755)
                 .file("Emu-1.0/data/font.bin", "font")
                 .file("readme.md", "hello")
                 .bytes();

  auto written = extract_zip(zip, target);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (std::vector<fs::path>{target / "Emu-1.0/emu", target / "Emu-1.0/data/font.bin",
                                             target / "readme.md"}));
  EXPECT_EQ(read_file(target / "Emu-1.0" / "emu"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(target / "Emu-1.0" / "data" / "font.bin"), "font");
  EXPECT_EQ(read_file(target / "kept.txt"), "from an older release");
}

TEST(ExtractZip, BackslashesInNamesAreFolderSeparators) {
  TempFolder temp;
  auto zip = ZipBuilder().file("Emu\\bin\\emu.exe", "x").bytes();
  auto written = extract_zip(zip, temp.path());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "Emu" / "bin" / "emu.exe"), "x");
}

TEST(ExtractZip, NamesThatWouldLeaveTheFolderFailTheWholeExtractionBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    ZipBuilder zip;
  };
  const Case cases[] = {
      {"parent step", ZipBuilder().file("ok.txt", "ok").file("../evil.txt", "evil")},
      {"parent step inside a path", ZipBuilder().file("ok.txt", "ok").file("a/../../evil.txt", "evil")},
      {"parent step with backslashes", ZipBuilder().file("ok.txt", "ok").file("..\\evil.txt", "evil")},
      {"absolute name", ZipBuilder().file("ok.txt", "ok").file("/tmp/lumavrik-evil.txt", "evil")},
      {"absolute name with backslashes",
       ZipBuilder().file("ok.txt", "ok").file("\\tmp\\lumavrik-evil.txt", "evil")},
      {"link to an absolute target", ZipBuilder().file("ok.txt", "ok").symlink("out", "/tmp")},
      {"link climbing out", ZipBuilder().file("ok.txt", "ok").symlink("sub/out", "../..")},
      {"file through an escaping link",
       ZipBuilder().file("ok.txt", "ok").symlink("out", "..").file("out/evil.txt", "evil")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder temp;
    auto target = temp / "engine";
    fs::create_directories(target);
    auto written = extract_zip(c.zip.bytes(), target);
    EXPECT_FALSE(written);
    EXPECT_EQ(tree(temp.path()), std::vector<std::string>{"engine"});
    EXPECT_FALSE(fs::exists("/tmp/lumavrik-evil.txt"));
  }
}

TEST(ExtractZip, LinksInsideTheFolderAreKept) {
  TempFolder temp;
  auto zip = ZipBuilder().file("lib/libemu.so.1", "lib").symlink("lib/libemu.so", "libemu.so.1").bytes();
  auto written = extract_zip(zip, temp.path());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::read_symlink(temp / "lib" / "libemu.so"), "libemu.so.1");
  EXPECT_EQ(written->size(), 1u);
}

TEST(ExtractZip, ALinkAlreadyInTheFolderIsReplacedNotWrittenThrough) {
  TempFolder temp;
  auto outside = temp / "outside";
  write_file(outside / "emu", "outside");
  auto target = temp / "engine";
  fs::create_directories(target);
  fs::create_symlink(outside / "emu", target / "emu");
  fs::create_symlink(outside, target / "bin");

  auto zip = ZipBuilder().file("emu", "new").file("bin/tool", "tool").bytes();
  auto written = extract_zip(zip, target);
  ASSERT_TRUE(written) << written.error();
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
  auto written = extract_zip(ZipBuilder().file("a/emu", "x").bytes(), temp / "linked");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp / "real" / "a" / "emu"), "x");
}

TEST(ExtractZip, BytesThatAreNoZipFailWithTheReadersText) {
  TempFolder temp;
  auto written = extract_zip("this is not an archive", temp.path());
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
}

TEST(ZipWriterAndReader, EntriesComeBackInOrderWithTheirNamesAndContents) {
  TempFolder temp;
  auto file = temp / "backup.zip";
  {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    auto writer = ZipWriter::to_descriptor(fd.get());
    ASSERT_TRUE(writer) << writer.error();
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
  auto end = reader->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(ZipReader, AMissingFileFailsToOpen) {
  TempFolder temp;
  EXPECT_FALSE(ZipReader::open(temp / "none.zip"));
}

}  // namespace
}  // namespace lumavrik::platform
