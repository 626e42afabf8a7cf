// The real program's memory while it installs, then updates, an emulator whose release is one large
// AppImage: the file is made on the fly and served from 127.0.0.1 by a release service of the
// benchmark's own, so nothing of it is held in memory or written to disk but what the program
// writes.
//
//   install_bench [--mib N] [--rounds K] [--program PATH] [--dir PATH]
//
// The program runs headless in a private home whose LUMAVRIK_GITHUB_API names the local service. The
// first round is `install_engine` for ps2 (PCSX2), each further one an `update_engine` to a new tag
// of the same file. Before each command the program's peak resident memory is reset to its resident
// memory (/proc/PID/clear_refs); after it the peak (VmHWM) is read. Goal: no install or update makes
// the peak grow more than 64 MiB above the resident memory before it, whatever the file's size. The
// exit status is 3 when that is missed.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bench_folder.hpp"
#include "common/running_program.hpp"
#include "install/release_source.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumavrik::bench::BridgeClient;
using lumavrik::bench::GeneratedAppImage;
using lumavrik::bench::ReleaseServer;
using lumavrik::bench::RunningProgram;

constexpr double kGoalMib = 64;
constexpr const char* kRepository = "PCSX2/pcsx2";
constexpr const char* kAsset = "pcsx2-v2.6.0-linux-appimage-x64-Qt.AppImage";

struct Options {
  std::uint64_t mib = 850;
  int rounds = 3;
  fs::path program = LUMAVRIK_PROGRAM;
  fs::path dir;
};

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "install_bench: %s\n", what.c_str());
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) give_up(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--mib")
      options.mib = std::stoull(value());
    else if (arg == "--rounds")
      options.rounds = std::max(1, std::stoi(value()));
    else if (arg == "--program")
      options.program = value();
    else if (arg == "--dir")
      options.dir = value();
    else
      give_up(fmt::format("unknown argument {}", arg));
  }
  return options;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Round {
  std::string command;
  double seconds = 0;
  double before_mib = 0;
  double peak_mib = 0;
  double growth_mib() const { return peak_mib - before_mib; }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options = parse(argc, argv);
  const fs::path root = lumavrik::bench::bench_folder(options.dir, "install-bench");
  const fs::path home = root / "home";
  fs::remove_all(home);

  GeneratedAppImage file(options.mib << 20);
  std::printf("AppImage of %.0f MiB, made on the fly; hashing it for the release's digest\n",
              mib(file.size()));
  const auto hashing = Clock::now();
  const std::string digest = file.digest();
  std::printf("  %s in %.1f s\n", digest.c_str(),
              std::chrono::duration<double>(Clock::now() - hashing).count());

  ReleaseServer server(kRepository, "v2.6.0", kAsset, file, digest);
  ::setenv("LUMAVRIK_GITHUB_API", server.base_url().c_str(), 1);
  RunningProgram program(options.program, home);
  BridgeClient page(program);
  std::printf("program %s, pid %d, resident %.1f MiB at start\n", options.program.c_str(), program.pid(),
              mib(program.resident_bytes()));

  const fs::path engine = home / "data" / "com.caldrenvoss.lumavrik" / "engines" / "ps2";
  std::vector<Round> rounds;
  for (int i = 0; i < options.rounds; ++i) {
    const std::string tag = fmt::format("v2.6.{}", i);
    server.set_tag(tag);
    Round round{.command = i == 0 ? "install_engine" : "update_engine"};
    round.before_mib = mib(program.resident_bytes());
    program.reset_peak();
    const auto started = Clock::now();
    const std::string reply = page.call(round.command, R"({"system":"ps2"})");
    round.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    round.peak_mib = mib(program.peak_resident_bytes());
    if (reply.find(R"("ok")") == std::string::npos) give_up(fmt::format("{}: {}", round.command, reply));
    std::error_code ec;
    const auto size = fs::file_size(engine / kAsset, ec);
    if (ec || size != file.size())
      give_up(fmt::format("{} left no whole AppImage in {}", round.command, engine.string()));
    if (read_text(engine / "lumavrik-version.txt") != tag)
      give_up(round.command + " left another version marker");
    std::printf("%-15s %6.1f s (%5.0f MiB/s)  resident before %6.1f MiB, peak %7.1f MiB: +%.1f MiB\n",
                round.command.c_str(), round.seconds, mib(file.size()) / round.seconds, round.before_mib,
                round.peak_mib, round.growth_mib());
    rounds.push_back(round);
  }

  const auto worst = std::ranges::max_element(rounds, {}, &Round::growth_mib);
  const bool met = worst->growth_mib() <= kGoalMib;
  std::printf("\n== goals\n");
  std::printf(
      "%s peak resident growth of an install or update of a %.0f MiB AppImage: first +%.1f MiB, "
      "worst +%.1f MiB (%s), goal at most +%.0f MiB\n",
      met ? "met   " : "MISSED", mib(file.size()), rounds.front().growth_mib(), worst->growth_mib(),
      worst->command.c_str(), kGoalMib);
  if (options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return met ? 0 : 3;
}
