// Times whole-library commands of the real program, through its bridge as the page calls them, in
// one run beside a baseline; measures the program's memory around them and how long small commands
// wait while they run.
//
//   bridge_bench [--games N] [--rounds K] [--seed S] [--program PATH] [--dir PATH] [--only [=]TEXT]
//
// Three libraries, each served by a run of the program of its own: the main one (N games, 3 % of them
// duplicates), one with 10 % duplicates, and an empty one into which a whole export is restored. Each
// case is one row of a library's cases: a command (with arguments, and a set-up made before each call
// when it needs one), an optional baseline measured on the same files, and its goals. Every case
// reports its first call, the one a user waits for, beside the min/median/max of K more calls; the
// time of a call runs from the request's sending to its whole reply read. The exit status is 3 when a
// goal is missed.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_folder.hpp"
#include "common/running_program.hpp"
#include "game_rows.hpp"
#include "library/game.hpp"
#include "platform/file_descriptor.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumavrik::bench::BridgeClient;
using lumavrik::bench::RunningProgram;

struct Options {
  std::size_t games = 100'000;
  std::uint64_t seed = 1;
  int rounds = 5;
  fs::path program = LUMAVRIK_PROGRAM;
  fs::path dir;
  std::string only;  // run only the cases whose name holds this text, or is the text after '='; empty: all
};

// What every case may use: the files of this run.
struct Files {
  fs::path home;         // the program's private home
  fs::path database;     // its library.db
  fs::path export_file;  // the program's own export of the main library, written before its cases
};

struct Goal {
  std::optional<double> max_ratio;          // the median, to the baseline's median
  std::optional<double> max_cpu_ratio;      // the median processor time, to the baseline's median
  std::optional<double> max_seconds;        // the median
  std::optional<double> max_first_seconds;  // the first call, the one a user meets
  std::optional<double> max_peak_mib;       // the program's peak resident memory during the case, above its
                                            // resident memory before it
  std::optional<double> max_kept_mib;       // its resident memory after the case, above the same
};

struct BenchCase {
  std::string name;
  std::string command;
  // The arguments' JSON, made once the files exist.
  std::function<std::string(const Files&)> args = [](const Files&) { return std::string("{}"); };
  // Run untimed before each call (emptying the library, say); null: nothing.
  std::function<void(const Files&)> before_each;
  // A command the main page sends untimed before each call, its reply read whole; empty: none.
  std::string command_before;
  std::string command_before_args = "{}";
  // The same work done without the program, timed; null: no baseline.
  std::function<void(const Files&)> baseline;
  Goal goal;
  // Pages that each send the command at the same moment, each reading its own reply as it comes (as
  // many windows or tabs would); a call lasts until the last reply is read. 1: the main page alone.
  int pages = 1;
};

struct Library {
  std::string name;
  std::string folder;                // the program's home, below the run's folder
  std::optional<double> duplicates;  // nothing: an empty library
  std::vector<BenchCase> cases;
  // Whether to time small commands sent while each whole-library command runs.
  bool probe_small_commands = false;
};

// min, median, max of some seconds.
struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  // Of an even count, the mean of the two middle values: neither favours one side of a ratio.
  return {values.front(), (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2, values.back()};
}

