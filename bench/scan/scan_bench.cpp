// Times a first scan and a rescan of a synthetic library, run by the program as users run it (started
// headless, asked through its bridge, its progress events delivered to this page), against plain
// walks of the same tree in the same run: the first scan against one that reads the same header
// bytes, the rescan against one that reads each candidate's metadata alone, which is all a rescan of
// unchanged files needs. Prints the ratios by wall and processor time, of the rounds held to one
// processor and of one round on two processors left free; then a first scan on a cold
// page cache against the same reads made by one and by several threads; then what the folder
// watcher costs the program on that tree.
//
//   scan_bench [--mix cartridges|discs] [--candidates N] [--folders D] [--noise R] [--seed S]
//              [--rounds K] [--cold-rounds C] [--threads T] [--dir PATH] [--keep] [--program PATH]
//
// With --dir, the tree is made there and kept; a later run with the same --dir and shape reuses it.
// The exit status is 3 when a goal is missed.
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baseline_walk.hpp"
#include "common/bench_folder.hpp"
#include "common/running_program.hpp"
#include "library_generator.hpp"
#include "platform/folder_walk.hpp"
#include "settings/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  lumavrik::bench::LibraryShape shape;
  std::string dir;
  bool keep = false;
  int rounds = 3;
  int cold_rounds = 2;
  std::size_t threads = 8;
  fs::path program = LUMAVRIK_PROGRAM;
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
    if (arg == "--mix") {
      auto mix = lumavrik::bench::mix_named(value());
      if (!mix) {
        std::fprintf(stderr, "--mix is cartridges or discs\n");
        std::exit(2);
      }
      options.shape.mix = *mix;
    } else if (arg == "--candidates")
      options.shape.candidates = std::stoul(value());
    else if (arg == "--folders")
      options.shape.folders = std::stoul(value());
    else if (arg == "--noise")
      options.shape.noise_per_candidate = std::stod(value());
    else if (arg == "--seed")
      options.shape.seed = std::stoull(value());
    else if (arg == "--dir")
      options.dir = value();
    else if (arg == "--rounds")
      options.rounds = std::max(1, std::stoi(value()));
    else if (arg == "--cold-rounds")
      options.cold_rounds = std::max(0, std::stoi(value()));
    else if (arg == "--threads")
      options.threads = std::max(1ul, std::stoul(value()));
    else if (arg == "--keep")
      options.keep = true;
    else if (arg == "--program")
      options.program = value();
    else {
      std::fprintf(stderr,
                   "usage: scan_bench [--mix cartridges|discs] [--candidates N] [--folders D] [--noise R] "
                   "[--seed S] [--rounds K] [--cold-rounds C] [--threads T] [--dir PATH] [--keep] "
                   "[--program PATH]\n");
      std::exit(2);
    }
  }
  return options;
}

template <typename Fn>
double seconds(Fn&& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Wall and processor time of one call.
struct Timing {
  double wall = 0;
  double cpu = 0;
  std::uint64_t bytes_read = 0;  // by read calls of the whole process
  std::uint64_t read_calls = 0;
};

// The process's read counters: bytes and calls.
std::pair<std::uint64_t, std::uint64_t> io_counters() {
  std::uint64_t rchar = 0, syscr = 0;
  if (std::FILE* io = std::fopen("/proc/self/io", "r")) {
    char key[32];
    unsigned long long value;
    while (std::fscanf(io, "%31s %llu", key, &value) == 2) {
      if (std::strcmp(key, "rchar:") == 0) rchar = value;
      if (std::strcmp(key, "syscr:") == 0) syscr = value;
    }
    std::fclose(io);
  }
  return {rchar, syscr};
}

template <typename Fn>
Timing timed(Fn&& fn) {
  auto [bytes, calls] = io_counters();
  double cpu = cpu_seconds();
  double wall = seconds(fn);
  auto [bytes_after, calls_after] = io_counters();
  return {wall, cpu_seconds() - cpu, bytes_after - bytes, calls_after - calls};
}

struct CacheDrop {
  bool whole = false;  // the kernel's whole cache, folders and inodes with it
  std::string how;
};

// Empties the page cache so that the next run reads from the disk. The whole cache when the kernel
// lets us (root); else the file pages of the tree and of the data folder, which leaves the folder and
// inode caches warm.
CacheDrop drop_caches(const std::vector<std::string>& folders, const fs::path& data) {
  ::sync();
  if (int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC); fd >= 0) {
    bool dropped = ::write(fd, "3", 1) == 1;
    ::close(fd);
    if (dropped) return {true, "whole page cache dropped (/proc/sys/vm/drop_caches)"};
  }
  auto evict = [](const std::string& path) {
    if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  };
  for (const auto& folder : folders)
    lumavrik::platform::walk_folder(folder, [&](const lumavrik::platform::WalkEntry& entry) {
      if (entry.type() == lumavrik::platform::EntryType::RegularFile) evict(entry.path());
      return lumavrik::platform::WalkStep::Continue;
    });
  std::error_code ignored;
  for (const auto& file : fs::recursive_directory_iterator(data, ignored)) evict(file.path().string());
  return {false, "file pages evicted with posix_fadvise (folder and inode caches stay warm)"};
}

