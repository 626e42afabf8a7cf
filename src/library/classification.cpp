// Classification of candidate game files: game-folder forms by name, then extension, content and folders.
#include "library/classification.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/json_reading.hpp"
#include "common/unicode.hpp"
#include "library/disc_identification.hpp"
#include "library/titles.hpp"
#include "platform/game_file.hpp"

namespace lumavrik::library {
namespace {

namespace fs = std::filesystem;

SystemId id_of(std::string_view id) {
  return *system_by_id(id);
}

struct FolderRule {
  std::string_view system;
  std::span<const std::string_view> words;
};

constexpr std::string_view kPs2Words[] = {"ps2", "playstation 2", "playstation2"};
constexpr std::string_view kPs1Words[] = {"psx", "ps1", "psone", "playstation 1", "playstation1"};
constexpr std::string_view kPspWords[] = {"psp"};
constexpr std::string_view kDreamcastWords[] = {"dreamcast"};
constexpr std::string_view kSaturnWords[] = {"saturn", "sega saturn", "segasaturn"};
constexpr std::string_view kPceWords[] = {"pce",        "pcengine",      "pc engine", "pc-engine",
                                          "turbografx", "turbografx-16", "tg16",      "pcecd"};
constexpr std::string_view kXboxWords[] = {"xbox"};

// Earlier rules win whatever the positions of the pieces in the path.
constexpr std::array<FolderRule, 7> kFolderRules = {{
    {"ps2", kPs2Words},
    {"ps1", kPs1Words},
    {"psp", kPspWords},
    {"dreamcast", kDreamcastWords},
    {"saturn", kSaturnWords},
    {"pcengine", kPceWords},
    {"xbox", kXboxWords},
}};

// Cue sheets and chd files that no folder rule places are PlayStation 2 images above this size.
constexpr std::uint64_t kChdPs1SizeLimit = 1'258'291'200;

constexpr std::string_view kSaturnMagic = "SEGA SEGASATURN";

// How much of an "md" file is read to tell a document from a Mega Drive image.
constexpr std::size_t kDocumentProbeBytes = 512;

// Valid UTF-8, allowing the last character to be cut off by the end of the sample when more follows.
bool is_utf8_sample(std::string_view sample, bool whole_file) {
  if (unicode::is_valid_utf8(sample)) return true;
  if (whole_file) return false;
  // A cut lead byte: 110xxxxx, 1110xxxx or 11110xxx within the last three bytes, and valid text before it.
  for (std::size_t cut = 1; cut <= 3 && cut <= sample.size(); ++cut) {
    const auto lead = static_cast<unsigned char>(sample[sample.size() - cut]);
    if (lead >= 0xC2 && lead <= 0xF4) return unicode::is_valid_utf8(sample.substr(0, sample.size() - cut));
  }
  return false;
}

std::optional<std::string> valid_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || !unicode::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// A PlayStation 3 or 4 answer from its parameters, titled by its folder when they hold no title.
Classification ps_folder_answer(const SfoTable& sfo, std::optional<std::string> folder_title,
                                SystemId system) {
  Classification answer{.system = system};
  if (auto it = sfo.find("TITLE_ID"); it != sfo.end()) answer.game_id = it->second;
  if (auto it = sfo.find("TITLE"); it != sfo.end()) {
    answer.title = title_on_one_line(it->second);
  } else {
    answer.title = std::move(folder_title);
  }
  return answer;
}

// The nearest folder named PS3_GAME from `game_folder` up.
std::optional<fs::path> ps3_game_folder(const fs::path& game_folder) {
  for (fs::path folder = game_folder;; folder = folder.parent_path()) {
    if (unicode::equals_ascii_case_insensitive(folder.filename().native(), "PS3_GAME")) return folder;
    if (!folder.has_relative_path() || folder.parent_path() == folder) return std::nullopt;
  }
}

bool has_usrdir(const fs::path& game_folder) {
  return std::ranges::any_of(game_folder, [](const fs::path& component) {
    return unicode::equals_ascii_case_insensitive(component.native(), "USRDIR");
  });
}

// A Vita game's parameter file, as a Vita folder dump (app/PCSE00120/eboot.bin and sce_sys/param.sfo)
// has the PlayStation 4 layout: its title id begins with PCS, or it holds the Vita's own PSP2_ keys.
bool names_a_vita_game(const SfoTable& sfo, std::string_view bytes) {
  if (auto id = sfo.find("TITLE_ID"); id != sfo.end() && id->second.starts_with("PCS")) return true;
  return std::ranges::any_of(param_sfo_keys(bytes),
                             [](const std::string& key) { return key.starts_with("PSP2_"); });
}

// A patch ("gp") or additional content ("ac") installed beside its game, as CUSA00900-UPDATE is.
bool is_patch_or_add_on(const SfoTable& sfo) {
  const auto category = sfo.find("CATEGORY");
  return category != sfo.end() && (category->second == "gp" || category->second == "ac");
}

std::optional<Classification> classify_ps3(const fs::path& game_folder) {
  const auto ps3_game = ps3_game_folder(game_folder);
  if (!ps3_game) return std::nullopt;
  SfoTable sfo;
  if (auto param = find_child_ignore_case(*ps3_game, "PARAM.SFO")) {
    if (auto content = platform::read_game_file(*param)) sfo = parse_param_sfo(*content);
  }
  return ps_folder_answer(sfo, valid_name(ps3_game->parent_path()), id_of("ps3"));
}

// The PlayStation 5 answer from param.json text.
Classification ps5_answer(std::string_view text, const fs::path& game_folder) {
  Classification answer{.system = id_of("ps5")};
  // Files written by hand or by Windows tools may begin with a byte-order mark.
  nlohmann::json json = parse_whole_json(without_byte_order_mark(text));
  if (!json.is_discarded() && json.is_object()) {
    if (auto id = json.find("titleId"); id != json.end() && id->is_string())
      answer.game_id = id->get<std::string>();
    if (auto params = json.find("localizedParameters"); params != json.end() && params->is_object()) {
      const nlohmann::json* language_entry = nullptr;
      if (auto language = params->find("defaultLanguage");
          language != params->end() && language->is_string()) {
        if (auto named = params->find(language->get<std::string>()); named != params->end())
          language_entry = &*named;
      }
      if (!language_entry) {
        if (auto english = params->find("en-US"); english != params->end()) language_entry = &*english;
      }
      if (language_entry && language_entry->is_object()) {
        if (auto name = language_entry->find("titleName");
            name != language_entry->end() && name->is_string()) {
          answer.title = title_on_one_line(name->get<std::string>());
        }
      }
    }
  }
  if (!answer.title) answer.title = valid_name(game_folder);
  return answer;
}

std::optional<Classification> classify_ps4_ps5(const fs::path& game_folder) {
  const auto sce_sys = find_child_ignore_case(game_folder, "sce_sys");
  if (!sce_sys) return std::nullopt;
  if (auto param_json = find_child_ignore_case(*sce_sys, "param.json")) {
    auto content = platform::read_game_file(*param_json);
    if (content && unicode::is_valid_utf8(*content)) return ps5_answer(*content, game_folder);
  }
  const auto param_sfo = find_child_ignore_case(*sce_sys, "param.sfo");
  if (!param_sfo) return std::nullopt;
  const auto content = platform::read_game_file(*param_sfo);
  if (!content) return std::nullopt;
  const SfoTable sfo = parse_param_sfo(*content);
  // Neither is a PlayStation 4 game: the Vita's emulator takes only packages, and a patch or an
  // add-on would list its game a second time.
  if (names_a_vita_game(sfo, *content) || is_patch_or_add_on(sfo)) return std::nullopt;
  return ps_folder_answer(sfo, valid_name(game_folder), id_of("ps4"));
}

std::optional<Classification> classify_game_folder(const fs::path& path) {
  const fs::path game_folder = path.parent_path();
  if (game_folder.empty()) return std::nullopt;
  return has_usrdir(game_folder) ? classify_ps3(game_folder) : classify_ps4_ps5(game_folder);
}

Classification system_only(SystemId system) {
  return Classification{.system = system};
}

// The system of a matching folder rule, else `fallback`.
Classification by_folders_or(const fs::path& path, SystemId fallback) {
  const SystemId by_folder = classify_by_folder_names(path);
  return system_only(by_folder != kNoSystem ? by_folder : fallback);
}

// Whether an "md" file is a text document (a README.md) rather than a Mega Drive image: its first
// 512 bytes hold no NUL byte and are valid UTF-8. An image begins with the 68000's vector table,
// whose addresses hold NUL bytes. A file that cannot be read is not called a document.
bool is_text_document(const fs::path& path) {
  const auto file = platform::GameFile::open(path);
  if (!file) return false;
  const std::string sample = file->read_at_most(0, kDocumentProbeBytes);
  if (sample.empty() && file->size() != 0) return false;  // the read failed
  if (sample.find('\0') != std::string::npos) return false;
  return is_utf8_sample(sample, file->size() <= sample.size());
}

// An "iso" image whose header names no system: placed only by a folder rule of a system of such images.
std::optional<Classification> iso_by_folders(const fs::path& path) {
  const SystemId by_folder = classify_by_folder_names(path);
  for (auto allowed : {"ps1", "ps2", "psp", "xbox"}) {
    if (by_folder == id_of(allowed)) return system_only(by_folder);
  }
  return std::nullopt;
}

// A file of the GameCube and Wii row, "iso" images of other systems included, `ext` its extension in
// lower case: the files read most, opened by their path's text, one opening for both readers.
std::optional<Classification> classify_disc_image(const std::string& path, std::string_view ext,
                                                  std::uint64_t size) {
  const auto file = platform::GameFile::open(path.c_str());
  if (file) {
    if (auto disc = identify_disc_with_extension(ext, *file))
      return Classification{
          .kind = std::move(disc->platform), .game_id = std::move(disc->game_id), .system = kGameCubeWii};
  }
  if (ext != "iso") return std::nullopt;
  if (file) {
    if (auto image = sniff_iso_image(*file, size)) return image;
  }
  return iso_by_folders(fs::path(path));
}

}  // namespace

std::optional<Classification> classify_path_text(const std::string& path, std::uint64_t size) {
  const auto slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const auto dot = name.rfind('.');
  if (!name.empty() && dot != std::string_view::npos && dot != 0 && unicode::is_valid_utf8(name)) {
    const std::string ext = unicode::ascii_lower(name.substr(dot + 1));
    const SystemId system = system_for_extension(ext);
    // The same answer as classify_path's last line, reached by no earlier test of it.
    const bool by_extension_alone = system != kNoSystem && system != kGameCubeWii && system != id_of("ps1") &&
                                    ext != "iso" && ext != "chd" && ext != "vpk" && ext != "cue" &&
                                    ext != "bin" && ext != "md" &&
                                    !unicode::equals_ascii_case_insensitive(name, "eboot.bin");
    if (by_extension_alone) return system_only(system);
    if (system == kGameCubeWii) return classify_disc_image(path, ext, size);
  }
  return classify_path(fs::path(path), size);
}

bool classified_by_own_bytes(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  if (!unicode::is_valid_utf8(ext)) return false;
  const std::string lower = unicode::ascii_lower(ext);
  // Cue sheets read their first track too; "eboot.bin" has no such extension.
  return lower == "iso" || lower == "vpk" || lower == "md" || system_for_extension(lower) == kGameCubeWii;
}

bool titles_from_game_files(SystemId system) {
  for (auto id : {"ps3", "ps4", "ps5", "psvita"})
    if (system == id_of(id)) return true;
  return false;
}

std::optional<std::string> dump_folder_name(const fs::path& boot_file) {
  const auto name = valid_name(boot_file);
  if (!name || !unicode::equals_ascii_case_insensitive(*name, "eboot.bin")) return std::nullopt;
  const fs::path game_folder = boot_file.parent_path();
  if (game_folder.empty()) return std::nullopt;
  if (!has_usrdir(game_folder)) return valid_name(game_folder);
  const auto ps3_game = ps3_game_folder(game_folder);
  if (!ps3_game) return std::nullopt;
  return valid_name(ps3_game->parent_path());
}

SystemId classify_by_folder_names(const fs::path& path) {
  std::string text = unicode::to_lower(unicode::decode_lossy(path.native()));
  std::ranges::replace(text, '\\', '/');
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  for (;;) {
    const auto slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (const auto& rule : kFolderRules) {
    for (auto piece : pieces) {
      if (std::ranges::find(rule.words, piece) != rule.words.end()) return id_of(rule.system);
    }
  }
  return kNoSystem;
}

bool cue_points_to_saturn(const fs::path& cue_sheet) {
  const auto content = platform::read_game_file(cue_sheet);
  if (!content) return false;
  const std::string text = unicode::decode_lossy(*content);
  // Only the first FILE line counts.
  std::optional<std::string_view> file_line;
  for (std::string_view rest = text;;) {
    const auto feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode::trim_start(line);
    if (line.size() >= 4 && unicode::equals_ascii_case_insensitive(line.substr(0, 4), "FILE")) {
      file_line = line;
      break;
    }
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  if (!file_line) return false;
  const auto open = file_line->find('"');
  if (open == std::string_view::npos) return false;
  const auto close = file_line->find('"', open + 1);
  if (close == std::string_view::npos) return false;
  // The name keeps its letter case: Linux file names are case-sensitive.
  const std::string_view name = file_line->substr(open + 1, close - open - 1);
  const fs::path folder = cue_sheet.parent_path();
  if (folder.empty()) return false;
  const auto data = platform::GameFile::open(folder / fs::path(std::string(name)));
  if (!data) return false;
  return data->read_at_most(0, kSaturnMagic.size()) == kSaturnMagic ||
         data->read_at_most(16, kSaturnMagic.size()) == kSaturnMagic;
}

std::optional<fs::path> find_child_ignore_case(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string entry = unicode::decode_lossy(it->path().filename().native());
    if (unicode::equals_ascii_case_insensitive(entry, name)) return folder / it->path().filename();
  }
  return std::nullopt;
}

std::optional<Classification> classify_path(const fs::path& path, std::uint64_t size) {
  const auto name = valid_name(path);
  if (!name) return std::nullopt;
  if (unicode::equals_ascii_case_insensitive(*name, "eboot.bin")) return classify_game_folder(path);

  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = unicode::ascii_lower(std::string_view(*name).substr(dot + 1));

  if (ext == "chd") return by_folders_or(path, size <= kChdPs1SizeLimit ? id_of("ps1") : id_of("ps2"));
  if (ext == "vpk") return read_vpk_param_sfo(path);
  if (ext == "cue") {
    if (cue_points_to_saturn(path)) return system_only(id_of("saturn"));
    return by_folders_or(path, id_of("ps1"));
  }
  if (ext == "bin") return std::nullopt;

  const SystemId system = system_for_extension(ext);
  if (system == kNoSystem) return std::nullopt;
  if (system == id_of("ps1")) return by_folders_or(path, system);
  if (system == kGameCubeWii) return classify_disc_image(path.native(), ext, size);
  if (ext == "md" && is_text_document(path)) return std::nullopt;
  return system_only(system);
}

}  // namespace lumavrik::library
