#include "platform/loadable_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/process.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;

// The small module the build makes beside the tests.
std::string fixture_bytes() {
  auto bytes = read_whole_file(LUMAVRIK_MODULE_FIXTURE);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
  return bytes ? *bytes : std::string();
}

std::span<const unsigned char> as_bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST(LoadedModule, AModuleLoadsFromMemoryAndOnlyItsOwnSymbolsAreFound) {
  const auto bytes = fixture_bytes();
  auto module = LoadedModule::load(as_bytes(bytes), "lumavrik-test-module");
  ASSERT_TRUE(module) << module.error();
  auto answer = module->symbol("lumavrik_fixture_answer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(reinterpret_cast<int (*)()>(*answer)(), 42);

  auto absent = module->symbol("lumavrik_fixture_absent");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("symbole lumavrik_fixture_absent : ")) << absent.error();
}

// What a debugger, a profiler or a sanitizer's symbolizer does with a module: take the name the
// loader knows it by and open that file, from a process of its own, at any time later.
TEST(LoadedModule, AnotherProcessReadsTheModuleByTheNameTheLoaderKnowsItBy) {
  const auto bytes = fixture_bytes();
  auto module = LoadedModule::load(as_bytes(bytes), "lumavrik-test-module");
  ASSERT_TRUE(module) << module.error();
  auto answer = module->symbol("lumavrik_fixture_answer");
  ASSERT_TRUE(answer);
  Dl_info info{};
  ASSERT_NE(::dladdr(*answer, &info), 0);
  const std::string name = info.dli_fname;

  // Files opened since take the lowest free numbers.
  std::vector<UniqueFd> later;
  for (int i = 0; i < 4; ++i) later.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto read = run_captured({.argv = {"cat", name}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->outcome.success) << name << ": " << read->stderr_text;
  EXPECT_TRUE(read->stdout_text == bytes) << name << " holds " << read->stdout_text.size() << " bytes";
}

TEST(LoadedModule, BytesThatAreNoModuleAreRefusedAndLeaveNothingOpen) {
  const auto bytes = fixture_bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::string error_start;
  } cases[] = {
      {"nothing", "", "module lumavrik-test-module absent du programme"},
      {"text", "#!/bin/sh\necho not a module\n", "module lumavrik-test-module : "},
      {"the head of a module", bytes.substr(0, 64), "module lumavrik-test-module : "},
  };
  for (const auto& c : cases) {
    const auto before = open_descriptors();
    auto module = LoadedModule::load(as_bytes(c.bytes), "lumavrik-test-module");
    ASSERT_FALSE(module) << c.what;
    EXPECT_TRUE(module.error().starts_with(c.error_start)) << c.what << ": " << module.error();
    EXPECT_EQ(open_descriptors(), before) << c.what;
  }
}

// Where the GNU build-id note of an ELF file starts, found without reading its headers: name size 4,
// descriptor size 20 (SHA-1), type 3, "GNU". Then the id's hex.
constexpr std::string_view kBuildIdNoteHead{"\x04\0\0\0\x14\0\0\0\x03\0\0\0GNU\0", 16};

std::size_t build_id_note_at(const std::string& file) {
  auto at = file.find(kBuildIdNoteHead);
  EXPECT_NE(at, std::string::npos) << "the fixture module has no build-id";
  return at;
}

std::string hex_of(std::string_view bytes) {
  std::string hex;
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

TEST(ElfBuildId, TheIdOfTheModulesBuildIdNote) {
  const auto file = fixture_bytes();
  const auto at = build_id_note_at(file);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(elf_build_id(as_bytes(file)), hex_of(std::string_view(file).substr(at + 16, 20)));
}

TEST(ElfBuildId, BytesWithoutAWholeBuildIdGiveNone) {
  const auto file = fixture_bytes();
  const auto at = build_id_note_at(file);
  ASSERT_NE(at, std::string::npos);
  auto other_type = file;
  other_type[at + 8] = '\x04';
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not an ELF file", "#!/bin/sh\nexit 0\n"},
      {"the ELF header alone", file.substr(0, 64)},
      {"cut inside the build-id", file.substr(0, at + 26)},
      {"a note of another type", other_type},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-size copy: a read past the end is the sanitizer's to see.
    const std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(elf_build_id(exact), std::nullopt);
  }
}

}  // namespace
}  // namespace lumavrik::platform