// The name of the file system holding `path` when it keeps its files in memory alone: every read
// there comes from memory, and no cache can be dropped to make it come from a disk.
std::optional<std::string> memory_file_system(const fs::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
  if (info.f_type == TMPFS_MAGIC) return "tmpfs";
  if (info.f_type == RAMFS_MAGIC) return "ramfs";
  return std::nullopt;
}

// The load averages, to read beside the figures: other work on the machine widens their spread.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {} (1, 5, 15 min) on {} processors", one, five, fifteen,
                     std::thread::hardware_concurrency());
}

// Runs this process's calling thread and every thread of `program` on the processors of `cpus`.
// Threads made later inherit it from the thread that makes them.
bool run_on(pid_t program, const cpu_set_t& cpus) {
  bool all = ::sched_setaffinity(0, sizeof cpus, &cpus) == 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", program), error)) {
    const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
    // A thread that ended meanwhile needs nothing.
    if (::sched_setaffinity(thread, sizeof cpus, &cpus) != 0 && errno != ESRCH) all = false;
  }
  return all && !error;
}

// The program's side of a timing: its processor time (every thread: the scan, its readers, the
// bridge writing the events) and the events this page received.
struct ProgramTiming {
  double wall = 0;
  double cpu = 0;
  std::uint64_t events = 0;
};

// A scan asked of the program through its bridge, timed from the request to the whole reply.
ProgramTiming scan_through_program(const lumavrik::bench::RunningProgram& program,
                                   lumavrik::bench::BridgeClient& page, nlohmann::json& report) {
  const double cpu = program.processor_seconds();
  const std::uint64_t events = page.events();
  std::string reply;
  const double wall = seconds([&] { reply = page.call("scan_library"); });
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("ok")) {
    std::fprintf(stderr, "scan failed: %.300s\n", reply.c_str());
    std::exit(1);
  }
  report = parsed["ok"];
  return {wall, program.processor_seconds() - cpu, page.events() - events};
}

void remove_library(const fs::path& database) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(database.string() + suffix, ignored);
}

bool write_settings(const std::vector<std::string>& folders, bool watch) {
  lumavrik::settings::Settings settings;
  settings.folders = folders;
  settings.disable_watch = !watch;
  auto settings_file = lumavrik::settings::settings_path();
  return settings_file && lumavrik::settings::write_settings_file(*settings_file, settings);
}

struct Spread {
  double first = 0, min = 0, median = 0, max = 0;
};

