// Save backups. An archive is written under a temporary name and renamed once complete, so the
// folder only ever lists whole archives. A restore writes only where a backup takes files from,
// each file through a temporary file renamed into place, and never replaces a safety copy with a
// file it restored itself: run twice, or again after a crash, it loses nothing. Each job first
// removes the temporary files a killed one left in the folders it writes to; backups and restores
// of one program run one at a time.
#include "engines/backups.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "common/json_description.hpp"
#include "common/json_reading.hpp"
#include "common/path_components.hpp"
#include "common/unicode.hpp"
#include "engines/file_swap.hpp"
#include "engines/releases.hpp"
#include "library/database.hpp"
#include "library/store.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folder_descriptor.hpp"
#include "platform/folder_walk.hpp"
#include "platform/process.hpp"
#include "platform/user_folders.hpp"
#include "platform/zip_archive.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kDsSaveExtensions = {"sav", "dsv", "duc"};
constexpr std::array<std::string_view, 3> kDolphinSaveFolders = {"GC", "Wii", "StateSaves"};
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kSafetySuffix = ".lumavrik-bak";
// How many times a restore may go back to the start of an archive to follow its manifest's order;
// the program's own archives list their files in manifest order and need one pass.
constexpr std::size_t kMaxArchivePasses = 64;
// How many failed files a restore's message names before it only counts the others.
constexpr std::size_t kNamedFailures = 3;

// One backup or restore at a time: a second click waits for the first instead of removing its
// temporary files or copying its half-restored saves aside.
std::mutex& saves_lock() {
  static std::mutex lock;
  return lock;
}

// The part after the last "."; a name whose only "." leads has none.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Path components without empty and "." ones; absolute paths get a leading "/" component.
std::vector<std::string_view> rooted_components(std::string_view path) {
  auto parts = path_components(path);
  if (!path.empty() && path.front() == '/') parts.insert(parts.begin(), "/");
  return parts;
}

