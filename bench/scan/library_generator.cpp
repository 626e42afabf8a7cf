// The synthetic library. The mix leans on cartridge files, as real libraries do, with a good share
// of disc images (whose headers the scan reads) and a few PlayStation images, whose first 4 MiB the
// scan searches: kept few, so that reading them does not drown the per-file cost being measured.
// Every byte the scan reads is written with disc-like content: a hole would read back as zeros
// without touching the disk, and flatter the scan and the baseline alike.
#include "library_generator.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>

namespace lumavrik::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
// The blocks an ISO image's readers look at: the Xbox magic at 64 KiB, the volume descriptor at 32 KiB.
constexpr std::uint64_t kIsoHead = 128 * 1024;

struct Patch {
  std::uint64_t offset;
  std::string bytes;
};

// Bytes that look like disc content: no runs of zeros that a file system could keep as holes.
const std::string& filler() {
  static const std::string bytes = [] {
    std::string out(4 * kMiB, '\0');
    std::mt19937_64 random(42);
    for (auto& c : out) c = static_cast<char>(random() | 1);
    return out;
  }();
  return bytes;
}

// A file of `size` bytes holding the patches. Its first `dense` bytes are really written (content
// the scan reads must come from the disk, not from a hole that reads back as zeros); whatever lies
// beyond them and between the patches is a hole.
void write_image(const fs::path& path, std::uint64_t size, const std::vector<Patch>& patches,
                 std::uint64_t dense = 0) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  bool ok = true;
  for (std::uint64_t at = 0; ok && at < dense;) {
    const auto length = std::min<std::uint64_t>(dense - at, filler().size());
    ok = ::pwrite(fd, filler().data(), length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
    at += length;
  }
  for (const auto& patch : patches)
    ok = ok && ::pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset)) ==
                   static_cast<ssize_t>(patch.bytes.size());
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot fill " + path.string());
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>(v & 0xFF)};
}

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string disc_id(std::mt19937_64& random) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string id = "G";
  for (int i = 0; i < 5; ++i) id += kLetters[random() % kLetters.size()];
  return id;
}

std::string gamecube_header(const std::string& id, bool wii) {
  std::string header(1024, '\0');
  header.replace(0, id.size(), id);
  if (wii)
    header.replace(24, 4, be32(0x5D1C9EA3));
  else
    header.replace(28, 4, be32(0xC2339F3D));
  header.replace(32, 20, "Synthetic Game Title");
  return header;
}

std::string volume_descriptor(std::string_view system_id) {
  std::string descriptor(2048, '\0');
  descriptor[0] = 1;
  descriptor.replace(1, 5, "CD001");
  std::string padded(system_id);
  padded.resize(32, ' ');
  descriptor.replace(8, 32, padded);
  return descriptor;
}

std::string param_sfo(const std::string& title_id, const std::string& title) {
  std::string keys = std::string("TITLE") + '\0' + "TITLE_ID" + '\0';
  std::string title_value = title + '\0';
  std::string id_value = title_id + '\0';
  const std::uint32_t key_table = 20 + 2 * 16;
  const std::uint32_t data_table = key_table + static_cast<std::uint32_t>(keys.size());
  auto entry = [](std::uint16_t key_offset, std::uint32_t length, std::uint32_t data_offset) {
    std::string e;
    e += static_cast<char>(key_offset & 0xFF);
    e += static_cast<char>(key_offset >> 8);
    e += '\x04';
    e += '\x02';
    return e + le32(length) + le32(length) + le32(data_offset);
  };
  return std::string("\0PSF", 4) + le32(0x0101) + le32(key_table) + le32(data_table) + le32(2) +
         entry(0, static_cast<std::uint32_t>(title_value.size()), 0) +
         entry(6, static_cast<std::uint32_t>(id_value.size()),
               static_cast<std::uint32_t>(title_value.size())) +
         keys + title_value + id_value;
}

struct Cartridge {
  std::string_view folder;
  std::string_view extension;
  std::uint64_t size;
};

