// The synthetic library. Both mixes lean on cartridge files, as real libraries do, with a share of
// disc images (whose headers the scan reads) and a few PlayStation images, whose first 4 MiB the
// scan searches: kept few, so that reading them does not drown the per-file cost being measured.
// Every byte the scan reads is written with disc-like content: a hole would read back as zeros
// without touching the disk, and flatter the scan and the baseline alike.
#include "library_generator.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <span>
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

// The start of a Mega Drive image: the 68000's vector table (whose addresses hold NUL bytes), then
// the header the console checks at 0x100.
std::string megadrive_header(std::string_view title) {
  std::string header(512, '\0');
  header.replace(0, 4, be32(0x00FFFE00));
  for (std::size_t vector = 4; vector < 0x100; vector += 4) header.replace(vector, 4, be32(0x00000200));
  std::string name(title.substr(0, 48));
  name.resize(48, ' ');
  header.replace(0x100, 32, "SEGA MEGA DRIVE (C)SEGA 1991.JAN");
  header.replace(0x120, 48, name);
  header.replace(0x150, 48, name);
  header.replace(0x180, 14, "GM 00001009-00");
  return header;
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

// The cartridge mix: the ROM sets users keep, weighted by the size of each set, with the dump sizes
// each system's cartridges came in (iNES and Lynx files carry their own header beyond the ROM).
struct RomSet {
  std::string_view folder;
  std::string_view extension;
  unsigned weight;
  std::span<const std::uint64_t> sizes;
};

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kNesSizes[] = {24 * kKiB + 16,  40 * kKiB + 16,  64 * kKiB + 16, 128 * kKiB + 16,
                                       256 * kKiB + 16, 384 * kKiB + 16, 512 * kKiB + 16};
constexpr std::uint64_t kSnesSizes[] = {512 * kKiB, kMiB, 1536 * kKiB, 2 * kMiB, 3 * kMiB, 4 * kMiB};
constexpr std::uint64_t kGbSizes[] = {32 * kKiB, 64 * kKiB, 128 * kKiB, 256 * kKiB, 512 * kKiB, kMiB};
constexpr std::uint64_t kGbcSizes[] = {512 * kKiB, kMiB, 2 * kMiB};
constexpr std::uint64_t kGbaSizes[] = {4 * kMiB, 8 * kMiB, 16 * kMiB, 32 * kMiB};
constexpr std::uint64_t kMdSizes[] = {512 * kKiB, kMiB, 2 * kMiB, 4 * kMiB};
constexpr std::uint64_t kN64Sizes[] = {4 * kMiB, 8 * kMiB, 12 * kMiB, 16 * kMiB, 32 * kMiB, 64 * kMiB};
constexpr std::uint64_t kSmallSizes[] = {32 * kKiB, 128 * kKiB, 256 * kKiB, 512 * kKiB};
constexpr std::uint64_t kPceSizes[] = {256 * kKiB, 384 * kKiB, 512 * kKiB, 768 * kKiB, kMiB};
constexpr std::uint64_t kA26Sizes[] = {2 * kKiB, 4 * kKiB, 8 * kKiB, 16 * kKiB};
constexpr std::uint64_t kLynxSizes[] = {128 * kKiB + 64, 256 * kKiB + 64, 512 * kKiB + 64};
constexpr std::uint64_t kHandheldSizes[] = {512 * kKiB, kMiB, 2 * kMiB, 4 * kMiB};
constexpr std::uint64_t kNdsSizes[] = {8 * kMiB, 16 * kMiB, 32 * kMiB, 64 * kMiB, 128 * kMiB, 256 * kMiB};
constexpr std::uint64_t k3dsSizes[] = {512 * kMiB, 1024 * kMiB, 2048 * kMiB, 4096 * kMiB};
constexpr std::uint64_t kSwitchSizes[] = {1024 * kMiB, 4096 * kMiB, 8192 * kMiB, 16384 * kMiB};

constexpr std::array kRomSets = {
    RomSet{"NES", "nes", 2800, kNesSizes},
    RomSet{"SNES", "sfc", 3500, kSnesSizes},
    RomSet{"Game Boy", "gb", 1600, kGbSizes},
    RomSet{"Game Boy Color", "gbc", 1000, kGbcSizes},
    RomSet{"GBA", "gba", 2700, kGbaSizes},
    RomSet{"Mega Drive", "md", 1800, kMdSizes},
    RomSet{"N64", "z64", 900, kN64Sizes},
    RomSet{"Master System", "sms", 550, kSmallSizes},
    RomSet{"Game Gear", "gg", 400, kSmallSizes},
    RomSet{"PC Engine", "pce", 500, kPceSizes},
    RomSet{"Atari 2600", "a26", 600, kA26Sizes},
    RomSet{"Lynx", "lnx", 100, kLynxSizes},
    RomSet{"WonderSwan", "ws", 300, kHandheldSizes},
    RomSet{"Neo Geo Pocket", "ngp", 100, kHandheldSizes},
    RomSet{"DS", "nds", 1200, kNdsSizes},
    RomSet{"3DS", "3ds", 100, k3dsSizes},
    RomSet{"Switch", "xci", 60, kSwitchSizes},
};

constexpr double kCartridgeShare = 0.80;
// Where the cartridges of the disc mix end: its other candidates are chosen above it.
constexpr double kDiscMixCartridges = 0.66;

// Words of the titles, which come out as the common ROM sets write them: "Title - Subtitle (Region)
// (Languages) (Rev 1)".
constexpr std::string_view kTitleWords[] = {
    "Super",   "Mega",     "Dragon",  "Quest",  "Legend",  "Star",    "Kid",      "Ninja",   "Castle",
    "Racing",  "Soccer",   "Turbo",   "Hero",   "Island",  "World",   "Battle",   "Space",   "Tennis",
    "Golf",    "Puzzle",   "Fighter", "Knight", "Monster", "Dungeon", "Pinball",  "Rally",   "Blaster",
    "Shadow",  "Crystal",  "Thunder", "Magic",  "Ghost",   "Rocket",  "Jungle",   "Ocean",   "Galaxy",
    "Street",  "Baseball", "Hockey",  "Boxing", "Wars",    "Tales",   "Saga",     "Force",   "Squad",
    "Planet",  "Kingdom",  "Empire",  "Spirit", "Fantasy", "Mario",   "Sonic",    "Pac",     "Bomber",
    "Metal",   "Gear",     "Robo",    "Cyber",  "Dino",    "Tiny",    "Wild",     "Blue",    "Red",
    "Golden",  "Silver",   "Iron",    "Fire",   "Ice",     "Storm",   "Sky",      "Moon",    "Sun",
    "Pirates", "Samurai",  "Zombie",  "Wizard", "Circus",  "Derby",   "Olympics", "Pro",     "Champion",
    "Hunter",  "Raider",   "Patrol",  "Rescue", "Strike",  "Attack",  "Escape",   "Journey", "Mystery"};
constexpr std::string_view kNumerals[] = {" II", " III", " 2", " 3", " 64", " Advance", " DX", " '95"};
constexpr std::string_view kRegions[] = {
    "(USA)",    "(USA)",     "(USA)",   "(Europe)", "(Europe)",      "(Japan)", "(Japan)",  "(World)",
    "(France)", "(Germany)", "(Spain)", "(Italy)",  "(USA, Europe)", "(Korea)", "(Brazil)", "(Australia)"};
constexpr std::string_view kLanguages[] = {" (En,Fr,De)", " (En,Fr,De,Es,It)", " (En,Ja)", " (Fr,De)"};
constexpr std::string_view kSaves[] = {"srm", "sav", "state", "state1", "rtc"};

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
    if (shape_.mix == LibraryMix::Cartridges) {
      const double pick = uniform();
      if (pick < kCartridgeShare) {
        add_rom(folder, library);
      } else {
        // The rest in the proportions of the disc mix's own other candidates.
        add_other(
            folder, library,
            kDiscMixCartridges + (pick - kCartridgeShare) / (1 - kCartridgeShare) * (1 - kDiscMixCartridges));
      }
      while (uniform() < shape_.noise_per_candidate / (1 + shape_.noise_per_candidate))
        add_noise_beside_roms(folder, library);
      return;
    }
    // The disc mix draws its random numbers as it always did: the same seed makes the same tree.
    double pick = uniform();
    if (pick < kDiscMixCartridges) {
      const auto& cart = kCartridges[random_() % kCartridges.size()];
      auto dir = place(folder, cart.folder);
      std::string header(512, '\0');
      for (auto& c : header) c = static_cast<char>(random_());
      write_image(dir / fmt::format("{}.{}", name(), cart.extension), cart.size, {{0, header}});
      ++library.cartridges;
    } else {
      add_other(folder, library, pick);
    }
    while (uniform() < shape_.noise_per_candidate / (1 + shape_.noise_per_candidate))
      add_noise(folder, library);
  }

  // A candidate of the disc mix other than a cartridge, `pick` in [kDiscMixCartridges, 1).
  void add_other(const fs::path& folder, GeneratedLibrary& library, double pick) {
    if (pick < 0.76) {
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
  }

  // A cartridge of the ROM sets, in its system's folder, sorted into letter folders in some library
  // folders as large collections often are.
  void add_rom(const fs::path& folder, GeneratedLibrary& library) {
    if (rom_weights_ == 0)
      for (const auto& set : kRomSets) rom_weights_ += set.weight;
    unsigned at = static_cast<unsigned>(random_() % rom_weights_);
    const RomSet* set = kRomSets.data();
    for (; at >= set->weight; ++set) at -= set->weight;
    const std::string title = rom_title();
    fs::path dir = folder / std::string(set->folder);
    auto [sorting, added] = lettered_.try_emplace(dir.string(), false);
    if (added) sorting->second = random_() % 3 == 0;
    if (sorting->second) {
      const char first = title.front();
      dir /= std::string(1, first >= 'A' && first <= 'Z' ? first : '#');
    }
    if (made_.insert(dir.string()).second) fs::create_directories(dir);
    fs::path file;
    do {
      // Drawn one after another: the order in which a call's arguments are computed is the compiler's.
      const std::string_view region = kRegions[random_() % std::size(kRegions)];
      const std::string_view languages =
          random_() % 7 == 0 ? kLanguages[random_() % std::size(kLanguages)] : "";
      const std::string revision = random_() % 10 == 0 ? fmt::format(" (Rev {})", random_() % 2 + 1) : "";
      file = dir / fmt::format("{} {}{}{}.{}", title, region, languages, revision, set->extension);
    } while (!files_.insert(file.string()).second);
    const std::uint64_t size = set->sizes[random_() % set->sizes.size()];
    // One block is written, as the scan reads an "md" file's start; the rest is a hole, which reads
    // of the scan never reach.
    std::string header = set->extension == "md" ? megadrive_header(title) : filler().substr(0, 512);
    write_image(file, size, {{0, std::move(header)}});
    last_rom_ = file;
    ++library.cartridges;
  }

  std::string rom_title() {
    const auto word = [&] { return kTitleWords[random_() % std::size(kTitleWords)]; };
    std::string title(word());
    for (std::size_t more = random_() % 3; more > 0; --more) title += fmt::format(" {}", word());
    if (random_() % 5 == 0) title += kNumerals[random_() % std::size(kNumerals)];
    if (random_() % 3 == 0) {
      title += " - ";
      title += word();
      title += ' ';
      title += word();
    }
    if (random_() % 12 == 0) title += ", The";
    return title;
  }

  // Saves and states beside the cartridges, as emulators leave them, and the library's extras.
  void add_noise_beside_roms(const fs::path& folder, GeneratedLibrary& library) {
    if (last_rom_.empty() || random_() % 3 == 0) {
      add_noise(folder, library);
      return;
    }
    fs::path save = last_rom_;
    save.replace_extension(kSaves[random_() % std::size(kSaves)]);
    if (!files_.insert(save.string()).second) return;
    write_image(save, random_() % 2 ? 8 * kKiB : 32 * kKiB + random_() % 4096, {{0, std::string(256, 's')}});
    ++library.noise;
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
  // Of the cartridge mix: whether each system folder is sorted into letter folders, the files made
  // (titles repeat), the last cartridge made (its saves go beside it), the sum of the sets' weights.
  std::map<std::string, bool> lettered_;
  std::set<std::string> files_;
  fs::path last_rom_;
  unsigned rom_weights_ = 0;
};

}  // namespace

std::string_view mix_name(LibraryMix mix) {
  return mix == LibraryMix::Cartridges ? "cartridges" : "discs";
}

std::optional<LibraryMix> mix_named(std::string_view name) {
  for (auto mix : {LibraryMix::Cartridges, LibraryMix::Discs})
    if (mix_name(mix) == name) return mix;
  return std::nullopt;
}

std::string shape_line(const LibraryShape& shape) {
  return fmt::format("mix {} candidates {} folders {} noise {} seed {}", mix_name(shape.mix),
                     shape.candidates, shape.folders, shape.noise_per_candidate, shape.seed);
}

GeneratedLibrary generate_library(const std::filesystem::path& root, const LibraryShape& shape) {
  return Generator(root, shape).run();
}

}  // namespace lumavrik::bench