std::string path_text(const fs::path& path) {
  return unicode::decode_lossy(path.native());
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<fs::path> folder_or_none(Result<fs::path> folder) {
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// The entry name of the file at `position`: its last component, or "fichier" when it has none
// that is text.
std::string entry_name(std::size_t position, const fs::path& file) {
  std::string name = file.filename().native();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "fichier";
  return fmt::format("files/{}/{}", position, name);
}

std::string manifest_text(const std::vector<ManifestEntry>& manifest) {
  auto json = nlohmann::ordered_json::array();
  for (const auto& entry : manifest)
    json.push_back(nlohmann::ordered_json{{"archive", entry.archive}, {"original", entry.original}});
  return json.dump(2);
}

Result<std::vector<ManifestEntry>> parse_manifest(std::string_view text) {
  auto parsed = parse_whole_json_or_error(text);
  if (!parsed) return fail(std::move(parsed.error()));
  const nlohmann::json& json = *parsed;
  if (!json.is_array())
    return fail(fmt::format("invalid type: {}, expected a sequence", describe_json_value(json)));
  std::vector<ManifestEntry> manifest;
  for (const auto& line : json) {
    if (!line.is_object())
      return fail(fmt::format("invalid type: {}, expected struct ManifestEntry", describe_json_value(line)));
    ManifestEntry entry;
    for (auto [key, field] : {std::pair{"archive", &entry.archive}, std::pair{"original", &entry.original}}) {
      auto found = line.find(key);
      if (found == line.end()) return fail(fmt::format("missing field `{}`", key));
      if (!found->is_string())
        return fail(fmt::format("invalid type: {}, expected a string", describe_json_value(*found)));
      *field = found->get<std::string>();
    }
    manifest.push_back(std::move(entry));
  }
  return manifest;
}

bool is_ds_save(const fs::path& path) {
  const std::string name = path.filename().native();
  auto extension = extension_of(name);
  if (!extension) return false;
  auto lower = unicode::ascii_lower(*extension);
  return std::ranges::find(kDsSaveExtensions, lower) != kDsSaveExtensions.end();
}

// Absolute, without "..": the form every recorded original has.
bool is_plain_absolute(const std::vector<std::string_view>& components) {
  return !components.empty() && components.front() == "/" &&
         std::ranges::find(components, std::string_view("..")) == components.end();
}

// Whether `path` lies strictly inside one of `folders` (compared component by component).
bool is_inside_any(const std::vector<std::string_view>& path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    auto base = rooted_components(folder);
    if (base.empty() || base.front() != "/") continue;
    if (path.size() > base.size() && std::equal(base.begin(), base.end(), path.begin())) return true;
  }
  return false;
}

// A size limit as the user reads it.
std::string size_text(std::uint64_t bytes) {
  if (bytes < (1u << 20)) return fmt::format("{} octets", bytes);
  return fmt::format("{} Mio", bytes >> 20);
}

// Which rules allowed a manifest line: a DS save inside a library folder, a file inside the
// GameCube/Wii emulator's save folders (a line may pass both).
struct SaveRules {
  bool ds = false;
  bool dolphin = false;
};

// Whether `path` lies strictly inside `folder` (both absolute, compared component by component).
bool is_strictly_inside(const fs::path& path, const fs::path& folder) {
  auto inner = rooted_components(path.native());
  auto outer = rooted_components(folder.native());
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// The text of a failure to reach a save through its folder: a link that appeared on its way since
// it was checked is a refusal, not a system error.
std::string unfollowed_failure(std::string error) {
  if (error == platform::kLinkOnTheWay) return "refusé : un lien est apparu sur son chemin";
  return error;
}

// The places saves are taken from and written back to, and the one rule both a backup and a restore
// follow to tell a save: a DS save (by its name) inside a library folder, or a file below the
// emulator's GC, Wii or StateSaves folder of one of its user folders. A save folder the user linked
// as a whole (a library folder, GC, Wii, StateSaves, or the user folder) leads wherever its link
// goes; below it, a link is followed only to a save by the same rule.
class SavePlaces {
 public:
  explicit SavePlaces(const settings::Settings& settings) : library_folders_(settings.folders) {
    for (const auto& candidate : dolphin_user_dir_candidates(settings)) {
      for (auto name : kDolphinSaveFolders) {
        save_folders_.push_back(candidate / name);
        if (auto resolved = platform::resolve_links(candidate / name)) reached_folders_.push_back(resolved->path);
      }
    }
  }

  // Which rules the path as written falls under.
  SaveRules rules_for(const fs::path& path) const {
    auto components = rooted_components(path.native());
    return SaveRules{.ds = is_ds_save(path) && is_inside_any(components, library_folders_),
                     .dolphin = std::ranges::any_of(save_folders_, [&](const fs::path& folder) {
                       return is_strictly_inside(path, folder);
                     })};
  }

  // Where the save at `original` is written: the path itself, or the place its links lead to when
  // that place is a save by the rules that allowed it. A link to anything else is refused.
  Result<fs::path> destination(const fs::path& original, SaveRules rules) const {
    auto resolved = platform::resolve_links(original);
    if (!resolved) return fail(unfollowed_failure(std::move(resolved.error())));
    if (!resolved->through_link) return std::move(resolved->path);
    if (rules.ds && is_ds_save(resolved->path)) return std::move(resolved->path);
    if (rules.dolphin && std::ranges::any_of(reached_folders_, [&](const fs::path& folder) {
          return is_strictly_inside(resolved->path, folder);
        }))
      return std::move(resolved->path);
    return fail(
        fmt::format("refusé : lien vers {}, qui n'est pas une sauvegarde", path_text(resolved->path)));
  }

 private:
  std::vector<std::string> library_folders_;
  std::vector<fs::path> save_folders_;     // as written, below each user-folder candidate
  std::vector<fs::path> reached_folders_;  // where each of them leads, links followed
};

// The SHA-256 of what the file open as `fd` holds, from its start.
Result<std::string> file_digest(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 indisponible");
  std::vector<char> buffer(64 * 1024);
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    offset += got;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
      return fail("SHA-256 indisponible");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return fail("SHA-256 indisponible");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// What the restores wrote into each save, so that a later restore can tell a file still as a restore
// left it from the user's own newer save: only the latter may replace the safety copy, which holds
// the user's last own content. One small file per save in the data folder, named by the digest of
// the save's path and holding the digests of the contents restores wrote there (the newest first,
// then the one before when the file still held it), then the save's path (its bytes in hexadecimal:
// a file name need not be text), by which the records of saves gone are pruned. It is written before
// the save itself, so after a kill in between the save holds content it does not name, which is then
// treated as the user's. A record that cannot be read or written costs only that protection, never
// the restore, and never the safety copy: with no record, a restore keeps both.
class RestoreRecords {
 public:
  RestoreRecords() {
    if (auto data = settings::app_data_dir()) folder_ = *data / "restored-saves";
  }

  // The contents restores wrote into the save, newest first; nothing when there is no record of it
  // or it cannot be read as one.
  std::optional<std::vector<std::string>> read(const fs::path& save) const {
    if (folder_.empty()) return std::nullopt;
    auto record = parse(file_of(save));
    if (!record || (record->save && *record->save != save.native())) return std::nullopt;
    return std::move(record->digests);
  }

  void keep(const fs::path& save, const std::vector<std::string>& digests) const {
    if (folder_.empty()) return;
    std::string text;
    for (const auto& digest : digests) text += digest + "\n";
    text += fmt::format("{}{}\n", kSaveLine, hex_of(save.native()));
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // A stale record could name content of the save's that no restore wrote any more: none is better.
    if (ec || !replace_file(file_of(save), text, 0600)) ::unlink(file_of(save).c_str());
  }

  // Removes what a killed restore left half-written, and the records of saves that are gone.
  void clean() const {
    if (folder_.empty()) return;
    (void)remove_swap_temporaries(folder_);
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      auto record = parse(it->path());
      if (!record || !record->save) continue;
      struct stat st {};
      if (::lstat(record->save->c_str(), &st) != 0 && errno == ENOENT) ::unlink(it->path().c_str());
    }
  }

 private:
  static constexpr std::string_view kSaveLine = "save ";
  static constexpr std::size_t kRecordBytes = 64 * 1024;

  struct Record {
    std::vector<std::string> digests;
    std::optional<std::string> save;  // records of earlier versions do not name it
  };

  static std::string hex_of(std::string_view bytes) {
    std::string hex;
    for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
  }

  static bool is_hex(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }

  // A record whole: at least one digest, every line a digest or the save's path, each line ended.
  static std::optional<Record> parse(const fs::path& file) {
    auto text = platform::read_regular_file(file, kRecordBytes);
    if (!text || text->empty() || text->back() != '\n') return std::nullopt;
    Record record;
    std::string_view rest(*text);
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      if (line.size() == 64 && is_hex(line) && !record.save) {
        record.digests.emplace_back(line);
      } else if (line.starts_with(kSaveLine) && !record.save) {
        auto hex = line.substr(kSaveLine.size());
        if (hex.empty() || hex.size() % 2 != 0 || !is_hex(hex)) return std::nullopt;
        std::string save;
        for (std::size_t i = 0; i < hex.size(); i += 2)
          save += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        record.save = std::move(save);
      } else {
        return std::nullopt;
      }
    }
    if (record.digests.empty()) return std::nullopt;
    return record;
  }

  fs::path file_of(const fs::path& save) const { return folder_ / sha256_hex(save.native()); }

  fs::path folder_;
};

// Whether the file open as `fd` holds exactly the content whose digest is `digest`.
bool holds(int fd, std::string_view digest) {
  auto held = file_digest(fd);
  return held && *held == digest;
}

// Keeps the save's current content (open as `current`, with digest `digest`) when no record says
// whether it is the user's own: the safety copy may hold the user's newest save, so it stays, and the
// current content goes beside it ("<name>.<n>.lumavrik-bak", the first number free) unless one of
// those copies already holds it.
Status keep_beside_safety_copy(int folder, const std::string& name, int current, std::string_view digest,
                               mode_t mode) {
  constexpr int kMaxCopies = 1000;
  for (int n = 1; n <= kMaxCopies; ++n) {
    const std::string copy =
        n == 1 ? name + std::string(kSafetySuffix) : fmt::format("{}.{}{}", name, n, kSafetySuffix);
    auto status = platform::entry_status(folder, copy);
    if (!status) return fail(status.error());
    if (!*status) return copy_file_at(current, folder, copy, mode);
    auto existing = platform::open_regular_file_at(folder, copy);
    if (existing && holds(existing->get(), digest)) return {};
  }
  return fail("trop de copies de sécurité");
}

enum class Restored { Written, AlreadyThere };

// Writes a save's new content into the file open as `fd`.
using ContentFill = std::function<Status(int fd)>;

// Puts the content `fill` writes at `destination` (a path without links, as SavePlaces answers it),
// through its folder opened without following links: a link put on its way or in the file's place
// since the check is refused, never written through. The content goes to a temporary file beside the
// save first; then what the file held goes to its safety copy, unless it still holds what a restore
// wrote there; a file already holding that content is left alone. `content` receives a descriptor of
// the written content, for the next save restored from the same entry.
Result<Restored> restore_file(const fs::path& destination, const ContentFill& fill,
                              const RestoreRecords& records, platform::UniqueFd& content) {
  const std::string name = destination.filename().native();
  if (name.empty()) return fail(std::string(platform::kNotARegularFile));
  auto folder = platform::open_folder_unfollowed(destination.parent_path(), platform::MissingFolders::Create);
  if (!folder) return fail(unfollowed_failure(std::move(folder.error())));
  auto status = platform::entry_status(folder->get(), name);
  if (!status) return fail(status.error());
  auto temporary = TemporaryFileAt::create(folder->get(), name);
  if (!temporary) return fail(temporary.error());
  if (auto filled = fill(temporary->fd()); !filled) return fail(filled.error());
  auto digest = file_digest(temporary->fd());
  if (!digest) return fail(digest.error());
  content.reset(::dup(temporary->fd()));
  std::vector<std::string> record = {*digest};
  mode_t mode = 0644;
  if (*status) {
    auto current = platform::open_regular_file_at(folder->get(), name);
    if (!current) return fail(unfollowed_failure(std::move(current.error())));
    struct stat st {};
    if (::fstat(current->get(), &st) != 0) return fail(os_error_text(errno));
    mode = st.st_mode & 07777;
    auto current_digest = file_digest(current->get());
    if (!current_digest) return fail(current_digest.error());
    if (*current_digest == *digest) return Restored::AlreadyThere;
    auto written_before = records.read(destination);
    Status kept;
    if (!written_before) {
      kept = keep_beside_safety_copy(folder->get(), name, current->get(), *current_digest, mode);
      // Kept now: after a kill before the save is replaced, the next restore must not take that
      // content for the user's newest and copy it over the safety copy.
      record.push_back(*current_digest);
    } else if (std::ranges::find(*written_before, *current_digest) != written_before->end()) {
      // Still as an earlier restore left it: the safety copy keeps the user's own content.
      record.push_back(std::move(*current_digest));
    } else {
      kept = copy_file_at(current->get(), folder->get(), name + std::string(kSafetySuffix), mode);
    }
    if (!kept) return fail(fmt::format("copie de sécurité impossible ({})", kept.error()));
  }
  records.keep(destination, record);
  if (auto committed = temporary->commit(name, mode); !committed) return fail(committed.error());
  return Restored::Written;
}

// What the first pass over an archive learns: the manifest's text and where each entry name first
// appears (its position among the entries).
struct ArchiveIndex {
  std::string manifest;
  std::map<std::string, std::size_t, std::less<>> positions;
};

Result<ArchiveIndex> index_archive(const fs::path& archive, const RestoreLimits& limits) {
  auto reader = platform::ZipReader::open(archive);
  if (!reader) return fail(reader.error());
  ArchiveIndex index;
  std::optional<std::string> manifest;
  for (std::size_t position = 0;; ++position) {
    auto entry = reader->next();
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    index.positions.try_emplace((*entry)->name, position);
    if ((*entry)->name != kManifestName || manifest || (*entry)->encrypted) continue;
    auto text = reader->read(limits.manifest_bytes);
    if (!text) return fail(text.error());
    if (!*text) return fail("Archive invalide : manifeste trop volumineux");
    if (!unicode::is_valid_utf8(**text)) return fail("stream did not contain valid UTF-8");
    manifest = std::move(**text);
  }
  if (!manifest) return fail("Archive invalide : manifeste absent");
  index.manifest = std::move(*manifest);
  return index;
}

// Brings a reader to the entries a restore needs in the order it needs them: forward through the
// archive, and from its start again when a line names an entry that lies at or before the last one
// reached.
class EntryCursor {
 public:
  explicit EntryCursor(fs::path archive) : archive_(std::move(archive)) {}

  // The header of the entry at `position`, whose content the reader then gives.
  Result<platform::ZipEntryInfo> seek(std::size_t position) {
    if (!reader_ || !position_ || *position_ >= position) {
      auto reader = platform::ZipReader::open(archive_);
      if (!reader) return fail(reader.error());
      reader_.emplace(std::move(*reader));
      position_.reset();
    }
    while (true) {
      auto entry = reader_->next();
      if (!entry) return fail(entry.error());
      if (!*entry) return fail("Archive invalide : une entrée a disparu");
      position_ = position_ ? *position_ + 1 : 0;
      if (*position_ == position) return std::move(**entry);
    }
  }

  platform::ZipReader& reader() { return *reader_; }

 private:
  fs::path archive_;
  std::optional<platform::ZipReader> reader_;
  std::optional<std::size_t> position_;
};

// Passes what the file open as `fd` holds, from its start, to `chunk` piece by piece.
Status read_pieces(int fd, const std::function<Status(std::string_view)>& chunk) {
  std::vector<char> buffer(64 * 1024);
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return {};
    offset += got;
    if (auto passed = chunk(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !passed)
      return passed;
  }
}

// One manifest line a restore takes on.
struct RestoreStep {
  std::string archive;
  fs::path original;  // as the manifest names it
  SaveRules rules;
};

struct RestoreFailure {
  std::string path;
  std::string reason;
};

std::string partial_restore_text(std::size_t restored, const std::vector<RestoreFailure>& failures) {
  std::string text = fmt::format("Restauration incomplète : {} fichier(s) restauré(s), {} en échec — ",
                                 restored, failures.size());
  for (std::size_t i = 0; i < failures.size() && i < kNamedFailures; ++i)
    text += fmt::format("{}{} : {}", i == 0 ? "" : " ; ", failures[i].path, failures[i].reason);
  if (failures.size() > kNamedFailures)
    text += fmt::format(" ; et {} autre(s)", failures.size() - kNamedFailures);
  return text;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const BackupInfo& info) {
  json = nlohmann::ordered_json{
      {"name", info.name}, {"size_bytes", info.size_bytes}, {"created_at", info.created_at}};
}

Result<fs::path> backups_dir() {
  auto data = settings::app_data_dir();
  if (!data) return fail(data.error());
  auto folder = *data / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return folder;
}

std::vector<BackupInfo> list_backup_files(const fs::path& folder) {
  std::vector<BackupInfo> backups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (extension_of(name) != "zip") continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_mtime < 0) continue;
    backups.push_back(BackupInfo{.name = unicode::decode_lossy(name),
                                 .size_bytes = static_cast<std::uint64_t>(st.st_size),
                                 .created_at = static_cast<std::int64_t>(st.st_mtime)});
  }
  std::ranges::sort(backups, [](const BackupInfo& a, const BackupInfo& b) { return a.name > b.name; });
  return backups;
}