constexpr std::array kCartridges = {
    Cartridge{"GBA", "gba", 16 * kMiB},
    Cartridge{"Game Boy", "gb", kMiB},
    Cartridge{"Game Boy", "gbc", 2 * kMiB},
    Cartridge{"NES", "nes", 256 * 1024},
    Cartridge{"SNES", "sfc", 4 * kMiB},
    Cartridge{"SNES", "smc", 2 * kMiB},
    Cartridge{"N64", "z64", 32 * kMiB},
    Cartridge{"N64", "n64", 16 * kMiB},
    Cartridge{"Mega Drive", "md", 2 * kMiB},
    Cartridge{"DS", "nds", 64 * kMiB},
    Cartridge{"3DS", "3ds", 512 * kMiB},
    Cartridge{"Switch", "nsp", 2048 * kMiB},
    Cartridge{"Switch", "xci", 4096 * kMiB},
    Cartridge{"PC Engine", "pce", 512 * 1024},
    Cartridge{"Master System", "sms", 256 * 1024},
    Cartridge{"Game Gear", "gg", 512 * 1024},
    Cartridge{"WonderSwan", "ws", kMiB},
    Cartridge{"Lynx", "lnx", 256 * 1024},
    Cartridge{"Atari 2600", "a26", 4096},
    Cartridge{"PSP", "cso", 900 * kMiB},
    Cartridge{"Wii U", "wua", 8192 * kMiB},
};

constexpr std::array<std::string_view, 8> kNoise = {"txt", "jpg", "png", "sav", "srm", "nfo", "state", ""};

class Generator {
 public:
  Generator(const fs::path& root, const LibraryShape& shape)
      : root_(root), shape_(shape), random_(shape.seed) {}

  GeneratedLibrary run() {
    GeneratedLibrary library;
    for (std::size_t f = 0; f < shape_.folders; ++f) {
      fs::path folder = root_ / fmt::format("library-{:02}", f);
      fs::create_directories(folder);
      library.folders.push_back(folder.string());
      std::size_t share =
          shape_.candidates / shape_.folders + (f < shape_.candidates % shape_.folders ? 1 : 0);
      for (std::size_t i = 0; i < share; ++i) add_candidate(folder, library);
    }
    return library;
  }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

  fs::path place(const fs::path& folder, std::string_view system) {
    // Some systems sort their games into letter folders, as large collections often do.
    fs::path dir = folder / std::string(system);
    if (random_() % 3 == 0) dir /= std::string(1, static_cast<char>('A' + random_() % 26));
    if (made_.insert(dir.string()).second) fs::create_directories(dir);
    return dir;
  }

  std::string name() { return fmt::format("Game {} (Europe) (Rev {})", counter_++, random_() % 3); }

