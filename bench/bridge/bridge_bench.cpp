// Times whole-library commands of the real program, through its bridge as the page calls them, in
// one run beside a baseline, and reports the program's resident memory.
//
//   bridge_bench [--games N] [--rounds K] [--seed S] [--program PATH] [--dir PATH]
//
// Each case is one row of kCases: a command (with arguments, and a set-up made before each timed
// call when it needs one), an optional baseline measured on the same files, and its goal: a ratio to
// the baseline or a time. The time of a call runs from the request's sending to its whole reply read;
// one untimed call of each (and of its baseline) comes first.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "game_rows.hpp"
#include "library/game.hpp"
#include "platform/file_descriptor.hpp"
#include "running_program.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumavrik::bench::BridgeClient;
using lumavrik::bench::RunningProgram;

struct Options {
  lumavrik::bench::GameRowsShape shape;
  int rounds = 5;
  fs::path program = LUMAVRIK_PROGRAM;
  fs::path dir;
};

// What every case may use: the files of this run.
struct Files {
  fs::path home;         // the program's private home
  fs::path database;     // its library.db
  fs::path export_file;  // the program's own export of the whole library, written before the cases
};

struct Goal {
  std::optional<double> max_ratio;    // to the baseline's median
  std::optional<double> max_seconds;  // of the command's median
  std::optional<double> max_resident_mib;  // the program's, after the case's runs
};

struct BenchCase {
  const char* name;
  const char* command;
  // The arguments' JSON, made once the files exist.
  std::function<std::string(const Files&)> args = [](const Files&) { return std::string("{}"); };
  // Run untimed before each timed call (writing a file to import, say); null: nothing.
  std::function<void(const Files&)> before_each;
  // The same work done without the program, timed; null: no baseline.
  std::function<void(const Files&)> baseline;
  Goal goal;
};

// sqlite3's own JSON output of the rows list_games answers, read whole from its pipe.
void sqlite_json_of_visible_games(const Files& files) {
  auto captured = lumavrik::platform::run_captured(
      {.argv = {"sqlite3", "-json", files.database.string(),
                fmt::format("SELECT {} FROM games WHERE hidden = 0 ORDER BY title COLLATE NOCASE",
                            lumavrik::library::kGameColumns)}});
  if (!captured || !captured->outcome.success || captured->stdout_text.size() < 2) {
    std::fprintf(stderr, "sqlite3 -json failed%s\n", captured ? "" : (": " + captured.error()).c_str());
    std::exit(1);
  }
}

// The first kImportEntries entries of the export, as a file of their own: importing them merges them
// back into the games they came from, as a user restoring an export does.
constexpr std::size_t kImportEntries = 20'000;

std::string import_file_args(const Files& files) {
  auto text = lumavrik::platform::read_whole_file(files.export_file);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", files.export_file.c_str(), text.error().c_str());
    std::exit(1);
  }
  auto exported = nlohmann::json::parse(*text);
  if (exported.size() > kImportEntries) exported.erase(exported.begin() + kImportEntries, exported.end());
  fs::path part = files.home / fmt::format("import-{}.json", exported.size());
  std::ofstream(part, std::ios::binary | std::ios::trunc) << exported.dump();
  return nlohmann::json{{"path", part.string()}}.dump();
}

const std::vector<BenchCase> kCases = {
    {.name = "list_games",
     .command = "list_games",
     .baseline = sqlite_json_of_visible_games,
     .goal = {.max_ratio = 2.0, .max_resident_mib = 150}},
    {.name = "library_stats", .command = "library_stats", .goal = {.max_seconds = 0.1}},
    {.name = "find_duplicates", .command = "find_duplicates", .goal = {.max_seconds = 0.1}},
    {.name = "import_library (20,000 entries)",
     .command = "import_library",
     .args = import_file_args,
     .goal = {.max_seconds = 2.0}},
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--games")
      options.shape.games = std::stoul(value());
    else if (arg == "--rounds")
      options.rounds = std::max(1, std::stoi(value()));
    else if (arg == "--seed")
      options.shape.seed = std::stoull(value());
    else if (arg == "--program")
      options.program = value();
    else if (arg == "--dir")
      options.dir = value();
    else {
      std::fprintf(stderr,
                   "usage: bridge_bench [--games N] [--rounds K] [--seed S] [--program PATH] [--dir PATH]\n");
      std::exit(2);
    }
  }
  return options;
}