std::string backup_archive_name(std::int64_t seconds) {
  return fmt::format("backup-{:012}.zip", seconds);
}

std::vector<fs::path> ds_save_files(const std::vector<library::Game>& games) {
  std::vector<fs::path> saves;
  for (const auto& game : games) {
    if (game.system != "ds") continue;
    for (auto extension : kDsSaveExtensions) {
      auto save = fs::path(game.path).replace_extension(extension);
      std::error_code ec;
      if (fs::is_regular_file(save, ec)) saves.push_back(std::move(save));
    }
  }
  return saves;
}

std::vector<fs::path> ds_save_files(const std::vector<library::Game>& games,
                                    const std::vector<std::string>& library_folders) {
  auto saves = ds_save_files(games);
  std::erase_if(saves, [&](const fs::path& save) {
    return !is_inside_any(rooted_components(save.native()), library_folders);
  });
  return saves;
}

std::vector<fs::path> dolphin_user_dir_candidates(const settings::Settings& settings) {
  std::vector<fs::path> candidates;
  if (settings.dolphin_path) {
    auto parent = fs::path(*settings.dolphin_path).parent_path();
    if (!parent.empty()) candidates.push_back(parent / "User");
  }
  if (auto config = folder_or_none(platform::user_config_home()))
    candidates.push_back(*config / "Dolphin Emulator");
  if (auto data = folder_or_none(platform::user_data_home())) {
    for (auto name : {"dolphin-emu", "Dolphin", "Dolphin Emulator"}) candidates.push_back(*data / name);
  }
  return candidates;
}

