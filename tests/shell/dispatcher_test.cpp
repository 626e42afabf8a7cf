/*
 * Exercises the dispatcher through the shared DispatchHarness: each test binds bodies to command
 * names in h.bodies, then sends requests with h.call, which returns the reply, or h.send, which
 * returns a future of it. The tests cover how request parameters are decoded by kind and refused
 * with one message, and how each body return type is written as reply text. They also cover where
 * each command path runs and in what order, how requests whose asker has gone are dropped, the
 * count from count_reply, and registration checks. They check that every request is answered at
 * most once, even when a body throws or the runtime shuts down. Gates, promises and a rendezvous
 * hold bodies mid-run so that order and overlap can be observed.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/event_sink.hpp"
#include "support/dispatch_harness.hpp"
#include "support/gate.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;
using testing::Gate;
using testing::kPatience;
using testing::Rendezvous;

// A reply's value parsed back from the text the bridge would write.
json value_of(const CommandReply& reply) {
  // Parsing the written text back checks that it is valid JSON; a refusal's message comes back as
  // a JSON string.
  return json::parse(command_value_text(reply.value));
}

using Harness = testing::DispatchHarness;

// Answers every decoded request parameter under its key (null for no value), read through the
// typed accessors.
json echo(const Arguments& args) {
  // Starting from an empty object means a command whose parameters are all injected answers {}
  // rather than null, as library_stats does with a byte body.
  json out = json::object();
  // Keys are set in descriptor order, but the result is a plain json whose comparison ignores key
  // order, so only names and values are checked.
  for (const auto& param : args.command().params) {
    std::string key(param.key);
    switch (param.kind) {
      case ParamKind::Integer:
        out[key] = args.integer(key);
        break;
      case ParamKind::OptionalInteger:
        // An absent key and an explicit null both come back empty and are echoed as null, which is
        // how the cases show that no value was decoded.
        if (auto v = args.optional_integer(key))
          out[key] = *v;
        else
          out[key] = nullptr;
        break;
      case ParamKind::OptionalUnsigned:
        if (auto v = args.optional_unsigned(key))
          out[key] = *v;
        else
          out[key] = nullptr;
        break;
      case ParamKind::Boolean:
        out[key] = args.boolean(key);
        break;
      case ParamKind::Text:
        out[key] = args.text(key);
        break;
      case ParamKind::OptionalText:
        if (auto v = args.optional_text(key))
          out[key] = *v;
        else
          out[key] = nullptr;
        break;
      case ParamKind::TextList:
        out[key] = args.texts(key);
        break;
      case ParamKind::SettingsRecord:
        out[key] = args.settings(key);
        break;
      // The handle and state kinds carry nothing from the request and are left out of the echo.
      default:
        break;
    }
  }
  return out;
}

// Marks a case whose payload is the byte body {1, 2, 3} instead of parsed JSON.
const std::string kBytes = "<bytes>";

TEST(Dispatcher, DecodesArgumentsByKindAndRefusesWithTheArgumentMessage) {
  struct Case {
    std::string name;
    std::string payload;  // JSON text, or kBytes for a raw byte body
    bool ok;
    std::string expected;  // JSON text of the answer, or the error message
  } cases[] = {
      // Names match byte for byte.
      {"List_games", "{}", false, "Command List_games not found"},
      {"list_games ", "{}", false, "Command list_games  not found"},
      {"list_games", "{}", true,
       R"({"limit":null,"afterTitle":null,"afterId":null,"gameId":null,"fields":null,"order":null,)"
       R"("untilTitle":null,"untilId":null,"every":null})"},
      // Booleans are only true and false.
      {"set_favorite", R"({"gameId":1,"favorite":1})", false,
       "invalid args `favorite` for command `set_favorite`: invalid type: integer `1`, expected a boolean"},
      {"set_favorite", R"({"gameId":1,"favorite":true})", true, R"({"gameId":1,"favorite":true})"},
      // Integers: no string, fraction or exponent; the signed 64-bit range; negative ids pass.
      {"launch_game", R"({"gameId":"12"})", false,
       "invalid args `gameId` for command `launch_game`: invalid type: string \"12\", expected i64"},
      {"launch_game", R"({"gameId":12.0})", false,
       "invalid args `gameId` for command `launch_game`: invalid type: floating point `12.0`, expected i64"},
      {"launch_game", R"({"gameId":1e3})", false,
       "invalid args `gameId` for command `launch_game`: invalid type: floating point `1000.0`, expected "
       "i64"},
      {"launch_game", R"({"gameId":12})", true, R"({"gameId":12})"},
      {"launch_game", R"({"gameId":-5})", true, R"({"gameId":-5})"},
      {"launch_game", R"({"gameId":-9223372036854775808})", true, R"({"gameId":-9223372036854775808})"},
      {"launch_game", R"({"gameId":9223372036854775808})", false,
       "invalid args `gameId` for command `launch_game`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      // Keys match with their case; a payload that is not an object has no keys.
      {"launch_game", R"({"gameid":12})", false,
       "invalid args `gameId` for command `launch_game`: command launch_game missing required key gameId"},
      {"launch_game", "[12]", false,
       "invalid args `gameId` for command `launch_game`: command launch_game missing required key gameId"},
      // Unsigned: absent and null give no value, negatives are out of range.
      {"get_log", "{}", true, R"({"lines":null})"},
      {"get_log", R"({"lines":null})", true, R"({"lines":null})"},
      {"get_log", R"({"lines":-1})", false,
       "invalid args `lines` for command `get_log`: invalid value: integer `-1`, expected u64"},
      {"get_log", R"({"lines":18446744073709551615})", true, R"({"lines":18446744073709551615})"},
      {"reset_metadata", R"({"gameId":null})", true, R"({"gameId":null})"},
      {"playtime_by_day", R"({"days":"30"})", false,
       "invalid args `days` for command `playtime_by_day`: invalid type: string \"30\", expected i64"},
      // Only the first bad parameter, in the descriptor's order, is reported.
      {"set_rating", "{}", false,
       "invalid args `gameId` for command `set_rating`: command set_rating missing required key gameId"},
      {"set_rating", R"({"gameId":1,"rating":null})", false,
       "invalid args `rating` for command `set_rating`: invalid type: null, expected i64"},
      {"create_avd", R"({"deviceId":5})", false,
       "invalid args `name` for command `create_avd`: command create_avd missing required key name"},
      // Texts and lists of texts; unknown keys are ignored.
      {"set_notes", R"({"gameId":1})", true, R"({"gameId":1,"notes":null})"},
      {"set_notes", R"({"gameId":1,"notes":5})", false,
       "invalid args `notes` for command `set_notes`: invalid type: integer `5`, expected a string"},
      {"rename_game", R"({"gameId":1,"title":null})", false,
       "invalid args `title` for command `rename_game`: invalid type: null, expected a string"},
      {"set_tags", R"({"gameId":1,"tags":["a",3]})", false,
       "invalid args `tags` for command `set_tags`: invalid type: integer `3`, expected a string"},
      {"set_tags", R"({"gameId":1,"tags":"a"})", false,
       "invalid args `tags` for command `set_tags`: invalid type: string \"a\", expected a sequence"},
      {"set_tags", R"({"gameId":1,"tags":[],"extra":true})", true, R"({"gameId":1,"tags":[]})"},
      // The Settings record arrives as sent, an object or an array.
      {"save_settings", R"({"settings":{"language":"fr"}})", true, R"({"settings":{"language":"fr"}})"},
      {"save_settings", R"({"settings":null})", false,
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
      // A byte body is refused by any parameter read from the request, optional ones included,
      // and ignored by commands that read nothing from it.
      {"launch_game", kBytes, false,
       "invalid args `gameId` for command `launch_game`: command launch_game expected a value for key gameId "
       "but "
       "the IPC call used a bytes payload"},
      {"get_log", kBytes, false,
       "invalid args `lines` for command `get_log`: command get_log expected a value for key lines but the "
       "IPC "
       "call used a bytes payload"},
      {"library_stats", kBytes, true, "{}"},
      // Task paths decode the same way.
      {"check_engine_update", R"({"system":1})", false,
       "invalid args `system` for command `check_engine_update`: invalid type: integer `1`, expected a "
       "string"},
      {"create_avd", R"({"name":"a","package":"p","deviceId":"d"})", true,
       R"({"name":"a","package":"p","deviceId":"d"})"},
  };

  Harness h;
  // Atomic because task-path bodies run on other threads than this one.
  std::atomic<int> runs{0};
  // Every command in the table gets the echo body, so a not-found answer can only come from the
  // name lookup, never from a missing binding.
  for (const auto& command : command_table())
    h.bodies.bind(command.name, [&runs](const Arguments& args) {
      ++runs;
      return echo(args);
    });

  int successes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.payload);
    // A byte vector selects the byte-body form of CommandPayload; every other payload is parsed
    // from its text, so "[12]" arrives as an array that has no keys.
    CommandPayload payload = c.payload == kBytes ? CommandPayload(std::vector<std::uint8_t>{1, 2, 3})
                                                 : CommandPayload(json::parse(c.payload));
    auto reply = h.call(c.name, std::move(payload));
    EXPECT_EQ(reply.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(value_of(reply), json::parse(c.expected));
      ++successes;
    } else {
      // A refusal's value is its message as a JSON string, e.g. the missing-key text naming gameId
      // for the "[12]" payload.
      EXPECT_EQ(value_of(reply), json(c.expected));
    }
  }
  // A refused request never reaches its body.
  EXPECT_EQ(runs.load(), successes);
}

TEST(Dispatcher, BodiesAnswerNullForNothingAndTheirOwnErrorText) {
  Harness h;
  // Bodies of different shapes: Status{} and a void body taking Application answer null, fail
  // gives a refused reply carrying its text, a counted Result answers a number, an optional text
  // answers its text or null, and a map answers an object; list_games is left unbound and is
  // refused as unavailable.
  h.bodies.bind("clear_log", [](const Arguments&) { return Status{}; });
  h.bodies.bind("open_data_dir", [](Application&, const Arguments&) {});
  h.bodies.bind("delete_backup", [](const Arguments& args) -> Status {
    return fail("Sauvegarde introuvable : " + args.text("name"));
  });
  h.bodies.bind("unhide_all_games", [](const Arguments&) -> Result<std::size_t> { return 3; });
  h.bodies.bind("set_game_cover", [](const Arguments& args) { return args.optional_text("path"); });
  h.bodies.bind("pick_path", [](const Arguments&) -> Result<std::optional<std::string>> { return "/jeux"; });
  h.bodies.bind("engines_status", [](const Arguments&) { return std::map<std::string, bool>{{"ds", true}}; });

  struct Case {
    std::string name;
    json args;
    bool ok;
    json value;
  } cases[] = {
      {"clear_log", json::object(), true, nullptr},
      {"open_data_dir", json::object(), true, nullptr},
      {"delete_backup", {{"name", "a.zip"}}, false, "Sauvegarde introuvable : a.zip"},
      {"unhide_all_games", json::object(), true, 3},
      {"set_game_cover", {{"gameId", 1}}, true, nullptr},
      {"set_game_cover", {{"gameId", 1}, {"path", "/c.png"}}, true, "/c.png"},
      {"pick_path", {{"field", "ds"}}, true, "/jeux"},
      {"engines_status", json::object(), true, {{"ds", true}}},
      // Known but not wired yet.
      {"list_games", json::object(), false, "Commande indisponible : list_games"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto reply = h.call(c.name, c.args);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(value_of(reply), c.value);
    EXPECT_EQ(value_of(reply).is_null(), c.value.is_null());  // null, never an empty object
  }
}

TEST(Dispatcher, RecordsKeepTheirOwnKeyOrderAndWrittenTextPassesUnchanged) {
  Harness h;
  // ordered_json keeps insertion order, nested objects included, so the written record reads zeta,
  // alpha, mid and then b before a.
  h.bodies.bind("library_stats", [](const Arguments&) {
    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = {{"b", 1}, {"a", 2}};
    record["mid"] = nullptr;
    return Result<nlohmann::ordered_json>(record);
  });
  h.bodies.bind("list_games",
                [](const Arguments&) { return Result<JsonText>(JsonText(R"([ {"b":1, "a":2} ])")); });
  auto record = h.call("library_stats", json::object());
  ASSERT_TRUE(record.ok);
  EXPECT_EQ(command_value_text(record.value), R"({"zeta":1,"alpha":{"b":1,"a":2},"mid":null})");
  auto list = h.call("list_games", json::object());
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(command_value_text(list.value), R"([ {"b":1, "a":2} ])");
}

TEST(Dispatcher, RequestsWhoseAskerHasGoneBeforeTheyStartAreDroppedUnrun) {
  Harness h;
  Gate main_may_go_on;
  std::atomic<int> runs{0};
  // clear_log holds the main executor until the gate opens, so everything sent after it queues
  // behind it.
  h.bodies.bind("clear_log", [&](const Arguments&) { EXPECT_TRUE(main_may_go_on.wait()); });
  for (const char* name : {"get_log", "check_app_update", "secrets_status"})  // main, task, blocking step
    h.bodies.bind(name, [&](const Arguments&) { ++runs; });
  // list_systems is sent with no predicate and serves as a marker that runs after the dropped
  // requests.
  h.bodies.bind("list_systems", [](const Arguments&) {});

  auto busy = h.send("clear_log", json::object());
  // One flag is shared by every wanted predicate; once it is true, every request sent with that
  // predicate counts as no longer wanted.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto wanted = [gone] { return !gone->load(); };
  std::vector<std::future<CommandReply>> dropped;
  // Twenty main-executor requests queue behind clear_log while they are still wanted.
  for (int i = 0; i < 20; ++i) dropped.push_back(h.send("get_log", json::object(), wanted));
  // The asker goes while everything it sent waits behind the busy main executor.
  gone->store(true);
  // These two are sent after the asker has gone, one on each task path, so the check also applies
  // before a task starts.
  dropped.push_back(h.send("check_app_update", json::object(), wanted));
  dropped.push_back(h.send("secrets_status", json::object(), wanted));
  main_may_go_on.open();

  ASSERT_EQ(busy.wait_for(kPatience), std::future_status::ready);
  // Work sent after them by someone still waiting runs, and theirs has been passed over by then.
  EXPECT_TRUE(h.call("list_systems", json::object()).ok);
  // The runtime is shut down before runs is read, so the count is taken once it has stopped.
  h.runtime.shutdown();
  EXPECT_EQ(runs.load(), 0);
  for (auto& reply : dropped) {
    // A zero wait must find each future ready: its request was released, not left queued.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(reply.get(), std::future_error);  // never answered: its promise went unset
  }
}

TEST(Dispatcher, ARepliesCountIsTheCommandsOwnAndAnythingThatCannotTellCountsPastTheMost) {
  Harness h;
  // The count body receives most, here 100, and its result becomes the count; any failure of the
  // body or of the request falls back to most + 1.
  h.bodies.add_count("list_games", [](const Arguments& args, std::uint64_t most) -> Result<std::uint64_t> {
    if (args.optional_unsigned("limit") == 7u) return fail("library unreadable");
    if (args.optional_unsigned("limit") == 8u) throw std::runtime_error("boom");
    // With no limit this gives min(101, 3) = 3; a limit of 50 gives 50; a limit of 5000 is capped
    // at 101.
    return std::min<std::uint64_t>(most + 1, args.optional_unsigned("limit").value_or(3));
  });
  auto count = [&](std::string name, CommandPayload args) {
    auto promise = std::make_shared<std::promise<std::uint64_t>>();
    auto future = promise->get_future();
    h.dispatcher.count_reply(std::move(name), std::move(args), 100,
                             [promise](std::uint64_t listed) { promise->set_value(listed); });
    // The future waits for the callback, so each count is checked only after count_reply has
    // delivered it.
    EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
    return future.get();
  };
  EXPECT_EQ(count("list_games", json::object()), 3u);
  EXPECT_EQ(count("list_games", json{{"limit", 50}}), 50u);
  EXPECT_EQ(count("list_games", json{{"limit", 5000}}), 101u);
  // A failing body, a throwing one, an undecodable limit, a byte payload, a command without a
  // count body and an unknown name each answer 101, one past the most.
  EXPECT_EQ(count("list_games", json{{"limit", 7}}), 101u);
  EXPECT_EQ(count("list_games", json{{"limit", 8}}), 101u);
  EXPECT_EQ(count("list_games", json{{"limit", "many"}}), 101u);
  EXPECT_EQ(count("list_games", std::vector<std::uint8_t>{'{', '}'}), 101u);
  EXPECT_EQ(count("find_duplicates", json::object()), 101u);
  EXPECT_EQ(count("no_such_command", json::object()), 101u);
}

TEST(Dispatcher, WiringMistakesAreRefusedAtRegistration) {
  // Registration checks names against the command table: a name not in it, even one that differs
  // only in case, and a second binding for the same name both throw std::logic_error.
  CommandBodies bodies;
  EXPECT_THROW(bodies.bind("List_games", [](const Arguments&) {}), std::logic_error);
  bodies.bind("list_games", [](const Arguments&) {});
  EXPECT_THROW(bodies.bind("list_games", [](const Arguments&) {}), std::logic_error);
  // missing() lists the commands still unbound; only list_games has a body, since the refused
  // bindings added none.
  EXPECT_EQ(bodies.missing().size(), command_table().size() - 1);
}

TEST(Dispatcher, MainThreadCommandsNeverOverlapAndKeepArrivalOrder) {
  Harness h;
  Gate first_may_finish;
  std::mutex lock;
  std::vector<std::string> order;
  // inside counts the bodies running at once; going above one at any point marks an overlap.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto record = [&](const std::string& label, bool on_main) {
    if (++inside > 1) overlapped = true;
    EXPECT_TRUE(on_main);
    // Body 0 holds the main executor until the gate opens, so the other 23 requests are already
    // queued behind it when it finishes.
    if (label == "0") {
      EXPECT_TRUE(first_may_finish.wait());
    }
    {
      std::lock_guard guard(lock);
      order.push_back(label);
    }
    --inside;
  };
  h.bodies.bind("log_client_error", [&](Application& app, const Arguments& args) {
    record(args.text("message"), app.runtime().on_main_thread());
  });
  h.bodies.bind("open_url", [&](Application& app, const Arguments& args) {
    record(args.text("url"), app.runtime().on_main_thread());
  });

  std::vector<std::future<CommandReply>> replies;
  std::vector<std::string> expected;
  // Alternating two commands checks arrival order across different commands, not just within one.
  for (int i = 0; i < 24; ++i) {
    auto label = std::to_string(i);
    expected.push_back(label);
    if (i % 2 == 0)
      replies.push_back(h.send("log_client_error", json{{"message", label}}));
    else
      replies.push_back(h.send("open_url", json{{"url", label}}));
  }
  first_may_finish.open();
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(reply.get().ok);
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(order, expected);
}

TEST(Dispatcher, TaskCommandsFinishWhileAMainThreadCommandIsBlocked) {
  for (std::string task : {"check_app_update", "secrets_status"}) {  // task, and task with a blocking step
    SCOPED_TRACE(task);
    Harness h;
    Gate main_may_finish;
    h.bodies.bind("clear_log", [&](const Arguments&) { EXPECT_TRUE(main_may_finish.wait()); });
    // The body answers whether it ran off the main thread, so a true reply shows that the task
    // path did not use the main executor.
    h.bodies.bind(task, [](Application& app, const Arguments&) { return !app.runtime().on_main_thread(); });

    auto main_reply = h.send("clear_log", json::object());
    auto task_reply = h.call(task, json::object());
    EXPECT_TRUE(task_reply.ok);
    EXPECT_EQ(value_of(task_reply), true);  // not run on the main executor
    // A zero wait that times out shows clear_log was still held when the task answered.
    EXPECT_EQ(main_reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    main_may_finish.open();
    ASSERT_EQ(main_reply.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(main_reply.get().ok);
  }
}

// The whole-library commands, with arguments they accept.
const std::vector<std::pair<std::string, json>> kLibraryReads = {
    {"list_games", json::object()},
    {"library_stats", json::object()},
    {"find_duplicates", json::object()},
    {"export_library", json{{"path", "/tmp/bibliotheque.json"}}},
    {"export_csv", json{{"path", "/tmp/bibliotheque.csv"}}},
};

TEST(Dispatcher, SmallCommandsAnswerWhileAWholeLibraryReadIsHeld) {
  // Each whole-library read is tried in turn with a fresh harness.
  for (const auto& [read, args] : kLibraryReads) {
    SCOPED_TRACE(read);
    Harness h;
    Gate read_may_finish;
    std::promise<bool> read_started;
    // The read reports which thread it started on, then holds until it is released.
    h.bodies.bind(read, [&](Application& app, const Arguments&) {
      read_started.set_value(app.runtime().on_main_thread());
      EXPECT_TRUE(read_may_finish.wait());
    });
    h.bodies.bind("get_settings", [](const Arguments&) { return json{{"language", "fr"}}; });
    h.bodies.bind("set_favorite",
                  [](Application& app, const Arguments&) { return app.runtime().on_main_thread(); });

    auto held = h.send(read, args);
    auto started = read_started.get_future();
    ASSERT_EQ(started.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(started.get());  // not on the main executor

    // Sent after the read and answered while it is still held, on the main executor.
    auto settings = h.call("get_settings", json::object());
    EXPECT_TRUE(settings.ok);
    auto favorite = h.call("set_favorite", json{{"gameId", 3}, {"favorite", true}});
    EXPECT_TRUE(favorite.ok);
    // set_favorite answers true only if it ran on the main executor, which the held read does not
    // occupy.
    EXPECT_EQ(value_of(favorite), true);
    // The read is still unanswered, so both small replies came while it was held.
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    read_may_finish.open();
    ASSERT_EQ(held.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(held.get().ok);
  }
}

TEST(Dispatcher, AWholeLibraryReadStartsOnlyOnceTheWritesSentBeforeItAreDone) {
  for (const auto& [read, args] : kLibraryReads) {
    SCOPED_TRACE(read);
    Harness h;
    Gate write_may_finish;
    std::atomic<bool> written{false};
    // The write holds the main executor until released and only then sets written.
    h.bodies.bind("set_favorite", [&](const Arguments&) {
      EXPECT_TRUE(write_may_finish.wait());
      written = true;
    });
    // The read answers what it sees of written at the moment it runs.
    h.bodies.bind(read, [&](const Arguments&) { return written.load(); });

    auto write = h.send("set_favorite", json{{"gameId", 3}, {"favorite", true}});
    auto reading = h.send(read, args);
    // The gate opens only after both are sent, so the read was queued while the write was still
    // running.
    write_may_finish.open();
    ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
    auto reply = reading.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(value_of(reply), true);  // the write was done when the read began
    ASSERT_EQ(write.wait_for(kPatience), std::future_status::ready);
  }
}

TEST(Dispatcher, TwoRunsOfOneTaskCommandOverlap) {
  for (std::string task : {"install_engine", "scan_library"}) {  // task, and task with a blocking step
    SCOPED_TRACE(task);
    Harness h;
    // A rendezvous for two: each run waits there for the other, so runs made one after the other
    // could not both get through; each is expected to answer true.
    Rendezvous both_running(2);
    h.bodies.bind(task, [&](const Arguments&) { return both_running.arrive_and_wait(); });
    // Both requests carry a system key; scan_library ignores it as an unknown key.
    auto first = h.send(task, json{{"system", "ds"}});
    auto second = h.send(task, json{{"system", "ds"}});
    for (auto* reply : {&first, &second}) {
      ASSERT_EQ(reply->wait_for(kPatience), std::future_status::ready);
      EXPECT_EQ(value_of(reply->get()), true);
    }
  }
}

TEST(Dispatcher, AThrowingBodyStillRepliesExactlyOnce) {
  struct Case {
    std::string command;
    bool standard_exception;
    std::string expected;
  } cases[] = {
      {"clear_log", true, "disque plein"},
      {"install_all_engines", true, "disque plein"},
      {"create_backup", true, "disque plein"},
      {"clear_log", false, "command clear_log failed"},
      {"create_backup", false, "command create_backup failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Counts every answer, not just the first, so a second reply would show as a count above one.
    std::atomic<int> replies{0};
    CommandReply last;
    {
      Harness h;
      h.bodies.bind(c.command, [&](const Arguments&) -> Status {
        // A standard exception's what() text becomes the refusal message, here "disque plein".
        if (c.standard_exception) throw std::runtime_error("disque plein");
        // A thrown value not derived from std::exception has no message, so the reply falls back
        // to "command <name> failed".
        throw 42;
      });
      std::promise<void> answered;
      h.dispatcher.dispatch(c.command, json::object(),
                            [&](CommandReply reply) {
                              // Only the first answer is kept and fulfils the promise; setting the
                              // promise twice would throw.
                              if (++replies == 1) {
                                last = std::move(reply);
                                answered.set_value();
                              }
                            },
                            {});
      ASSERT_EQ(answered.get_future().wait_for(kPatience), std::future_status::ready);
    }  // every thread joined: a second answer would have come by now
    EXPECT_EQ(replies.load(), 1);
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(value_of(last), json(c.expected));
  }
}

TEST(Dispatcher, ARequestDroppedAtShutdownIsAnsweredOnce) {
  Harness h;
  Gate running_may_finish;
  std::promise<void> running_started;
  h.bodies.bind("clear_log", [&](const Arguments&) {
    // Signals that clear_log has started, so the main executor is known to be busy before
    // list_games is sent.
    running_started.set_value();
    EXPECT_TRUE(running_may_finish.wait());
  });
  std::atomic<int> replies{0};
  auto running = h.send("clear_log", json::object());
  running_started.get_future().wait();
  std::promise<CommandReply> dropped;
  // list_games needs a main-executor turn first, so it waits behind the held clear_log.
  h.dispatcher.dispatch("list_games", json::object(),
                        [&](CommandReply reply) {
                          if (++replies == 1) dropped.set_value(std::move(reply));
                        },
                        {});

  // Shutdown is started on its own thread so that this thread can watch for it and then release
  // clear_log.
  std::thread stopper([&] { h.runtime.shutdown(); });
  // Shutdown has begun once the blocking pool refuses work.
  for (;;) {
    // Each probe posts an empty job; once the blocking pool refuses work, its future throws
    // std::future_error on get, which marks that shutdown has begun.
    auto probe = h.runtime.run_blocking([] {});
    try {
      probe.get();
    } catch (const std::future_error&) {
      break;
    }
    std::this_thread::yield();
  }
  // clear_log is released only after shutdown has begun, so list_games never gets its main turn
  // and is answered as cancelled instead.
  running_may_finish.open();
  stopper.join();

  EXPECT_TRUE(running.get().ok);
  auto reply = dropped.get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(value_of(reply), json("command list_games was cancelled"));
  // Only one answer arrived for the dropped request, counted across every call of the callback.
  EXPECT_EQ(replies.load(), 1);
}

}  // namespace
}  // namespace lumavrik::shell
