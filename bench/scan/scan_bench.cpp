// Times a first scan and a rescan of a synthetic library against a baseline walk that reads the
// same header bytes, on the same tree, in the same run, and prints the ratios by wall and processor
// time; then a first scan on a cold page cache against the same reads made by one and by several
// threads.
//
//   scan_bench [--candidates N] [--folders D] [--noise R] [--seed S] [--rounds K] [--cold-rounds C]
//              [--threads T] [--dir PATH] [--keep]
//
// With --dir, the tree is made there and kept; a later run with the same --dir and shape reuses it.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "baseline_walk.hpp"
#include "common/event_sink.hpp"
#include "library/scan.hpp"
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
    if (arg == "--candidates")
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
    else {
      std::fprintf(stderr,
                   "usage: scan_bench [--candidates N] [--folders D] [--noise R] [--seed S] [--rounds K] "
                   "[--cold-rounds C] [--threads T] [--dir PATH] [--keep]\n");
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

// Empties the page cache so that the next run reads from the disk. The whole cache when the kernel
// lets us (root); else the file pages of the tree and of the data folder, which leaves the folder and
// inode caches warm. Answers how it was done.
std::string drop_caches(const std::vector<std::string>& folders, const fs::path& data) {
  ::sync();
  if (int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC); fd >= 0) {
    bool dropped = ::write(fd, "3", 1) == 1;
    ::close(fd);
    if (dropped) return "whole page cache dropped (/proc/sys/vm/drop_caches)";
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
  return "file pages evicted with posix_fadvise (folder and inode caches stay warm)";
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  fs::path root = options.dir;
  if (root.empty()) {
    std::string pattern = (fs::temp_directory_path() / "lumavrik-scan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    root = pattern;
  }
  fs::create_directories(root / "data");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("LUMAVRIK_SECRET_STORE", "none", 1);

  lumavrik::bench::GeneratedLibrary library;
  fs::path games = root / "games";
  if (fs::exists(games)) {
    for (std::size_t f = 0; f < options.shape.folders; ++f)
      library.folders.push_back((games / fmt::format("library-{:02}", f)).string());
    std::printf("reusing the library in %s\n", games.c_str());
  } else {
    std::printf("generating %zu candidates over %zu folders in %s\n", options.shape.candidates,
                options.shape.folders, games.c_str());
    double generated = seconds([&] { library = lumavrik::bench::generate_library(games, options.shape); });
    std::printf("  %zu candidates (%zu disc images), %zu other files, %.1f s\n", library.candidates,
                library.disc_images, library.noise, generated);
    // The new tree's write-back would otherwise compete with the first timed runs.
    ::sync();
  }

  lumavrik::settings::Settings settings;
  settings.folders = library.folders;
  auto settings_file = lumavrik::settings::settings_path();
  if (!settings_file || !lumavrik::settings::write_settings_file(*settings_file, settings)) {
    std::fprintf(stderr, "cannot write the settings\n");
    return 1;
  }
  const fs::path database = root / "data/com.caldrenvoss.lumavrik/library.db";

  // One untimed walk brings the tree into the page cache, so every timed run starts warm.
  lumavrik::bench::baseline_walk(library.folders);
  lumavrik::bench::BaselineCounts counts;
  std::vector<Timing> baselines, threaded, first_scans, rescans;
  lumavrik::library::ScanReport first, second;
  auto& events = lumavrik::null_event_sink();
  auto scan = [&](lumavrik::library::ScanReport& report) {
    auto scanned = lumavrik::library::run_library_scan(events);
    if (!scanned) {
      std::fprintf(stderr, "scan failed: %s\n", scanned.error().c_str());
      std::exit(1);
    }
    report = *scanned;
  };
  for (int round = 0; round < options.rounds; ++round) {
    std::error_code ignored;
    fs::remove(database, ignored);
    baselines.push_back(timed([&] { counts = lumavrik::bench::baseline_walk(library.folders); }));
    first_scans.push_back(timed([&] { scan(first); }));
    baselines.push_back(timed([&] { counts = lumavrik::bench::baseline_walk(library.folders); }));
    rescans.push_back(timed([&] { scan(second); }));
    threaded.push_back(
        timed([&] { lumavrik::bench::threaded_baseline_walk(library.folders, options.threads); }));
  }

  // Cold: each run starts with an empty page cache, the first scan on a fresh library.db.
  std::vector<Timing> cold_baselines, cold_threaded, cold_scans;
  std::string cold_how;
  const fs::path data_folder = root / "data";
  for (int round = 0; round < options.cold_rounds; ++round) {
    cold_how = drop_caches(library.folders, data_folder);
    cold_baselines.push_back(timed([&] { lumavrik::bench::baseline_walk(library.folders); }));
    cold_how = drop_caches(library.folders, data_folder);
    cold_threaded.push_back(
        timed([&] { lumavrik::bench::threaded_baseline_walk(library.folders, options.threads); }));
    std::error_code ignored;
    fs::remove(database, ignored);
    cold_how = drop_caches(library.folders, data_folder);
    cold_scans.push_back(timed([&] { scan(first); }));
  }

  auto median = [](const std::vector<Timing>& runs, double Timing::*field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  // The fastest run is the one least disturbed by the rest of the machine.
  auto fastest = [](const std::vector<Timing>& runs, double Timing::*field) {
    double best = runs.front().*field;
    for (const auto& run : runs) best = std::min(best, run.*field);
    return best;
  };
  auto list = [](const std::vector<Timing>& runs) {
    std::string out;
    for (const auto& run : runs) out += fmt::format("{}{:.3f}", out.empty() ? "" : " ", run.wall);
    return out;
  };
  std::printf("baseline walk: %llu entries, %llu candidates, %.1f MiB read\n",
              static_cast<unsigned long long>(counts.entries),
              static_cast<unsigned long long>(counts.candidates),
              static_cast<double>(counts.bytes_read) / (1024.0 * 1024.0));
  std::printf("first scan: added %llu, skipped %llu; rescan: known %llu, skipped %llu\n",
              static_cast<unsigned long long>(first.added), static_cast<unsigned long long>(first.skipped),
              static_cast<unsigned long long>(second.known), static_cast<unsigned long long>(second.skipped));
  std::printf(
      "wall time of each run (s):\n  baseline   %s\n  first scan %s\n  rescan     %s\n  %zu threads  %s\n",
      list(baselines).c_str(), list(first_scans).c_str(), list(rescans).c_str(), options.threads,
      list(threaded).c_str());
  std::printf("warm (s)          median wall  median cpu  fastest wall   read (last run)\n");
  const std::pair<const char*, const std::vector<Timing>*> rows[] = {
      {"baseline", &baselines}, {"threaded", &threaded}, {"first scan", &first_scans}, {"rescan", &rescans}};
  for (auto [name, runs] : rows)
    std::printf("  %-15s %11.3f %11.3f %13.3f   %7.1f MiB in %llu reads\n", name,
                median(*runs, &Timing::wall), median(*runs, &Timing::cpu), fastest(*runs, &Timing::wall),
                static_cast<double>(runs->back().bytes_read) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(runs->back().read_calls));
  auto ratio = [&](const std::vector<Timing>& a, const std::vector<Timing>& b, double Timing::*field) {
    return median(a, field) / median(b, field);
  };
  double first_cpu = ratio(first_scans, baselines, &Timing::cpu);
  double rescan_cpu = ratio(rescans, baselines, &Timing::cpu);
  std::printf("warm first scan / baseline: %.2f (median wall), %.2f (median cpu)  goal cpu <= 1.50: %s\n",
              ratio(first_scans, baselines, &Timing::wall), first_cpu, first_cpu <= 1.5 ? "ok" : "OVER");
  std::printf("warm rescan / baseline:     %.2f (median wall), %.2f (median cpu)\n",
              ratio(rescans, baselines, &Timing::wall), rescan_cpu);
  if (!cold_scans.empty()) {
    std::printf("cold: %s\n", cold_how.c_str());
    std::printf("wall time of each cold run (s):\n  baseline   %s\n  %zu threads  %s\n  first scan %s\n",
                list(cold_baselines).c_str(), options.threads, list(cold_threaded).c_str(),
                list(cold_scans).c_str());
    double cold_vs_threaded = ratio(cold_scans, cold_threaded, &Timing::wall);
    std::printf("cold first scan / %zu-thread baseline: %.2f (median wall)  goal <= 1.30: %s\n",
                options.threads, cold_vs_threaded, cold_vs_threaded <= 1.3 ? "ok" : "OVER");
    std::printf("cold first scan / 1-thread baseline: %.2f (median wall)\n",
                ratio(cold_scans, cold_baselines, &Timing::wall));
  }

  if (!options.keep && options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return 0;
}