std::vector<fs::path> dolphin_user_dirs(const settings::Settings& settings) {
  auto candidates = dolphin_user_dir_candidates(settings);
  std::erase_if(candidates, [](const fs::path& folder) { return !is_folder(folder); });
  return candidates;
}

std::vector<fs::path> dolphin_save_files(const fs::path& user_dir) {
  std::vector<fs::path> files;
  for (auto name : kDolphinSaveFolders) {
    auto folder = user_dir / name;
    if (!is_folder(folder)) continue;
    platform::walk_folder(folder.string(), [&](const platform::WalkEntry& entry) {
      // The restore's safety copies and a killed write's temporary files are not saves: archived,
      // a restore would write them back beside the saves they stand for.
      if (entry.type() == platform::EntryType::RegularFile && !entry.name().ends_with(kSafetySuffix) &&
          !is_swap_temporary(entry.name()))
        files.emplace_back(entry.path());
      return platform::WalkStep::Continue;
    });
  }
  return files;
}

void sort_unique_paths(std::vector<fs::path>& paths) {
  auto key = [](const fs::path& path) { return rooted_components(path.native()); };
  std::ranges::stable_sort(paths, [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  auto duplicates =
      std::ranges::unique(paths, [&](const fs::path& a, const fs::path& b) { return key(a) == key(b); });
  paths.erase(duplicates.begin(), duplicates.end());
}

Result<std::size_t> write_backup_archive(const fs::path& archive, const std::vector<fs::path>& files,
                                         std::int64_t mtime, const RestoreLimits& limits) {
  // Everything a restore would refuse is refused now, before a byte is written.
  std::uint64_t total = 0;
  for (const auto& file : files) {
    if (!unicode::is_valid_utf8(file.native()))
      return fail(
          fmt::format("Chemin illisible (pas en UTF-8), sauvegarde impossible : {}", path_text(file)));
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limits.entry_bytes)
      return fail(fmt::format("Fichier trop volumineux pour une sauvegarde (plus de {}) : {}",
                              size_text(limits.entry_bytes), path_text(file)));
    total += size;
    if (total > limits.total_bytes)
      return fail(
          fmt::format("Sauvegarde trop volumineuse (plus de {} en tout)", size_text(limits.total_bytes)));
  }
  if (archive.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  std::size_t written = 0;
  auto complete = replace_file_with(archive, 0644, [&](int fd) -> Status {
    auto writer = platform::ZipWriter::to_descriptor(fd);
    if (!writer) return fail(writer.error());
    std::vector<ManifestEntry> manifest;
    for (std::size_t position = 0; position < files.size(); ++position) {
      // A save that vanished, cannot be read or grew past the limit since it was listed is left out.
      auto content = platform::read_regular_file(files[position], limits.entry_bytes);
      if (!content) continue;
      auto name = entry_name(position, files[position]);
      if (auto added = writer->add(name, *content, mtime); !added) return added;
      manifest.push_back({.archive = std::move(name), .original = path_text(files[position])});
    }
    if (auto added = writer->add(kManifestName, manifest_text(manifest), mtime); !added) return added;
    if (auto finished = writer->finish(); !finished) return finished;
    written = manifest.size();
    return {};
  });
  if (!complete) return fail(complete.error());
  return written;
}

std::size_t prune_backups(const fs::path& folder, std::uint32_t keep, std::string_view spared) {
  if (keep == 0) keep = 1;
  auto backups = list_backup_files(folder);
  std::size_t deleted = 0;
  for (std::size_t i = keep; i < backups.size(); ++i) {
    if (backups[i].name == spared) continue;
    if (::unlink((folder / backups[i].name).c_str()) == 0) ++deleted;
  }
  return deleted;
}

Result<std::size_t> create_save_backup(const Clock& clock) {
  std::lock_guard hold(saves_lock());
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  std::vector<library::Game> games;
  {
    auto db = library::open_library();
    if (!db) return fail(db.error());
    auto listed = library::list_visible_games(*db);
    if (!listed) return fail(listed.error());
    games = std::move(*listed);
  }
  auto files = ds_save_files(games, settings->folders);
  for (const auto& user_dir : dolphin_user_dirs(*settings)) {
    auto saves = dolphin_save_files(user_dir);
    files.insert(files.end(), saves.begin(), saves.end());
  }
  sort_unique_paths(files);
  // A backup takes only what its restore will write back: a save reached through a link that leads
  // to no save by the restore's rule is left out.
  const SavePlaces places(*settings);
  std::erase_if(files, [&](const fs::path& file) { return !places.destination(file, places.rules_for(file)); });
  if (files.empty())
    return fail(
        "Aucune sauvegarde de jeu trouvée (DS : fichiers .sav à côté des ROM ; Dolphin : dossiers GC/Wii)");

  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  // An archive a killed backup left half-written; one that cannot go now does not stop this backup.
  (void)remove_swap_temporaries(*folder);
  const auto now = std::max<std::int64_t>(clock.now_seconds(), 0);
  const auto name = backup_archive_name(now);
  auto count = write_backup_archive(*folder / name, files, now);
  if (!count) return fail(count.error());
  // The backup is made: archives beyond the count that cannot go now go at the next backup.
  (void)prune_backups(*folder, settings->backup_keep.value_or(10), name);
  settings::app_log("INFO", fmt::format("Sauvegarde créée : {} fichier(s)", *count));
  return *count;
}

Result<std::vector<BackupInfo>> list_backups() {
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  return list_backup_files(*folder);
}

bool is_valid_backup_name(std::string_view name) {
  return name.ends_with(".zip") && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

Result<std::size_t> restore_backup_archive(const fs::path& archive, const RestoreLimits& limits) {
  std::lock_guard hold(saves_lock());
  auto index = index_archive(archive, limits);
  if (!index) return fail(index.error());
  auto manifest = parse_manifest(index->manifest);
  if (!manifest) return fail(manifest.error());
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  const SavePlaces places(*settings);

  // The lines to restore, in manifest order; of two lines for one path only the later one.
  std::vector<RestoreStep> steps;
  std::map<std::vector<std::string_view>, std::size_t> step_of_path;
  std::size_t outside = 0;
  for (const auto& line : *manifest) {
    auto components = rooted_components(line.original);
    if (!is_plain_absolute(components)) continue;
    fs::path path(line.original);
    const SaveRules rules = places.rules_for(path);
    if (!rules.ds && !rules.dolphin) {
      ++outside;
      continue;
    }
    RestoreStep step{.archive = line.archive, .original = path, .rules = rules};
    if (auto earlier = step_of_path.find(components); earlier != step_of_path.end()) {
      steps[earlier->second].archive.clear();  // superseded
    }
    step_of_path[std::move(components)] = steps.size();
    steps.push_back(std::move(step));
  }
  std::erase_if(steps, [](const RestoreStep& step) { return step.archive.empty(); });
  const auto archive_name = path_text(archive.filename());
  if (outside > 0)
    settings::app_log("WARN",
                      fmt::format("Sauvegarde {} : {} fichier(s) hors des dossiers de sauvegarde ignoré(s)",
                                  archive_name, outside));

  // An archive made by hand may list its entries in another order than its manifest; within reason.
  std::size_t passes = 1;
  std::optional<std::size_t> previous;
  for (const auto& step : steps) {
    auto found = index->positions.find(step.archive);
    if (found == index->positions.end()) continue;
    if (previous && found->second < *previous) ++passes;
    previous = found->second;
  }
  if (passes > kMaxArchivePasses)
    return fail("Archive invalide : son manifeste ne suit pas l'ordre de ses fichiers");

  std::vector<RestoreFailure> failures;
  auto failed = [&](const fs::path& path, std::string reason) {
    failures.push_back({path_text(path), std::move(reason)});
  };
  // Each save is checked once, here, and written later through its folder without following links.
  // What a killed restore left in those folders goes first.
  std::set<fs::path> folders;
  std::vector<Result<fs::path>> destinations;
  for (const auto& step : steps) {
    destinations.push_back(places.destination(step.original, step.rules));
    if (destinations.back()) folders.insert(destinations.back()->parent_path());
  }
  // A leftover that cannot go is only a file more: the restore writes under names of its own.
  for (const auto& folder : folders) {
    if (auto opened = platform::open_folder_unfollowed(folder, platform::MissingFolders::Fail))
      (void)remove_swap_temporaries_at(opened->get());
  }
  const RestoreRecords records;
  records.clean();

  // Entries stream from the archive into their saves' files, a piece at a time. Several lines in a
  // row that name one entry are written from the file the first of them wrote.
  EntryCursor cursor(archive);
  std::optional<std::size_t> kept_position;
  platform::UniqueFd kept_content;
  std::optional<std::size_t> refused_position;
  std::string refusal;
  const std::string too_large = fmt::format("trop volumineux (plus de {})", size_text(limits.entry_bytes));
  const std::string over_total =
      fmt::format("la restauration dépasse {} en tout", size_text(limits.total_bytes));
  std::size_t restored = 0;
  std::uint64_t total = 0;  // every byte written, whichever line wrote it
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    const auto& destination = destinations[i];
    if (!destination) {
      failed(step.original, destination.error());
      continue;
    }
    auto position = index->positions.find(step.archive);
    if (position == index->positions.end()) {
      failed(step.original, "absent de l'archive");
      continue;
    }
    if (refused_position == position->second) {
      failed(step.original, refusal);
      continue;
    }
    const std::uint64_t room = limits.total_bytes - total;
    std::uint64_t written = 0;
    bool beyond_total = false;
    std::optional<std::string> write_failure;
    auto write_piece = [&](int fd, std::string_view piece) -> Status {
      if (piece.size() > room - written) {
        beyond_total = true;
        return fail(over_total);
      }
      written += piece.size();
      auto wrote = platform::write_all(fd, piece);
      if (!wrote) write_failure = wrote.error();
      return wrote;
    };
    std::optional<std::string> damaged;
    bool entry_too_large = false;
    ContentFill fill;
    if (kept_position == position->second) {
      fill = [&](int fd) { return read_pieces(kept_content.get(), [&](auto piece) { return write_piece(fd, piece); }); };
    } else {
      kept_position.reset();
      kept_content.reset();
      auto entry = cursor.seek(position->second);
      if (!entry) return fail(entry.error());
      if (entry->encrypted || !entry->regular_file || (entry->size && *entry->size > limits.entry_bytes)) {
        refused_position = position->second;
        refusal = entry->encrypted || !entry->regular_file ? "entrée d'archive illisible" : too_large;
        failed(step.original, refusal);
        continue;
      }
      if (entry->size && *entry->size > room) {
        failed(step.original, over_total);
        continue;
      }
      fill = [&](int fd) -> Status {
        auto whole = cursor.reader().read_chunks(limits.entry_bytes,
                                                 [&](std::string_view piece) { return write_piece(fd, piece); });
        if (!whole) {
          if (!beyond_total && !write_failure) damaged = whole.error();
          return fail(std::move(whole.error()));
        }
        if (!*whole) {
          entry_too_large = true;
          return fail(too_large);
        }
        return {};
      };
    }
    platform::UniqueFd content;
    auto outcome = restore_file(*destination, fill, records, content);
    total += written;
    // Damaged data ends the restore; what was restored before stays restored.
    if (damaged) return fail(*damaged);
    if (entry_too_large) {
      refused_position = position->second;
      refusal = too_large;
    }
    if (!outcome) {
      failed(step.original, outcome.error());
      continue;
    }
    kept_position = position->second;
    kept_content = std::move(content);
    ++restored;
  }
  if (!failures.empty()) return fail(partial_restore_text(restored, failures));
  return restored;
}

Result<std::size_t> restore_backup(const std::string& name) {
  if (!is_valid_backup_name(name)) return fail("Nom de sauvegarde invalide");
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  auto count = restore_backup_archive(*folder / name);
  if (!count) return fail(count.error());
  settings::app_log("INFO", fmt::format("Sauvegarde {} restaurée : {} fichier(s)", name, *count));
  return *count;
}

Status delete_backup(const std::string& name) {
  if (!is_valid_backup_name(name)) return fail("Nom de sauvegarde invalide");
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  if (::unlink((*folder / name).c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Status open_backups_dir() {
  auto folder = backups_dir();
  if (!folder) return fail(folder.error());
  return platform::open_with_desktop(folder->string());
}

}  // namespace lumavrik::engines