std::string seconds_text(const Spread& s) {
  return fmt::format("{:.3f} / {:.3f} / {:.3f} s", s.min, s.median, s.max);
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double seconds_of(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Every verdict of the run, printed again at the end.
struct Verdicts {
  std::vector<std::string> lines;
  bool all_met = true;

  void add(const std::string& what, double value, double goal, const char* unit,
           bool lower_is_better = true) {
    const bool met = lower_is_better ? value <= goal : value >= goal;
    all_met &= met;
    lines.push_back(fmt::format("{:<58} {:9.3f} {:<3}  goal {} {:.3f}: {}", what, value, unit,
                                lower_is_better ? "<=" : ">=", goal, met ? "ok" : "MISSED"));
    std::printf("  %s\n", lines.back().c_str());
  }
};

// sqlite3's own JSON output of `columns` of the rows list_games answers, read whole from its pipe.
void sqlite_json_of_visible_games(const Files& files, std::string_view columns) {
  auto captured = lumavrik::platform::run_captured(
      {.argv = {
           "sqlite3", "-json", files.database.string(),
           fmt::format("SELECT {} FROM games WHERE hidden = 0 ORDER BY title COLLATE NOCASE", columns)}});
  if (!captured || !captured->outcome.success || captured->stdout_text.size() < 2)
    give_up(fmt::format("sqlite3 -json failed{}", captured ? "" : ": " + captured.error()));
}

// The columns of the list form: the record's but for the notes, summary, launch arguments, render
// resolution, metadata and title-lock flags (its cover's version is not in the database).
constexpr std::string_view kListColumns =
    "id, path, system, title, cover_path, favorite, play_count, play_time_secs, last_played, added_at, "
    "kind, game_id, size_bytes, missing, rating, tags, year, genres, developer";

// Processor time used by this process's children that have ended, in seconds.
double children_processor_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The first kImportEntries entries of the export, as a file of their own: importing them merges them
// back into the games they came from, as a user restoring an export does.
constexpr std::size_t kImportEntries = 20'000;

std::string part_of_export_args(const Files& files) {
  auto text = lumavrik::platform::read_whole_file(files.export_file);
  if (!text) give_up(fmt::format("{}: {}", files.export_file.string(), text.error()));
  auto exported = nlohmann::json::parse(*text);
  if (exported.size() > kImportEntries) exported.erase(exported.begin() + kImportEntries, exported.end());
  fs::path part = files.home / fmt::format("import-{}.json", exported.size());
  std::ofstream(part, std::ios::binary | std::ios::trunc) << exported.dump();
  return nlohmann::json{{"path", part.string()}}.dump();
}

std::string whole_export_args(const Files& files) {
  return nlohmann::json{{"path", files.export_file.string()}}.dump();
}

// Between two calls no connection of the program is open: the file can go.
void empty_the_library(const Files& files) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(files.database.string() + suffix, ignored);
}

std::string path_args(const Files& files, const char* name) {
  return nlohmann::json{{"path", (files.home / name).string()}}.dump();
}

std::vector<Library> libraries() {
  // The whole list costs no more than sqlite3 writing the same rows as JSON, in both forms.
  const BenchCase list_games{
      .name = "list_games",
      .command = "list_games",
      .baseline = [](const Files& f) { sqlite_json_of_visible_games(f, lumavrik::library::kGameColumns); },
      .goal = {.max_ratio = 1.0, .max_cpu_ratio = 1.0, .max_peak_mib = 100, .max_kept_mib = 8}};
  const BenchCase list_games_list_form{
      .name = "list_games (fields: list)",
      .command = "list_games",
      .args = [](const Files&) { return std::string(R"({"fields":"list"})"); },
      .baseline = [](const Files& f) { sqlite_json_of_visible_games(f, kListColumns); },
      .goal = {.max_ratio = 1.0, .max_cpu_ratio = 1.0, .max_peak_mib = 100, .max_kept_mib = 8}};
  // A row of the page's latest played or added games, read at start-up.
  const auto row_case = [](const char* name, const char* order) {
    return BenchCase{.name = fmt::format("list_games row ({})", name),
                     .command = "list_games",
                     .args =
                         [order](const Files&) {
                           return nlohmann::json{{"limit", 8}, {"fields", "list"}, {"order", order}}.dump();
                         },
                     .goal = {.max_seconds = 0.1}};
  };
  // Many whole lists asked at once: the program builds a few at a time, so its memory stays near
  // that of one list and a second page's small commands are not held up.
  const BenchCase list_games_at_once{.name = "list_games, 32 pages at once",
                                     .command = "list_games",
                                     .goal = {.max_peak_mib = 150},
                                     .pages = 32};
  // The same whole list asked by the keys of a piece: a limit past the library, the pieces after a
  // place before the first game or up to one past the last, the places of every game. Each is built
  // a few at a time like the plain whole list.
  const auto whole_by = [](const char* name, nlohmann::json args) {
    return BenchCase{.name = fmt::format("list_games {}, 32 pages at once", name),
                     .command = "list_games",
                     .args = [args](const Files&) { return args.dump(); },
                     .goal = {.max_peak_mib = 150},
                     .pages = 32};
  };
  const BenchCase export_library{.name = "export_library",
                                 .command = "export_library",
                                 .args = [](const Files& f) { return path_args(f, "again.json"); }};
  const BenchCase export_csv{.name = "export_csv", .command = "export_csv", .args = [](const Files& f) {
                               return path_args(f, "again.csv");
                             }};
  return {
      {.name = "3 % duplicates",
       .folder = "main",
       .duplicates = 0.03,
       .cases =
           {list_games,
            list_games_list_form,
            list_games_at_once,
            whole_by("limit 4294967295", {{"limit", 4294967295u}}),
            whole_by("after a place before the first", {{"afterTitle", ""}, {"afterId", 0}}),
            whole_by("until a place past the last", {{"untilTitle", "\U0010FFFF"}, {"untilId", INT64_MAX}}),
            whole_by("every 1", {{"every", 1}}),
            {.name = "library_stats", .command = "library_stats", .goal = {.max_seconds = 0.1}},
            row_case("last played", "last_played"),
            row_case("added", "added_at"),
            {.name = "find_duplicates (3 %)", .command = "find_duplicates", .goal = {.max_seconds = 0.1}},
            export_library,
            export_csv,
            {.name = "import_library (20,000 entries, merged)",
             .command = "import_library",
             .args = part_of_export_args,
             .goal = {.max_seconds = 2.0}}},
       .probe_small_commands = true},
      {.name = "10 % duplicates",
       .folder = "duplicates",
       .duplicates = 0.10,
       // Its first call is the program's first command; then as a user meets it after the page has
       // read the whole list.
       .cases = {{.name = "find_duplicates (10 %)",
                  .command = "find_duplicates",
                  .goal = {.max_seconds = 0.1, .max_first_seconds = 0.1}},
                 {.name = "find_duplicates (10 %) after list_games",
                  .command = "find_duplicates",
                  .command_before = "list_games",
                  .goal = {.max_seconds = 0.1, .max_first_seconds = 0.1}}}},
      {.name = "empty",
       .folder = "empty",
       .cases = {{.name = "import_library (whole export, empty library)",
                  .command = "import_library",
                  .args = whole_export_args,
                  .before_each = empty_the_library,
                  .goal = {.max_seconds = 2.0}}}},
  };
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) give_up(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--games")
      options.games = std::stoul(value());
    else if (arg == "--rounds")
      options.rounds = std::max(1, std::stoi(value()));
    else if (arg == "--seed")
      options.seed = std::stoull(value());
    else if (arg == "--program")
      options.program = value();
    else if (arg == "--dir")
      options.dir = value();
    else if (arg == "--only")
      options.only = value();
    else {
      std::fprintf(stderr,
                   "usage: bridge_bench [--games N] [--rounds K] [--seed S] [--program PATH] [--dir PATH] "
                   "[--only TEXT]\n");
      std::exit(2);
    }
  }
  return options;
}

