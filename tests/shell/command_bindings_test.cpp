// The wiring of command_bindings.cpp where it is more than one call: the import, whose file is read
// off the main executor and merged on it a batch at a time.
#include "shell/command_bindings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "support/dispatch_harness.hpp"
#include "support/gate.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;
using testing::Gate;
using testing::kPatience;
using testing::TempHome;
using testing::write_file;

// Every command the program binds.
struct Program : testing::DispatchHarness {
  Program() { register_all_commands(bodies); }
};

constexpr std::string_view kExport =
    R"([{"id":1,"path":"/jeux/Metroid.gba","system":"gba","title":"Metroid","metadata_checked":false}])";

TEST(CommandBindings, AnImportReadsItsFileBesideTheMainExecutorAndMergesInItsTurn) {
  TempHome home;
  Program program;
  Gate main_may_go_on;
  program.runtime.post_main([&] { EXPECT_TRUE(main_may_go_on.wait()); });

  // A file that cannot be decoded is refused while the main executor is still busy: the reading never
  // waited for it.
  auto broken = write_file(home.root() / "broken.json", "[{");
  auto refused = program.send("import_library", json{{"path", broken.string()}});
  ASSERT_EQ(refused.wait_for(kPatience), std::future_status::ready);
  auto refusal = refused.get();
  EXPECT_FALSE(refusal.ok);
  EXPECT_EQ(command_value_text(refusal.value),
            R"("Fichier d'export invalide : EOF while parsing an object at line 1 column 2")");

  // A good file's merge is a write: it waits for the main executor.
  auto good = write_file(home.root() / "export.json", kExport);
  auto merging = program.send("import_library", json{{"path", good.string()}});
  EXPECT_EQ(merging.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(library_fixture::query_text("SELECT COUNT(*) FROM games"), "0");

  main_may_go_on.open();
  ASSERT_EQ(merging.wait_for(kPatience), std::future_status::ready);
  auto merged = merging.get();
  EXPECT_TRUE(merged.ok) << command_value_text(merged.value);
  EXPECT_EQ(command_value_text(merged.value), "1");
  EXPECT_EQ(library_fixture::query_text("SELECT title FROM games"), "Metroid");
}

TEST(CommandBindings, TheMainExecutorRunsOtherJobsBetweenTheBatchesOfAnImport) {
  TempHome home;
  Program program;
  constexpr int kEntries = 3000;
  json entries = json::array();
  for (int i = 1; i <= kEntries; ++i)
    entries.push_back({{"id", i},
                       {"path", "/jeux/Jeu " + std::to_string(i) + ".gba"},
                       {"system", "gba"},
                       {"title", "Jeu " + std::to_string(i)},
                       {"metadata_checked", false}});
  auto file = write_file(home.root() / "export.json", entries.dump());
  auto merging = program.send("import_library", json{{"path", file.string()}});

  // A job that looks at the library from the main executor, and takes its turn again until some of
  // the import is there: the turn it then has came after one batch and before the next.
  std::promise<std::string> seen;
  std::function<void()> look = [&] {
    auto count = library_fixture::query_text("SELECT COUNT(*) FROM games");
    if (count == "0")
      program.runtime.post_main([&] { look(); });
    else
      seen.set_value(count);
  };
  program.runtime.post_main([&] { look(); });
  auto seen_count = seen.get_future();
  ASSERT_EQ(seen_count.wait_for(kPatience), std::future_status::ready);
  const int count = std::stoi(seen_count.get());
  EXPECT_GT(count, 0);
  EXPECT_LT(count, kEntries);

  ASSERT_EQ(merging.wait_for(kPatience), std::future_status::ready);
  auto merged = merging.get();
  EXPECT_TRUE(merged.ok) << command_value_text(merged.value);
  EXPECT_EQ(command_value_text(merged.value), std::to_string(kEntries));
  EXPECT_EQ(library_fixture::query_text("SELECT COUNT(*) FROM games"), std::to_string(kEntries));
}

}  // namespace
}  // namespace lumavrik::shell
