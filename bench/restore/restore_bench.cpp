// The real program's memory while it restores a backup whose one save is large: a zip of a few
// hundred kilobytes whose entry unpacks to `--mib` MiB, named by `--lines` lines of its manifest (each
// a DS save of the library), made by the benchmark as it writes it, never whole in its memory.
//
//   restore_bench [--mib N] [--lines L] [--rounds K] [--program PATH] [--dir PATH]
//
// The program runs headless in a private home. Each round sends `restore_backup` of that archive:
// the first writes every save, the later ones find them holding the archive's content already.
// Before each the program's peak resident memory is reset to its resident memory
// (/proc/PID/clear_refs); after it the peak (VmHWM) is read. Goal: no restore makes the peak grow
// more than 64 MiB above the resident memory before it, whatever the entry's size. The exit status is
// 3 when that is missed.
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bench_folder.hpp"
#include "common/running_program.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumavrik::bench::BridgeClient;
using lumavrik::bench::RunningProgram;

constexpr double kGoalMib = 64;
constexpr const char* kArchiveName = "backup-000000000001.zip";

struct Options {
  std::uint64_t mib = 400;
  int lines = 3;
  int rounds = 2;
  fs::path program = LUMAVRIK_PROGRAM;
  fs::path dir;
};

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "restore_bench: %s\n", what.c_str());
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
    else if (arg == "--lines")
      options.lines = std::max(1, std::stoi(value()));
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

std::string error_of(archive* zip) {
  const char* text = archive_error_string(zip);
  return text ? text : "the zip writer failed";
}

struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

void add_entry(archive* zip, const std::string& name, std::uint64_t size,
               const std::function<void(std::uint64_t offset, std::vector<char>& block)>& fill) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_mode(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  if (archive_write_header(zip, entry.get()) != ARCHIVE_OK) give_up(error_of(zip));
  std::vector<char> block;
  for (std::uint64_t offset = 0; offset < size; offset += block.size()) {
    block.assign(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, 1 << 20)), '\0');
    fill(offset, block);
    if (archive_write_data(zip, block.data(), block.size()) != static_cast<la_ssize_t>(block.size()))
      give_up(error_of(zip));
  }
}

// The archive: "files/0/Game.sav" of `bytes` bytes (each 4 KiB block zeros but for its number, so it
// deflates a thousandfold), then a manifest naming it for each of `saves`.
void write_archive(const fs::path& file, std::uint64_t bytes, const std::vector<fs::path>& saves) {
  std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_options(zip.get(), "zip:compression=deflate") != ARCHIVE_OK ||
      archive_write_open_filename(zip.get(), file.c_str()) != ARCHIVE_OK)
    give_up(error_of(zip.get()));
  add_entry(zip.get(), "files/0/Game.sav", bytes, [](std::uint64_t offset, std::vector<char>& block) {
    for (std::size_t at = 0; at < block.size(); at += 4096) {
      const std::uint64_t number = (offset + at) / 4096;
      std::memcpy(block.data() + at, &number, std::min<std::size_t>(sizeof number, block.size() - at));
    }
  });
  std::string manifest = "[";
  for (std::size_t i = 0; i < saves.size(); ++i)
    manifest += fmt::format(R"({}{{"archive": "files/0/Game.sav", "original": "{}"}})", i == 0 ? "" : ", ",
                            saves[i].string());
  manifest += "]";
  add_entry(zip.get(), "manifest.json", manifest.size(), [&](std::uint64_t offset, std::vector<char>& block) {
    std::memcpy(block.data(), manifest.data() + offset, block.size());
  });
  if (archive_write_close(zip.get()) != ARCHIVE_OK) give_up(error_of(zip.get()));
}

struct Round {
  double seconds = 0;
  double before_mib = 0;
  double peak_mib = 0;
  double growth_mib() const { return peak_mib - before_mib; }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options = parse(argc, argv);
  const fs::path root = lumavrik::bench::bench_folder(options.dir, "restore-bench");
  const fs::path home = root / "home";
  fs::remove_all(home);
  for (const char* folder : {"data", "config", "home"}) fs::create_directories(home / folder);
  // The program's own folders, found as it finds them, for its settings and backups folder.
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("HOME", (home / "home").c_str(), 1);

  const fs::path games = home / "home" / "games";
  fs::create_directories(games);
  lumavrik::settings::Settings settings;
  settings.folders = {games.string()};
  auto settings_file = lumavrik::settings::settings_path();
  if (!settings_file) give_up(settings_file.error());
  if (auto written = lumavrik::settings::write_settings_file(*settings_file, settings); !written)
    give_up(written.error());
  const fs::path backups = settings_file->parent_path() / "backups";
  fs::create_directories(backups);

  std::vector<fs::path> saves;
  for (int i = 0; i < options.lines; ++i) saves.push_back(games / fmt::format("Game {}.sav", i + 1));
  const std::uint64_t bytes = options.mib << 20;
  const auto making = Clock::now();
  write_archive(backups / kArchiveName, bytes, saves);
  std::printf("archive of %.0f KiB holding one entry of %.0f MiB named on %d lines, made in %.1f s\n",
              static_cast<double>(fs::file_size(backups / kArchiveName)) / 1024.0, mib(bytes), options.lines,
              std::chrono::duration<double>(Clock::now() - making).count());

  RunningProgram program(options.program, home);
  BridgeClient page(program);
  std::printf("program %s, pid %d, resident %.1f MiB at start\n", options.program.c_str(), program.pid(),
              mib(program.resident_bytes()));

  std::vector<Round> rounds;
  for (int i = 0; i < options.rounds; ++i) {
    Round round;
    round.before_mib = mib(program.resident_bytes());
    program.reset_peak();
    const auto started = Clock::now();
    const std::string reply = page.call("restore_backup", fmt::format(R"({{"name":"{}"}})", kArchiveName));
    round.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    round.peak_mib = mib(program.peak_resident_bytes());
    if (reply.find(fmt::format(R"("ok":{})", options.lines)) == std::string::npos)
      give_up(fmt::format("restore_backup: {}", reply));
    for (const auto& save : saves) {
      std::error_code ec;
      if (fs::file_size(save, ec) != bytes || ec) give_up(fmt::format("{} is not whole", save.string()));
    }
    std::printf("restore_backup %d  %6.1f s  resident before %6.1f MiB, peak %7.1f MiB: +%.1f MiB\n", i + 1,
                round.seconds, round.before_mib, round.peak_mib, round.growth_mib());
    rounds.push_back(round);
  }

  const auto worst = std::ranges::max_element(rounds, {}, &Round::growth_mib);
  const bool met = worst->growth_mib() <= kGoalMib;
  std::printf("\n== goals\n");
  std::printf(
      "%s peak resident growth of a restore of one %.0f MiB entry on %d lines: first +%.1f MiB, worst "
      "+%.1f MiB, goal at most +%.0f MiB\n",
      met ? "met   " : "MISSED", mib(bytes), options.lines, rounds.front().growth_mib(), worst->growth_mib(),
      kGoalMib);
  if (options.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return met ? 0 : 3;
}