// A reply that is no success ends the run: its figures would mean nothing.
nlohmann::json checked_value(const std::string& name, const std::string& reply) {
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("ok"))
    give_up(fmt::format("{} failed: {:.300}", name, reply));
  return parsed["ok"];
}

std::string size_text(const nlohmann::json& value, std::size_t bytes) {
  std::string text;
  if (value.is_array()) {
    text = fmt::format("{} items", value.size());
    std::size_t inner = 0;
    for (const auto& item : value)
      if (item.is_array()) inner += item.size();
    if (inner > 0) text += fmt::format(" holding {} games", inner);
  } else {
    text = value.dump();
  }
  return fmt::format("{}, reply {:.1f} MiB", text, mib(bytes));
}

// The pages of a case sent from several at once, made when first needed and kept for the library's
// run.
using Crowd = std::vector<std::unique_ptr<BridgeClient>>;

// One call of the case: its request from the main page, or from each page of the crowd at once. The
// reply given back is one of them; the others are checked by their head only, so that each page
// reads at the pace of the program.
std::string call_case(const BenchCase& bench, const std::string& args, RunningProgram& program,
                      BridgeClient& page, Crowd& crowd) {
  if (bench.pages == 1) return page.call(bench.command, args);
  while (crowd.size() < static_cast<std::size_t>(bench.pages))
    crowd.push_back(std::make_unique<BridgeClient>(program));
  std::vector<std::string> heads(bench.pages);
  std::string kept;
  std::vector<std::thread> readers;
  for (int n = 0; n < bench.pages; ++n)
    readers.emplace_back([&, n] {
      auto reply = crowd[n]->call(bench.command, args);
      heads[n] = reply.substr(0, 200);
      if (n == 0) kept = std::move(reply);
    });
  // The page waits meanwhile, and a page that reads nothing for the server's idle time is closed:
  // it answers now and then, as the page's own small commands would.
  std::mutex quiet_lock;
  std::condition_variable quiet;
  bool crowd_done = false;
  std::thread keeper([&] {
    std::unique_lock guard(quiet_lock);
    while (!quiet.wait_for(guard, std::chrono::seconds(20), [&] { return crowd_done; })) {
      guard.unlock();
      checked_value("get_settings", page.call("get_settings", "{}"));
      guard.lock();
    }
  });
  for (auto& reader : readers) reader.join();
  {
    std::lock_guard guard(quiet_lock);
    crowd_done = true;
  }
  quiet.notify_all();
  keeper.join();
  for (const auto& head : heads)
    if (head.find(R"(,"ok":)") == std::string::npos) checked_value(bench.name, head);
  return kept;
}

