// The libretro thumbnail provider.
#include "metadata/libretro.hpp"

#include <fmt/format.h>

#include "library/titles.hpp"
#include "metadata/http_status.hpp"
#include "metadata/service_addresses.hpp"
#include "metadata/url_encoding.hpp"

namespace lumavrik::metadata {
namespace {

// Models whose pictures the thumbnail repositories keep apart from their system's: by the file's
// extension, or by the disc kind.
struct ModelFolder {
  std::string_view system;
  std::string_view extension;
  std::string_view kind;
  std::string_view folder;
};

constexpr ModelFolder kModelFolders[] = {
    {"gb", "gbc", "", "Nintendo - Game Boy Color"},
    {"wonderswan", "wsc", "", "Bandai - WonderSwan Color"},
    {"ngp", "ngc", "", "SNK - Neo Geo Pocket Color"},
    {"pcengine", "sgx", "", "NEC - PC Engine SuperGrafx"},
    {"nes", "fds", "", "Nintendo - Family Computer Disk System"},
    {"gamecube_wii", "", "wii", "Nintendo - Wii"},
};

// The match runs on the system row's id, not its libretro folder. With an extension set, only the
// extension decides: "gb" with a ".gbc" file matches the Game Boy Color row. Without one, the
// file's kind must be present and equal: a "gamecube_wii" file with kind "wii" matches, while one
// with no kind never does.
bool names_model(const ModelFolder& model, std::string_view system, const GameFileFacts& file) {
  if (model.system != system) return false;
  if (!model.extension.empty()) return model.extension == file.extension;
  return file.kind && model.kind == *file.kind;
}

// The signs no thumbnail name holds: "™" and "®", as parameter files write "Demon's Souls™".
constexpr std::string_view kMarks[] = {"\u2122", "\u00AE"};

}  // namespace

std::string without_trademark_signs(std::string_view title) {
  std::string out(title);
  for (const auto mark : kMarks) {
    // The search resumes at the erase point because erasing shifts the rest left, so adjacent
    // marks such as "™™" are all removed.
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
      out.erase(at, mark.size());
      // "Name™ II" reads "Name II", "Name ™" reads "Name".
      if (at > 0 && out[at - 1] == ' ' && (at == out.size() || out[at] == ' ')) out.erase(--at, 1);
    }
  }
  return out;
}

Result<std::string> libretro_address() {
  return service_address(Service::LibretroThumbnails);
}

// Example: "Fish & Chips?" gives "Fish _ Chips_" when Replaced and "Fish & Chips_" when Kept.
std::string sanitize_file_name(std::string_view name, Ampersand ampersand) {
  const std::string_view replaced = ampersand == Ampersand::Kept ? "*/:`<>?\\|\"" : "&*/:`<>?\\|\"";
  std::string out(name);
  for (char& c : out)
    if (replaced.find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string thumbnail_url(std::string_view base, std::string_view folder, std::string_view title,
                          Ampersand ampersand) {
  // Sanitizing comes before encoding, so a "/" in a title becomes "_" and never splits the path.
  // Example: folder "Nintendo - Game Boy" and title "A/B" give base +
  // "/Nintendo%20-%20Game%20Boy/Named_Boxarts/A_B.png".
  return fmt::format(
      "{}/{}/Named_Boxarts/{}", base, encode_path_segment(folder),
      encode_path_segment(sanitize_file_name(without_trademark_signs(title), ampersand) + ".png"));
}

std::vector<std::string_view> thumbnail_folders(library::SystemId system, const GameFileFacts& file) {
  // The bound check comes before indexing system_table; an out-of-range id answers no folders.
  if (system >= library::kSystemCount) return {};
  const auto& row = library::system_table()[system];
  if (!row.libretro_system) return {};
  std::vector<std::string_view> folders;
  for (const auto& model : kModelFolders)
    if (names_model(model, row.id, file)) folders.push_back(model.folder);
  // The system folder always comes last, so a model's own folder is asked first. Example: a Game
  // Boy ".gbc" file gives the Game Boy Color folder, then the system's.
  folders.push_back(*row.libretro_system);
  return folders;
}

LibretroProvider::LibretroProvider(Result<std::string> address)
    : address_(std::move(address)), client_(settings::http_client()) {}

SearchResult LibretroProvider::search(std::string_view title, library::SystemId system) {
  // Empty facts match no model row, since every row needs an extension or a kind, so only the
  // system folder is asked.
  return search_file(title, system, {});
}

SearchResult LibretroProvider::search_file(std::string_view title, library::SystemId system,
                                           const GameFileFacts& file) {
  const auto folders = thumbnail_folders(system, file);
  // The folder check runs before the address check, so a system without thumbnails answers not
  // found even when the configured address was refused.
  if (folders.empty()) return std::optional<GameMetadata>();
  if (!address_) return fail(address_.error());
  const bool has_ampersand = title.find('&') != std::string_view::npos;
  for (const auto folder : folders) {
    for (const auto ampersand : {Ampersand::Replaced, Ampersand::Kept}) {
      // Without "&" in the title the Kept name would equal the Replaced one, so that second
      // request is skipped.
      if (ampersand == Ampersand::Kept && !has_ampersand) break;
      std::string url = thumbnail_url(*address_, folder, title, ampersand);
      if (missing_.contains(url)) continue;
      auto response = client_.send({.method = "HEAD", .url = url});
      // A transport failure ends the whole search; the folders not yet asked are not tried.
      if (!response) return fail(std::move(response.error()));
      const long status = response->status;
      // Only 404 moves on to the next candidate, and its address is remembered. Any other status
      // outside 2xx ends the search with an error carrying the status.
      if (status == 404) {
        missing_.insert(std::move(url));
        continue;
      }
      if (status < 200 || status > 299)
        return fail(status_error(fmt::format("Libretro: HTTP {}", status_text(status)), status));
      // Only the title, cleaned, and the confirmed address are filled; the other fields stay
      // empty.
      return std::optional<GameMetadata>(
          GameMetadata{.title = library::clean_title(title), .cover_url = std::move(url)});
    }
  }
  return std::optional<GameMetadata>();
}

}  // namespace lumavrik::metadata