  void add_candidate(const fs::path& folder, GeneratedLibrary& library) {
    ++library.candidates;
    double pick = uniform();
    if (pick < 0.66) {
      const auto& cart = kCartridges[random_() % kCartridges.size()];
      auto dir = place(folder, cart.folder);
      std::string header(512, '\0');
      for (auto& c : header) c = static_cast<char>(random_());
      write_image(dir / fmt::format("{}.{}", name(), cart.extension), cart.size, {{0, header}});
    } else if (pick < 0.76) {
      bool wii = random_() % 3 == 0;
      auto dir = place(folder, wii ? "Wii" : "GameCube");
      write_image(dir / fmt::format("{}.iso", name()), wii ? 4'699'979'776 : 1'459'978'240,
                  {{0, gamecube_header(disc_id(random_), wii)}});
      ++library.disc_images;
    } else if (pick < 0.82) {
      std::string header(96, '\0');
      header.replace(0, 4, "RVZ\x01");
      std::uint32_t platform = random_() % 2 + 1;
      header.replace(72, 4, be32(platform));
      header.replace(88, 6, disc_id(random_));
      write_image(place(folder, "GameCube") / fmt::format("{}.rvz", name()), 900 * kMiB, {{0, header}});
      ++library.disc_images;
    } else if (pick < 0.84) {
      std::string header(1024, '\0');
      header.replace(0, 4, "WBFS");
      header.replace(512, 6, disc_id(random_));
      write_image(place(folder, "Wii") / fmt::format("{}.wbfs", name()), 4'000 * kMiB, {{0, header}});
      ++library.disc_images;
    } else if (pick < 0.843) {
      bool ps2 = random_() % 2 == 0;
      auto boot = ps2 ? std::string("BOOT2 = cdrom0:\\SLUS_200.01;1\n")
                      : std::string("BOOT = cdrom:\\SLUS_005.94;1\n");
      // The scan searches the first 4 MiB of these for the boot line and serial.
      write_image(
          place(folder, ps2 ? "PS2" : "PS1") / fmt::format("{}.iso", name()), ps2 ? 4'000 * kMiB : 650 * kMiB,
          {{0x8000, volume_descriptor("PLAYSTATION")}, {0x9000, boot + std::string(2048 - boot.size(), ' ')}},
          4 * kMiB);
      ++library.disc_images;
    } else if (pick < 0.8465) {
      write_image(place(folder, "PSP") / fmt::format("{}.iso", name()), 1'500 * kMiB,
                  {{0x8000, volume_descriptor("PSP GAME")}}, kIsoHead);
      ++library.disc_images;
    } else if (pick < 0.86) {
      write_image(place(folder, "Xbox") / fmt::format("{}.iso", name()), 7'000 * kMiB,
                  {{65536, "MICROSOFT*XBOX*MEDIA" + std::string(2028, '\0')}}, kIsoHead);
      ++library.disc_images;
    } else if (pick < 0.90) {
      // A cue sheet and its data track; the track is no candidate.
      bool saturn = random_() % 4 == 0;
      auto dir = place(folder, saturn ? "Saturn" : "PS1");
      auto game = name();
      std::string track(2352, '\0');
      if (saturn) track.replace(16, 15, "SEGA SEGASATURN");
      write_image(dir / (game + " (Track 1).bin"), 600 * kMiB, {{0, track}});
      std::string cue = fmt::format(
          "FILE \"{} (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", game);
      write_image(dir / (game + ".cue"), cue.size(), {{0, cue}});
      ++library.noise;
    } else if (pick < 0.94) {
      write_image(place(folder, random_() % 2 ? "PS2" : "Dreamcast") / fmt::format("{}.chd", name()),
                  (random_() % 2000 + 300) * kMiB, {{0, std::string("MComprHD") + std::string(120, '\0')}});
    } else if (pick < 0.96) {
      auto dir = place(folder, "PS1");
      write_image(dir / fmt::format("{}.m3u", name()), 64, {{0, "Disc 1.chd\nDisc 2.chd\n"}});
    } else if (pick < 0.97) {
      // A PlayStation 4 game folder: eboot.bin beside sce_sys/param.sfo.
      auto dir = place(folder, "PS4") / name();
      fs::create_directories(dir / "sce_sys");
      write_image(dir / "eboot.bin", 30 * kMiB, {{0, std::string(64, '\x7f')}});
      auto sfo = param_sfo(fmt::format("CUSA{:05}", counter_ % 100000), "Synthetic");
      write_image(dir / "sce_sys/param.sfo", sfo.size(), {{0, sfo}});
      ++library.noise;
    } else {
      std::string header(128, '\0');
      header.replace(0, 4, "CISO");
      write_image(place(folder, "GameCube") / fmt::format("{}.ciso", name()), 1'200 * kMiB, {{0, header}});
      ++library.disc_images;
    }
    while (uniform() < shape_.noise_per_candidate / (1 + shape_.noise_per_candidate))
      add_noise(folder, library);
  }

  void add_noise(const fs::path& folder, GeneratedLibrary& library) {
    auto extension = kNoise[random_() % kNoise.size()];
    auto dir = place(folder, "Extras");
    auto file = dir / (extension.empty() ? fmt::format("README {}", counter_++)
                                         : fmt::format("file {}.{}", counter_++, extension));
    write_image(file, 2048 + random_() % 65536, {{0, std::string(256, 'n')}});
    ++library.noise;
  }

  fs::path root_;
  LibraryShape shape_;
  std::mt19937_64 random_;
  std::uint64_t counter_ = 0;
  std::set<std::string> made_;
};

}  // namespace

GeneratedLibrary generate_library(const std::filesystem::path& root, const LibraryShape& shape) {
  return Generator(root, shape).run();
}

}  // namespace lumavrik::bench