void run_case(const BenchCase& bench, RunningProgram& program, BridgeClient& page, Crowd& crowd,
              const Files& files, int rounds, Verdicts& verdicts) {
  std::printf("%s\n", bench.name.c_str());
  const auto args = bench.args(files);
  const std::uint64_t before = program.resident_bytes();
  program.reset_peak();

  std::vector<double> runs, baselines, runs_cpu, baselines_cpu;
  std::string reply;
  double last_cpu = 0;
  auto call = [&] {
    if (bench.before_each) bench.before_each(files);
    if (!bench.command_before.empty())
      checked_value(bench.command_before, page.call(bench.command_before, bench.command_before_args));
    const double cpu_before = program.processor_seconds();
    const double wall = seconds_of([&] { reply = call_case(bench, args, program, page, crowd); });
    last_cpu = program.processor_seconds() - cpu_before;
    return wall;
  };
  auto baseline = [&] {
    const double cpu_before = children_processor_seconds();
    const double wall = seconds_of([&] { bench.baseline(files); });
    last_cpu = children_processor_seconds() - cpu_before;
    return wall;
  };
  // The first call, as a user meets it: the file's pages and the program's memory not yet warm.
  const double first_baseline = bench.baseline ? baseline() : 0;
  const double first = call();
  const double first_cpu = last_cpu;
  std::printf("  answer: %s\n", size_text(checked_value(bench.name, reply), reply.size()).c_str());
  for (int round = 0; round < rounds; ++round) {
    if (bench.baseline) {
      baselines.push_back(baseline());
      baselines_cpu.push_back(last_cpu);
    }
    runs.push_back(call());
    runs_cpu.push_back(last_cpu);
    checked_value(bench.name, reply);
  }
  const double peak = mib(program.peak_resident_bytes()) - mib(before);
  const double kept = mib(program.resident_bytes()) - mib(before);

  const Spread program_spread = spread_of(runs);
  std::printf("  program:  first %.3f s; min / median / max %s over %d calls\n", first,
              seconds_text(program_spread).c_str(), rounds);
  std::printf("  program's processor time: first %.3f s; min / median / max %s\n", first_cpu,
              seconds_text(spread_of(runs_cpu)).c_str());
  Spread baseline_spread;
  if (bench.baseline) {
    baseline_spread = spread_of(baselines);
    std::printf("  baseline: first %.3f s; min / median / max %s\n", first_baseline,
                seconds_text(baseline_spread).c_str());
    std::printf("  baseline's processor time: min / median / max %s\n",
                seconds_text(spread_of(baselines_cpu)).c_str());
  }
  std::printf("  resident memory: %.1f MiB before, peak %+.1f MiB, after %+.1f MiB\n", mib(before), peak,
              kept);
  if (bench.goal.max_ratio)
    verdicts.add(bench.name + ": median / baseline median", program_spread.median / baseline_spread.median,
                 *bench.goal.max_ratio, "");
  if (bench.goal.max_cpu_ratio)
    verdicts.add(bench.name + ": processor time median / baseline's",
                 spread_of(runs_cpu).median / spread_of(baselines_cpu).median, *bench.goal.max_cpu_ratio, "");
  if (bench.goal.max_seconds) {
    verdicts.add(bench.name + ": median", program_spread.median, *bench.goal.max_seconds, "s");
    std::printf("  (first call %.3f s)\n", first);
  }
  if (bench.goal.max_first_seconds)
    verdicts.add(bench.name + ": first call", first, *bench.goal.max_first_seconds, "s");
  if (bench.goal.max_peak_mib)
    verdicts.add(bench.name + ": peak above before", peak, *bench.goal.max_peak_mib, "MiB");
  if (bench.goal.max_kept_mib)
    verdicts.add(bench.name + ": kept after", kept, *bench.goal.max_kept_mib, "MiB");
}

