// Times a first scan and a rescan of a synthetic library against a baseline walk that reads the
// same header bytes, on the same tree, in the same run, and prints the two ratios.
//
//   scan_bench [--candidates N] [--folders D] [--noise R] [--seed S] [--rounds K] [--dir PATH] [--keep]
//
// With --dir, the tree is made there and kept; a later run with the same --dir and shape reuses it.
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
#include "settings/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  lumavrik::bench::LibraryShape shape;
  std::string dir;
  bool keep = false;
  int rounds = 3;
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
    else if (arg == "--keep")
      options.keep = true;
    else {
      std::fprintf(stderr,
                   "usage: scan_bench [--candidates N] [--folders D] [--noise R] [--seed S] [--rounds K] "
                   "[--dir PATH] [--keep]\n");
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
};

template <typename Fn>
Timing timed(Fn&& fn) {
  double cpu = cpu_seconds();
  double wall = seconds(fn);
  return {wall, cpu_seconds() - cpu};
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
  std::vector<Timing> baselines, first_scans, rescans;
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
  std::printf("wall time of each run (s):\n  baseline   %s\n  first scan %s\n  rescan     %s\n",
              list(baselines).c_str(), list(first_scans).c_str(), list(rescans).c_str());
  std::printf("(s)            median wall  median cpu  fastest wall\n");
  const std::pair<const char*, const std::vector<Timing>*> rows[] = {
      {"baseline", &baselines}, {"first scan", &first_scans}, {"rescan", &rescans}};
  for (auto [name, runs] : rows)
    std::printf("  %-12s %11.3f %11.3f %13.3f\n", name, median(*runs, &Timing::wall),
                median(*runs, &Timing::cpu), fastest(*runs, &Timing::wall));
  double first_ratio = median(first_scans, &Timing::wall) / median(baselines, &Timing::wall);
  double rescan_ratio = median(rescans, &Timing::wall) / median(baselines, &Timing::wall);
  double first_cpu = median(first_scans, &Timing::cpu) / median(baselines, &Timing::cpu);
  double rescan_cpu = median(rescans, &Timing::cpu) / median(baselines, &Timing::cpu);
  double first_fastest = fastest(first_scans, &Timing::wall) / fastest(baselines, &Timing::wall);
  double rescan_fastest = fastest(rescans, &Timing::wall) / fastest(baselines, &Timing::wall);
  std::printf(
      "first scan / baseline: %.2f (median wall), %.2f (median cpu), %.2f (fastest)  goal <= 2.00: %s\n",
      first_ratio, first_cpu, first_fastest, first_ratio <= 2.0 ? "ok" : "OVER");
  std::printf(
      "rescan / baseline:     %.2f (median wall), %.2f (median cpu), %.2f (fastest)  goal <= 1.50: %s\n",
      rescan_ratio, rescan_cpu, rescan_fastest, rescan_ratio <= 1.5 ? "ok" : "OVER");

  if (!options.keep && options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return 0;
}