double seconds_of(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string list(const std::vector<double>& values) {
  std::string out;
  for (double value : values) out += fmt::format("{}{:.3f}", out.empty() ? "" : " ", value);
  return out;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  fs::path root = options.dir;
  if (root.empty()) {
    std::string pattern = (fs::temp_directory_path() / "lumavrik-bridge-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    root = pattern;
  }
  Files files{root, root / "data/com.caldrenvoss.lumavrik/library.db", root / "export.json"};
  std::printf("writing %zu games into %s\n", options.shape.games, files.database.c_str());
  double written = seconds_of([&] { lumavrik::bench::write_game_rows(files.database, options.shape); });
  std::printf("  %.1f s\n", written);

  RunningProgram program(options.program, files.home);
  BridgeClient page(program);
  std::printf("program %s, pid %d, resident %.1f MiB at start\n", options.program.c_str(), program.pid(),
              mib(program.resident_bytes()));

  std::string exported = page.call("export_library", nlohmann::json{{"path", files.export_file.string()}}.dump());
  if (exported.find("\"ok\"") == std::string::npos) {
    std::fprintf(stderr, "export_library failed: %.300s\n", exported.c_str());
    return 1;
  }

  bool all_met = true;
  for (const auto& bench : kCases) {
    const auto args = bench.args(files);
    std::vector<double> runs, baselines;
    std::size_t reply_bytes = 0;
    // The first call of each also brings the file into the page cache and the program's buffers
    // into memory: shown, but left out of the rounds.
    double cold_baseline = bench.baseline ? seconds_of([&] { bench.baseline(files); }) : 0;
    if (bench.before_each) bench.before_each(files);
    double cold = seconds_of([&] { page.call(bench.command, args); });
    std::string first = fmt::format("{}: first call {:.3f} s", bench.name, cold);
    if (bench.baseline) first += fmt::format(", first baseline {:.3f} s", cold_baseline);
    std::printf("%s\n", first.c_str());
    for (int round = 0; round < options.rounds; ++round) {
      if (bench.baseline) baselines.push_back(seconds_of([&] { bench.baseline(files); }));
      if (bench.before_each) bench.before_each(files);
      std::string reply;
      runs.push_back(seconds_of([&] { reply = page.call(bench.command, args); }));
      reply_bytes = reply.size();
      if (round == 0) {
        auto parsed = nlohmann::json::parse(reply, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("ok")) {
          std::fprintf(stderr, "%s failed: %.300s\n", bench.name, reply.c_str());
          return 1;
        }
        std::printf("%s", bench.name);
        if (parsed["ok"].is_array()) std::printf(": %zu items", parsed["ok"].size());
        std::printf(", reply %.1f MiB\n", mib(reply.size()));
      }
    }
    std::printf("  program  %s s\n", list(runs).c_str());
    double program_median = median(runs);
    if (!baselines.empty()) std::printf("  baseline %s s\n", list(baselines).c_str());
    std::string verdict;
    if (bench.goal.max_ratio) {
      double ratio = program_median / median(baselines);
      bool met = ratio <= *bench.goal.max_ratio;
      all_met &= met;
      verdict =
          fmt::format("median {:.3f} s, baseline {:.3f} s, ratio {:.2f}  goal <= {:.2f}: {}", program_median,
                      median(baselines), ratio, *bench.goal.max_ratio, met ? "ok" : "OVER");
    }
    if (bench.goal.max_seconds) {
      bool met = program_median <= *bench.goal.max_seconds;
      all_met &= met;
      verdict = fmt::format("median {:.3f} s  goal <= {:.3f} s: {}", program_median, *bench.goal.max_seconds,
                            met ? "ok" : "OVER");
    }
    std::printf("  %s (%.1f MiB reply)\n", verdict.c_str(), mib(reply_bytes));
    const double resident = mib(program.resident_bytes());
    if (bench.goal.max_resident_mib) {
      bool met = resident < *bench.goal.max_resident_mib;
      all_met &= met;
      std::printf("  program resident memory %.1f MiB  goal < %.0f MiB: %s\n", resident, *bench.goal.max_resident_mib,
                  met ? "ok" : "OVER");
    } else {
      std::printf("  program resident memory %.1f MiB\n", resident);
    }
  }

  std::printf("program resident memory after the runs: %.1f MiB (peak %.1f MiB)\n", mib(program.resident_bytes()),
              mib(program.peak_resident_bytes()));

  if (options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return all_met ? 0 : 3;
}
