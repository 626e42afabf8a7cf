// The wiring of command_bindings.cpp where it is more than one call: the import, whose file is read
// off the main executor and merged on it.
#include "shell/command_bindings.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "shell/dispatcher.hpp"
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

class NoDialogs final : public Dialogs {
 public:
  Result<std::optional<std::string>> show(const DialogOptions&) override { return std::nullopt; }
};

struct Program {
  TaskRuntime runtime;
  NoDialogs dialogs;
  Application app{null_event_sink(), runtime, dialogs};
  CommandBodies bodies;
  CommandDispatcher dispatcher{app, bodies};

  Program() { register_all_commands(bodies); }
  ~Program() { runtime.shutdown(); }

  std::future<CommandReply> send(std::string name, json args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    dispatcher.dispatch(std::move(name), std::move(args),
                        [promise](CommandReply reply) { promise->set_value(std::move(reply)); }, {});
    return future;
  }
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

}  // namespace
}  // namespace lumavrik::shell