template <typename Run>
Spread spread_of(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> values;
  for (const auto& run : runs) values.push_back(run.*field);
  Spread spread{.first = values.front()};
  std::sort(values.begin(), values.end());
  spread.min = values.front();
  // Of an even count, the mean of the two middle values: neither favours one side of a ratio.
  spread.median = (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
  spread.max = values.back();
  return spread;
}

std::string spread_text(const Spread& s) {
  return fmt::format("first {:7.3f}  min {:7.3f}  median {:7.3f}  max {:7.3f}", s.first, s.min, s.median,
                     s.max);
}

// Every goal of the run, printed again at the end.
struct Verdicts {
  std::vector<std::string> lines;
  bool all_met = true;
  void add(const std::string& what, double value, double goal) {
    const bool met = value <= goal;
    all_met &= met;
    lines.push_back(fmt::format("{:<56} {:6.2f}  goal <= {:.2f}: {}", what, value, goal,
                                met ? "goal met" : "goal MISSED"));
    std::printf("%s\n", lines.back().c_str());
  }
  // A goal this run could not measure; it counts as neither met nor missed.
  void not_measured(const std::string& what, double goal, const std::string& why) {
    lines.push_back(fmt::format("{:<56} {:>6}  goal <= {:.2f}: not measured, {}", what, "-", goal, why));
    std::printf("%s\n", lines.back().c_str());
  }
};

// What may make this run's figures mean less than they seem, printed as it is found and again at
// the end.
struct Warnings {
  std::vector<std::string> lines;
  void add(std::string line) {
    std::printf("warning: %s\n", line.c_str());
    lines.push_back(std::move(line));
  }
};

// The slab memory of inotify's marks, when the kernel shows it (root only); nothing otherwise.
std::optional<double> inotify_slab_mib() {
  std::FILE* slabs = std::fopen("/proc/slabinfo", "r");
  if (!slabs) return std::nullopt;
  char line[512];
  std::optional<double> mib;
  while (std::fgets(line, sizeof line, slabs)) {
    char name[64];
    unsigned long active = 0, total = 0, size = 0;
    if (std::sscanf(line, "%63s %lu %lu %lu", name, &active, &total, &size) == 4 &&
        std::strcmp(name, "inotify_inode_mark") == 0)
      mib = static_cast<double>(active * size) / (1024.0 * 1024.0);
  }
  std::fclose(slabs);
  return mib;
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is printed, also into a file: a run that stops early still shows how far it came.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options = parse(argc, argv);
  const fs::path root = lumavrik::bench::bench_folder(options.dir, "scan-bench");
  fs::create_directories(root / "data");
  // The program's home is `root`: its data folder is root/data, where the settings are written.
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("LUMAVRIK_SECRET_STORE", "none", 1);

  std::printf("load average at the start: %s\n", load_average().c_str());
  Warnings warnings;
  lumavrik::bench::GeneratedLibrary library;
  fs::path games = root / "games";
  // The shape the tree was made with, beside it: a kept tree is reused for that shape alone.
  const fs::path shape_file = root / "games.shape";
  const std::string shape = lumavrik::bench::shape_line(options.shape);
  if (fs::exists(games)) {
    std::string made_for;
    std::getline(std::ifstream(shape_file), made_for);
    if (made_for != shape) {
      std::fprintf(stderr,
                   "the library in %s was made for \"%s\", not \"%s\": remove it or ask for its shape\n",
                   games.c_str(), made_for.empty() ? "an unknown shape" : made_for.c_str(), shape.c_str());
      return 1;
    }
    for (std::size_t f = 0; f < options.shape.folders; ++f)
      library.folders.push_back((games / fmt::format("library-{:02}", f)).string());
    std::printf("reusing the library in %s (%s)\n", games.c_str(), shape.c_str());
  } else {
    std::printf("generating %s in %s\n", shape.c_str(), games.c_str());
    double generated = seconds([&] { library = lumavrik::bench::generate_library(games, options.shape); });
    std::ofstream(shape_file) << shape << '\n';
    std::printf("  %zu candidates (%zu cartridges, %zu disc images), %zu other files, %.1f s\n",
                library.candidates, library.cartridges, library.disc_images, library.noise, generated);
    // The new tree's write-back would otherwise compete with the first timed runs.
    ::sync();
  }
  const auto in_memory = memory_file_system(games);
  if (in_memory)
    warnings.add(
        fmt::format("the tree is on {}, which keeps its files in memory alone: its costs are not a disk "
                    "file system's, and no cold run can be made",
                    *in_memory));

  // The scans are measured without the folder watcher, whose cost comes at start-up and is measured
  // on its own at the end.
  if (!write_settings(library.folders, false)) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 1;
  }
  const fs::path database = root / "data/com.caldrenvoss.lumavrik/library.db";
  remove_library(database);
  std::optional<lumavrik::bench::RunningProgram> program;
  program.emplace(options.program, root);
  std::optional<lumavrik::bench::BridgeClient> page;
  page.emplace(*program);
  const double startup_without_watcher = program->startup_seconds();
  const double idle_resident = static_cast<double>(program->resident_bytes()) / (1024.0 * 1024.0);
  const double idle_cpu = program->processor_seconds();

  // One untimed walk brings the tree into the page cache, so every timed run starts warm.
  lumavrik::bench::baseline_walk(library.folders);
  lumavrik::bench::BaselineCounts counts, stat_counts;
  std::vector<Timing> baselines, stat_walks, threaded;
  std::vector<ProgramTiming> first_scans, rescans;
  nlohmann::json first, second;
  // The ratios compare processor time, so both sides run on one processor, the same one: on a virtual
  // machine a processor's speed moves by a third for seconds at a time, and the same scan on two
  // processors would measure that. The program's warm scan works in one thread; its bridge and this
  // page take their turns beside it.
  cpu_set_t every_cpu;
  CPU_ZERO(&every_cpu);
  const int warm_cpu = ::sched_getaffinity(0, sizeof every_cpu, &every_cpu) == 0 ? ::sched_getcpu() : -1;
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  if (warm_cpu >= 0) CPU_SET(warm_cpu, &one_cpu);
  const bool pinned = warm_cpu >= 0 && run_on(program->pid(), one_cpu);
  if (warm_cpu >= 0 && !pinned) run_on(program->pid(), every_cpu);
  if (pinned)
    std::printf("warm walks and scans on processor %d, the program's threads with them\n", warm_cpu);
  else
    std::printf("warm runs on any processor: the program's threads could not be held to one\n");
  for (int round = 0; round < options.rounds; ++round) {
    remove_library(database);
    if (pinned) run_on(program->pid(), one_cpu);
    baselines.push_back(timed([&] { counts = lumavrik::bench::baseline_walk(library.folders); }));
    first_scans.push_back(scan_through_program(*program, *page, first));
    baselines.push_back(timed([&] { counts = lumavrik::bench::baseline_walk(library.folders); }));
    stat_walks.push_back(timed([&] { stat_counts = lumavrik::bench::stat_walk(library.folders); }));
    rescans.push_back(scan_through_program(*program, *page, second));
    stat_walks.push_back(timed([&] { stat_counts = lumavrik::bench::stat_walk(library.folders); }));
    if (pinned) run_on(program->pid(), every_cpu);
    threaded.push_back(
        timed([&] { lumavrik::bench::threaded_baseline_walk(library.folders, options.threads); }));
  }

  // One round as a user's machine runs it: the program's threads free to move between two processors,
  // each yardstick beside it on the same two.
  cpu_set_t two_cpus;
  CPU_ZERO(&two_cpus);
  int two_count = 0;
  if (warm_cpu >= 0) {
    CPU_SET(warm_cpu, &two_cpus);
    two_count = 1;
    for (int cpu = 0; cpu < CPU_SETSIZE && two_count < 2; ++cpu)
      if (cpu != warm_cpu && CPU_ISSET(cpu, &every_cpu)) {
        CPU_SET(cpu, &two_cpus);
        ++two_count;
      }
  }
  std::optional<Timing> two_baseline, two_stat_walk;
  std::optional<ProgramTiming> two_first, two_rescan;
  if (two_count == 2 && run_on(program->pid(), two_cpus)) {
    remove_library(database);
    Timing baseline_before = timed([&] { lumavrik::bench::baseline_walk(library.folders); });
    two_first = scan_through_program(*program, *page, first);
    Timing baseline_after = timed([&] { lumavrik::bench::baseline_walk(library.folders); });
    Timing stat_before = timed([&] { lumavrik::bench::stat_walk(library.folders); });
    two_rescan = scan_through_program(*program, *page, second);
    Timing stat_after = timed([&] { lumavrik::bench::stat_walk(library.folders); });
    // Of the two yardsticks around a scan, the mean: neither favours one side of a ratio.
    auto mean = [](const Timing& a, const Timing& b) {
      return Timing{.wall = (a.wall + b.wall) / 2, .cpu = (a.cpu + b.cpu) / 2};
    };
    two_baseline = mean(baseline_before, baseline_after);
    two_stat_walk = mean(stat_before, stat_after);
  }
  run_on(program->pid(), every_cpu);

  // Cold: each run starts with an empty page cache, the first scan on a fresh library.db.
  std::vector<Timing> cold_baselines, cold_threaded;
  std::vector<ProgramTiming> cold_scans;
  CacheDrop cold_how;
  const fs::path data_folder = root / "data";
  for (int round = 0; round < options.cold_rounds && !in_memory; ++round) {
    cold_how = drop_caches(library.folders, data_folder);
    cold_baselines.push_back(timed([&] { lumavrik::bench::baseline_walk(library.folders); }));
    cold_how = drop_caches(library.folders, data_folder);
    cold_threaded.push_back(
        timed([&] { lumavrik::bench::threaded_baseline_walk(library.folders, options.threads); }));
    remove_library(database);
    cold_how = drop_caches(library.folders, data_folder);
    cold_scans.push_back(scan_through_program(*program, *page, first));
  }
  if (!cold_scans.empty() && !cold_how.whole)
    warnings.add(
        "the page cache could not be dropped (that needs root): the cold runs evicted the files' pages "
        "alone, folders and inodes stayed in memory, and the cold figures flatter both sides");
  page.reset();
  program.reset();

  std::printf("reading walk: %llu entries, %llu candidates, %.1f MiB read; stat walk: %llu candidates\n",
              static_cast<unsigned long long>(counts.entries),
              static_cast<unsigned long long>(counts.candidates),
              static_cast<double>(counts.bytes_read) / (1024.0 * 1024.0),
              static_cast<unsigned long long>(stat_counts.candidates));
  std::printf("first scan: %s; rescan: %s\n", first.dump().c_str(), second.dump().c_str());
  // The yardsticks must look at the files the scan looks at.
  const auto scanned = [](const nlohmann::json& report) {
    return report.value("added", std::uint64_t{0}) + report.value("known", std::uint64_t{0}) +
           report.value("skipped", std::uint64_t{0});
  };
  if (scanned(first) != counts.candidates || scanned(second) != counts.candidates ||
      stat_counts.candidates != counts.candidates)
    warnings.add(fmt::format("the scans saw {} and {} candidates, the walks {} and {}", scanned(first),
                             scanned(second), counts.candidates, stat_counts.candidates));
  std::printf("scan-progress events received by the page: %llu per scan\n",
              static_cast<unsigned long long>(first_scans.front().events));
  std::printf("warm runs (s)    %s\n", "each: the first run, then min / median / max of all");
  auto row = [](const char* name, const Spread& s) {
    std::printf("  %-26s %s\n", name, spread_text(s).c_str());
  };
  row("reading walk wall", spread_of(baselines, &Timing::wall));
  row("reading walk cpu", spread_of(baselines, &Timing::cpu));
  row("stat walk wall", spread_of(stat_walks, &Timing::wall));
  row("stat walk cpu", spread_of(stat_walks, &Timing::cpu));
  row("first scan wall", spread_of(first_scans, &ProgramTiming::wall));
  row("first scan cpu (program)", spread_of(first_scans, &ProgramTiming::cpu));
  row("rescan wall", spread_of(rescans, &ProgramTiming::wall));
  row("rescan cpu (program)", spread_of(rescans, &ProgramTiming::cpu));
  row(fmt::format("{} threads wall", options.threads).c_str(), spread_of(threaded, &Timing::wall));
  std::printf("  read by the reading walk (last run): %.1f MiB in %llu reads\n",
              static_cast<double>(baselines.back().bytes_read) / (1024.0 * 1024.0),
              static_cast<unsigned long long>(baselines.back().read_calls));

  Verdicts verdicts;
  const double reading_cpu = spread_of(baselines, &Timing::cpu).median;
  const double reading_wall = spread_of(baselines, &Timing::wall).median;
  const double stat_cpu = spread_of(stat_walks, &Timing::cpu).median;
  const double stat_wall = spread_of(stat_walks, &Timing::wall).median;
  const double first_cpu = spread_of(first_scans, &ProgramTiming::cpu).median;
  const double rescan_cpu = spread_of(rescans, &ProgramTiming::cpu).median;
  std::printf("warm first scan / reading walk: %.2f (median wall)\n",
              spread_of(first_scans, &ProgramTiming::wall).median / reading_wall);
  verdicts.add("warm first scan / reading walk, median cpu", first_cpu / reading_cpu, 1.5);
  // The earlier yardstick of the rescan, kept for comparison: it reads headers that a rescan of
  // unchanged files need not read.
  std::printf("warm rescan / reading walk: %.2f (median cpu), %.2f (median wall)\n", rescan_cpu / reading_cpu,
              spread_of(rescans, &ProgramTiming::wall).median / reading_wall);
  std::printf("warm rescan / stat walk: %.2f (median wall)\n",
              spread_of(rescans, &ProgramTiming::wall).median / stat_wall);
  verdicts.add("warm rescan / stat walk, median cpu", rescan_cpu / stat_cpu, 1.2);
  if (two_first && two_rescan) {
    std::printf(
        "one round on two processors, unpinned (s): reading walk %.3f wall %.3f cpu, first scan %.3f "
        "wall %.3f cpu; stat walk %.3f wall %.3f cpu, rescan %.3f wall %.3f cpu\n",
        two_baseline->wall, two_baseline->cpu, two_first->wall, two_first->cpu, two_stat_walk->wall,
        two_stat_walk->cpu, two_rescan->wall, two_rescan->cpu);
    std::printf("two processors: first scan / reading walk %.2f (wall); rescan / stat walk %.2f (wall)\n",
                two_first->wall / two_baseline->wall, two_rescan->wall / two_stat_walk->wall);
    verdicts.add("two processors: first scan / reading walk, cpu", two_first->cpu / two_baseline->cpu, 1.5);
    verdicts.add("two processors: rescan / stat walk, cpu", two_rescan->cpu / two_stat_walk->cpu, 1.2);
  } else {
    verdicts.not_measured("two processors: first scan / reading walk, cpu", 1.5, "fewer than two processors");
    verdicts.not_measured("two processors: rescan / stat walk, cpu", 1.2, "fewer than two processors");
  }
  const std::string cold_goal =
      fmt::format("cold first scan / {}-thread reading walk, median wall", options.threads);
  if (in_memory) {
    verdicts.not_measured(cold_goal, 1.3, fmt::format("the tree is on {}", *in_memory));
  } else if (cold_scans.empty()) {
    verdicts.not_measured(cold_goal, 1.3, "no cold round asked");
  } else {
    std::printf("cold: %s\n", cold_how.how.c_str());
    row("cold reading walk wall", spread_of(cold_baselines, &Timing::wall));
    row(fmt::format("cold {} threads wall", options.threads).c_str(),
        spread_of(cold_threaded, &Timing::wall));
    row("cold first scan wall", spread_of(cold_scans, &ProgramTiming::wall));
    std::printf(
        "cold first scan / reading walk: %.2f (median wall)\n",
        spread_of(cold_scans, &ProgramTiming::wall).median / spread_of(cold_baselines, &Timing::wall).median);
    verdicts.add(
        cold_goal,
        spread_of(cold_scans, &ProgramTiming::wall).median / spread_of(cold_threaded, &Timing::wall).median,
        1.3);
  }

  // The folder watcher, on the same tree: started off the start-up path, it watches every folder.
  std::printf("folder watcher over the %zu library folders\n", library.folders.size());
  if (!write_settings(library.folders, true)) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 1;
  }
  const auto slab_before = inotify_slab_mib();
  {
    lumavrik::bench::RunningProgram watching(options.program, root);
    const auto started = Clock::now();
    std::size_t watches = 0;
    double settled = 0;
    // Settled once the count has not moved for a second. Counted every tenth of a second only: the
    // kernel lists the watches with the descriptor's lock held, and a watch being added meanwhile
    // spins on that lock: counted every 20 ms, the program took a third more processor time below.
    for (auto last_change = Clock::now(); Clock::now() - last_change < std::chrono::seconds(1);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::size_t now = watching.inotify_watches();
      if (now != watches) {
        watches = now;
        last_change = Clock::now();
        settled = std::chrono::duration<double>(last_change - started).count();
      }
    }
    const double resident = static_cast<double>(watching.resident_bytes()) / (1024.0 * 1024.0);
    std::printf("  start-up (address line): %.3f s with the watcher, %.3f s without\n",
                watching.startup_seconds(), startup_without_watcher);
    std::printf("  %zu inotify watches, all set %.2f s after the address line\n", watches, settled);
    std::printf(
        "  processor time of the program once settled: %.2f s (%+.2f s beside the program without it)\n",
        watching.processor_seconds(), watching.processor_seconds() - idle_cpu);
    std::printf("  resident memory once settled: %.1f MiB (%+.1f MiB beside the idle program without it)\n",
                resident, resident - idle_resident);
    if (auto slab_after = inotify_slab_mib(); slab_before && slab_after)
      std::printf("  kernel memory of the watches (inotify_inode_mark slab): %+.1f MiB\n",
                  *slab_after - *slab_before);
  }

  std::printf("\nload average at the end: %s\n", load_average().c_str());
  for (const auto& line : warnings.lines) std::printf("warning: %s\n", line.c_str());
  std::printf("goals (%s)\n", shape.c_str());
  for (const auto& line : verdicts.lines) std::printf("%s\n", line.c_str());
  if (!options.keep && options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return verdicts.all_met ? 0 : 3;
}