// Small commands sent one after another, a few milliseconds apart, for as long as a whole-library
// command runs on another page's connection: how long each waited for its answer.
constexpr double kSmallCommandGoal = 0.05;

void probe_small_commands(const Library& library, RunningProgram& program, BridgeClient& page, Crowd& crowd,
                          const Files& files, int rounds, Verdicts& verdicts) {
  BridgeClient other(program);
  std::printf("small commands (get_settings, set_favorite) sent while each whole-library command runs\n");
  // The same small commands with nothing else running: what this machine gives them anyway.
  {
    std::vector<double> alone;
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (int n = 0; Clock::now() < until; ++n) {
      const std::string small = n % 2 == 0 ? "get_settings" : "set_favorite";
      const std::string small_args =
          n % 2 == 0 ? "{}" : fmt::format(R"({{"gameId":{},"favorite":{}}})", 1 + n % 997, n % 4 == 1);
      alone.push_back(seconds_of([&] { checked_value(small, other.call(small, small_args)); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("  %-42s %zu small commands: min / median / max %s\n", "(nothing else running)", alone.size(),
                seconds_text(spread_of(alone)).c_str());
  }
  for (const auto& bench : library.cases) {
    const auto args = bench.args(files);
    std::vector<double> waits, settings_waits, favorite_waits;
    std::vector<double> commands;
    for (int round = 0; round < rounds; ++round) {
      if (bench.before_each) bench.before_each(files);
      std::atomic<bool> answered{false};
      const auto start = Clock::now();
      std::string reply;
      std::thread reader([&] {
        reply = call_case(bench, args, program, page, crowd);
        commands.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        answered = true;
      });
      for (int n = 0; !answered; ++n) {
        const std::string small = n % 2 == 0 ? "get_settings" : "set_favorite";
        const std::string small_args =
            n % 2 == 0 ? "{}" : fmt::format(R"({{"gameId":{},"favorite":{}}})", 1 + n % 997, n % 4 == 1);
        waits.push_back(seconds_of([&] { checked_value(small, other.call(small, small_args)); }));
        (n % 2 == 0 ? settings_waits : favorite_waits).push_back(waits.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      reader.join();
      checked_value(bench.name, reply);
    }
    const Spread spread = spread_of(waits);
    std::printf("  %-42s %zu small commands: min / median / max %s (the command: median %.3f s)\n",
                bench.name.c_str(), waits.size(), seconds_text(spread).c_str(), spread_of(commands).median);
    std::printf("  %-42s get_settings %s, set_favorite %s\n", "",
                seconds_text(spread_of(settings_waits)).c_str(),
                seconds_text(spread_of(favorite_waits)).c_str());
    verdicts.add(fmt::format("small command behind {}: longest wait", bench.name), spread.max,
                 kSmallCommandGoal, "s");
  }
}

// Strangers that each open a connection, send the start of a request ("GET / HTTP/1.1\r\nHost: ")
// and stop, as fast as they can, while pages start one after another beside them as the window
// starts one: a session, its bridge and a first command. A page counts when all of it came within
// a second.
constexpr std::size_t kStrangers = 20'000;
constexpr int kPageStarts = 300;
constexpr auto kPageStartLimit = std::chrono::seconds(1);

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Whether a page's start came whole within `limit`; a start that hangs is cut off then.
bool page_starts_within(const RunningProgram& program, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  const tcp::endpoint address(asio::ip::make_address_v4("127.0.0.1"), program.port());
  const std::string host = fmt::format("127.0.0.1:{}", program.port());
  tcp::socket session(ioc), bridge(ioc);
  session.open(tcp::v4());
  bridge.open(tcp::v4());
  const int fds[] = {session.native_handle(), bridge.native_handle()};
  std::mutex lock;
  std::condition_variable ended;
  bool over = false;
  const auto start = Clock::now();
  // Unblocks whatever read or write waits past the limit.
  std::thread watchdog([&] {
    std::unique_lock held(lock);
    if (!ended.wait_for(held, limit, [&] { return over; }))
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  });
  bool started = false;
  try {
    session.connect(address);
    http::request<http::empty_body> request{http::verb::post, "/session", 11};
    request.set(http::field::host, host);
    request.set(http::field::authorization, "Bearer " + program.token());
    http::write(session, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(session, buffer, response);
    if (response.result() == http::status::no_content) {
      std::string cookie(response[http::field::set_cookie]);
      cookie = cookie.substr(0, cookie.find(';'));
      bridge.connect(address);
      beast::websocket::stream<tcp::socket&> ws(bridge);
      ws.set_option(beast::websocket::stream_base::decorator(
          [cookie](beast::websocket::request_type& upgrade) { upgrade.set(http::field::cookie, cookie); }));
      ws.handshake(host, "/bridge");
      ws.text(true);
      ws.write(asio::buffer(std::string_view(R"({"id":1,"cmd":"get_settings","args":{}})")));
      std::string reply;
      auto into = asio::dynamic_buffer(reply);
      ws.read(into);
      started = reply.starts_with(R"({"id":1,"ok":)");
    }
  } catch (const std::exception&) {
    started = false;
  }
  {
    std::lock_guard held(lock);
    over = true;
  }
  ended.notify_one();
  watchdog.join();
  return started && Clock::now() - start <= limit;
}

void page_starts_among_strangers(RunningProgram& program, Verdicts& verdicts) {
  std::printf("page starts during a burst of %zu strangers that send a few bytes and stop\n", kStrangers);
  // The strangers' own descriptors: as many as the benchmark may hold.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const tcp::endpoint address(asio::ip::make_address_v4("127.0.0.1"), program.port());
  const std::string stranger_bytes = fmt::format("GET / HTTP/1.1\r\nHost: ");
  std::atomic<std::size_t> sent{0};
  std::thread strangers([&] {
    asio::io_context ioc;
    // Kept open on this side until far behind: the program closes them when it needs the room.
    std::deque<tcp::socket> open;
    while (sent < kStrangers) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      socket.connect(address, ec);
      if (!ec) asio::write(socket, asio::buffer(stranger_bytes), ec);
      open.push_back(std::move(socket));
      if (open.size() > 2000) open.pop_front();
      ++sent;
    }
  });
  // The burst is under way before the first page starts.
  while (sent < 500) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::size_t sent_before = sent;
  int started = 0;
  std::vector<double> times;
  for (int n = 0; n < kPageStarts; ++n) {
    times.push_back(seconds_of([&] { started += page_starts_within(program, kPageStartLimit) ? 1 : 0; }));
  }
  const std::size_t sent_during = sent - sent_before;
  strangers.join();
  std::printf("  %d of %d pages started within %.0f s, beside %zu strangers; start min / median / max %s\n",
              started, kPageStarts, std::chrono::duration<double>(kPageStartLimit).count(), sent_during,
              seconds_text(spread_of(times)).c_str());
  verdicts.add("page starts within 1 s during a burst of strangers", started, kPageStarts - 1, "", false);
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is printed, also into a file: a run that stops early still shows how far it came.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options = parse(argc, argv);
  const fs::path root = lumavrik::bench::bench_folder(options.dir, "bridge-bench");
  const fs::path export_file = root / "export.json";
  Verdicts verdicts;
  auto chosen = libraries();
  for (auto& library : chosen)
    // "=NAME" keeps only the case of exactly that name.
    std::erase_if(library.cases, [&](const BenchCase& c) {
      if (options.only.starts_with('=')) return c.name != options.only.substr(1);
      return c.name.find(options.only) == std::string::npos;
    });
  // The export is made only for the cases that import it, so that otherwise each library's first case
  // is its program's first command.
  bool exported = std::ranges::none_of(chosen, [](const Library& library) {
    return std::ranges::any_of(library.cases,
                               [](const BenchCase& c) { return c.command == "import_library"; });
  });
  for (auto& library : chosen) {
    const bool page_starts = library.probe_small_commands &&
                             std::string_view("page starts").find(options.only) != std::string_view::npos;
    if (library.cases.empty() && !page_starts) continue;
    const fs::path home = root / library.folder;
    Files files{home, home / "data/com.caldrenvoss.lumavrik/library.db", export_file};
    std::printf("\n== library: %s\n", library.name.c_str());
    if (library.duplicates) {
      std::printf("writing %zu games into %s\n", options.games, files.database.c_str());
      const double written = seconds_of([&] {
        lumavrik::bench::write_game_rows(
            files.database,
            {.games = options.games, .duplicates = *library.duplicates, .seed = options.seed});
      });
      std::printf("  %.1f s, %.1f MiB\n", written, mib(fs::file_size(files.database)));
    } else {
      fs::create_directories(files.database.parent_path());
      empty_the_library(files);
    }

    RunningProgram program(options.program, files.home);
    BridgeClient page(program);
    Crowd crowd;
    std::printf("program %s, pid %d, resident %.1f MiB at start\n", options.program.c_str(), program.pid(),
                mib(program.resident_bytes()));
    if (!exported) {
      checked_value("export_library", page.call("export_library", whole_export_args(files)));
      exported = true;
    }
    for (const auto& bench : library.cases)
      run_case(bench, program, page, crowd, files, options.rounds, verdicts);
    if (library.probe_small_commands && !library.cases.empty())
      probe_small_commands(library, program, page, crowd, files, options.rounds, verdicts);
    if (page_starts) page_starts_among_strangers(program, verdicts);
    std::printf("program resident memory after the library's runs: %.1f MiB\n",
                mib(program.resident_bytes()));
  }

  std::printf("\n== goals\n");
  for (const auto& line : verdicts.lines) std::printf("%s\n", line.c_str());
  if (options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return verdicts.all_met ? 0 : 3;
}
