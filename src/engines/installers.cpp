// Installing an emulator from the latest release of its repository: choose the file, stream it into
// a staging folder within a size limit while hashing it, check its digest when one is published,
// unpack it there (or keep it, for an AppImage) over links to what is installed, find the executable,
// leave the release's tag beside it and swap the staging folder in whole.
#include "engines/installers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "common/json_reading.hpp"
#include "common/unicode.hpp"
#include "engines/engine.hpp"
#include "engines/engine_paths.hpp"
#include "engines/file_swap.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folder_exchange.hpp"
#include "platform/folder_walk.hpp"
#include "platform/zip_archive.hpp"
#include "settings/app_data.hpp"
#include "settings/http_client.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

// How one installer words the failures of a download.
struct DownloadWords {
  std::string_view unreachable;  // prefix of the client's text
  std::string_view refused;      // prefix of the status text
  std::string_view too_large;    // the whole message
};

constexpr DownloadWords kGenericWords{
    .unreachable = "Téléchargement impossible : ",
    .refused = "Téléchargement refusé : ",
    .too_large = "Fichier anormalement volumineux, installation annulée",
};

constexpr DownloadWords kMelonDsWords{
    .unreachable = "Téléchargement de melonDS impossible : ",
    .refused = "Téléchargement de melonDS refusé : ",
    .too_large = "L'archive melonDS est anormalement volumineuse, installation annulée",
};

std::string release_failure_text(const ReleaseError& error, std::string_view refused) {
  switch (error.failure) {
    case ReleaseFailure::Unreachable:
      return fmt::format("Impossible de contacter GitHub : {}", error.text);
    case ReleaseFailure::Refused:
      return fmt::format("{}{}", refused, error.text);
    case ReleaseFailure::Unreadable:
      break;
  }
  return error.text;
}

// Streams the asset into `fd`, hashing it on the way, and answers its SHA-256 (hex). Memory stays
// the same whatever the file's size.
Result<std::string> download_asset(const GhAsset& asset, std::uint64_t limit, const DownloadWords& words,
                                   int fd) {
  // The address comes from the service's answer; it must not lead to plain http elsewhere.
  if (!is_allowed_download_url(asset.browser_download_url))
    return fail(fmt::format("{}adresse non sécurisée ({})", words.unreachable,
                            settings::redact_url(asset.browser_download_url)));
  Sha256 digest;
  std::optional<std::string> write_failure;
  auto client = settings::download_client();
  auto response = client.send(settings::HttpRequest{.method = "GET",
                                                    .url = asset.browser_download_url,
                                                    .headers = {{"User-Agent", "Lumavrik"}},
                                                    .max_body_bytes = limit,
                                                    .body_sink = [&](std::string_view piece) -> Status {
                                                      digest.update(piece);
                                                      auto written = platform::write_all(fd, piece);
                                                      if (!written) write_failure = written.error();
                                                      return written;
                                                    }});
  if (write_failure) return fail(*write_failure);
  if (!response) {
    if (response.error().is(ErrorKind::TooLarge)) return fail(std::string(words.too_large));
    return fail(fmt::format("{}{}", words.unreachable, response.error()));
  }
  if (response->status < 200 || response->status > 299)
    return fail(
        fmt::format("{}{}", words.refused, http_status_text(response->status, asset.browser_download_url)));
  return digest.hex();
}

Status make_executable(const fs::path& file) {
  if (::chmod(file.c_str(), 0755) != 0) return fail(os_error_text(errno));
  return {};
}

// A failure to leave the marker costs only the update check its installed version.
void write_version_marker(const fs::path& target, const std::string& tag) {
  (void)replace_file(target / kVersionMarker, tag);
}

std::string path_text(const fs::path& path) {
  return unicode::decode_lossy(path.native());
}

// A published name that could only ever be one file name inside the folder.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

bool is_regular_file_not_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder as a name in its parent: no trailing separator, no "." at its end.
fs::path folder_name(const fs::path& folder) {
  fs::path clean = folder.lexically_normal();
  if (!clean.has_filename() && clean.has_parent_path()) clean = clean.parent_path();
  return clean;
}

// An engine folder as the caller names it, and where it really is. Users keep large emulators on
// another drive with a link in the engine folder's place: the staging folder and the swap go beside
// the folder the link leads to (a rename cannot cross drives, and the link must stay), while the
// answered path goes through the link, as the settings knew it.
struct EngineFolder {
  fs::path given;
  fs::path real;
};

EngineFolder locate_engine_folder(const fs::path& target) {
  EngineFolder folder{.given = folder_name(target), .real = folder_name(target)};
  // A bound on the links followed, as the system puts on a path's.
  for (int hops = 0; hops < 40 && is_link(folder.real); ++hops) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(folder.real, ec);
    if (ec) break;
    fs::path next = folder_name(link.is_absolute() ? link : folder.real.parent_path() / link);
    // The parent as the system resolves it, so a ".." in the link climbs from where it really is.
    if (auto parent = fs::canonical(next.parent_path(), ec); !ec) next = parent / next.filename();
    folder.real = std::move(next);
  }
  return folder;
}

// "<folder>.lumavrik-staging-XXXXXX" and, while an old folder is set aside on a file system that
// cannot exchange two folders, "<folder>.lumavrik-retired-XXXXXX" with the same six characters.
constexpr std::string_view kStagingMark = ".lumavrik-staging-";
constexpr std::string_view kRetiredMark = ".lumavrik-retired-";
// Inside a mounted engine folder: a staging folder once whole, whose entries are being moved in.
constexpr std::string_view kCommitMark = ".lumavrik-commit-";
constexpr std::string_view kLockMark = ".lumavrik-lock";
// What the program keeps of its own inside an engine folder begins so; no release is made of it.
constexpr std::string_view kOwnPrefix = ".lumavrik-";
constexpr std::string_view kInstallJournal = ".lumavrik-install.json";

fs::path retired_name(const fs::path& staging) {
  std::string name = staging.native();
  auto mark = name.rfind(kStagingMark);
  return name.replace(mark, kStagingMark.size(), kRetiredMark);
}

// Whether `name` is `prefix` followed by `mark` and mkdtemp's six letters or digits.
bool is_own_name(std::string_view name, std::string_view prefix, std::string_view mark) {
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  if (rest.size() != mark.size() + 6 || !rest.starts_with(mark)) return false;
  return std::ranges::all_of(rest.substr(mark.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

void remove_tree(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Gives `staging` the tree of `installed` as hard links (copies where a link is refused), less the
// version marker and temporary files: the new release is then unpacked over it, and libarchive
// unlinks a file before writing it, so the installed files stay as they are.
Status link_installed_tree(const fs::path& installed, const fs::path& staging) {
  const std::string root = installed.native();
  Status outcome;
  platform::walk_folder(root, [&](const platform::WalkEntry& entry) {
    if (entry.path() == root) return platform::WalkStep::Continue;
    const std::string relative = entry.path().substr(root.size() + 1);
    const bool top = relative.find('/') == std::string::npos;
    if (top && entry.name() == kVersionMarker) return platform::WalkStep::Continue;
    // The lock, a journal, and the staging folder itself when it lies inside the folder.
    if (relative.starts_with(kOwnPrefix)) return platform::WalkStep::Continue;
    if (is_swap_temporary(entry.name())) return platform::WalkStep::Continue;
    const fs::path from(entry.path());
    const fs::path to = staging / relative;
    std::error_code ec;
    switch (entry.type()) {
      case platform::EntryType::Directory: {
        struct stat st {};
        mode_t mode = ::lstat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
        if (::mkdir(to.c_str(), mode) != 0 && errno != EEXIST) outcome = fail(os_error_text(errno));
        break;
      }
      case platform::EntryType::RegularFile:
        if (::link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to, ec);
        break;
      case platform::EntryType::Symlink: {
        auto target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        break;
      }
      case platform::EntryType::Other:
        break;
    }
    if (ec) outcome = fail(os_error_text(ec.value()));
    return outcome ? platform::WalkStep::Continue : platform::WalkStep::Stop;
  });
  return outcome;
}

// Moves each entry of a commit folder over the same name in `folder`, the version marker and the
// journal last; an entry whose place holds a folder (or that is one) first puts that aside. Run again
// after a kill, it goes on where it stopped.
Status move_commit_in(const fs::path& folder, const fs::path& commit) {
  const std::string name = commit.filename().native();
  const fs::path retired = folder / (std::string(kRetiredMark) + name.substr(name.size() - 6));
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(commit, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  if (ec) return fail(os_error_text(ec.value()));
  auto order = [](const std::string& n) { return n == kInstallJournal ? 2 : n == kVersionMarker ? 1 : 0; };
  std::ranges::stable_sort(names, {}, order);
  for (const auto& entry : names) {
    const fs::path from = commit / entry;
    const fs::path to = folder / entry;
    struct stat old {}, incoming {};
    if (::lstat(from.c_str(), &incoming) != 0) return fail(os_error_text(errno));
    if (::lstat(to.c_str(), &old) == 0 && (S_ISDIR(old.st_mode) || S_ISDIR(incoming.st_mode))) {
      if (::mkdir(retired.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
      remove_tree(retired / entry);
      if (::rename(to.c_str(), (retired / entry).c_str()) != 0) return fail(os_error_text(errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    // Two links to one file: the rename leaves both, and the one in the commit goes.
    if (::lstat(from.c_str(), &incoming) == 0) ::unlink(from.c_str());
  }
  if (::rmdir(commit.c_str()) != 0) return fail(os_error_text(errno));
  remove_tree(retired);
  return {};
}

// What a killed install left inside a mounted engine folder: a commit is finished, staging and
// put-aside folders go.
void remove_leftovers_inside(const fs::path& folder) {
  std::vector<fs::path> commits, others;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_own_name(name, "", kCommitMark))
      commits.push_back(it->path());
    else if (is_own_name(name, "", kStagingMark) || is_own_name(name, "", kRetiredMark))
      others.push_back(it->path());
  }
  // The lock a killed install held there when the folder was mounted (this very start holds it
  // when it still is).
  (void)platform::remove_file_unless_locked(folder / kLockMark);
  bool moved = true;
  for (const auto& commit : commits) moved = move_commit_in(folder, commit).has_value() && moved;
  // A folder put aside by a move that cannot go on yet still holds what the folder lacks.
  for (const auto& other : others)
    if (moved || !is_own_name(other.filename().native(), "", kRetiredMark)) remove_tree(other);
}

// A staging folder beside an engine folder, removed with all it holds unless swapped in.
class Staging {
 public:
  // Missing parents of `folder` are made only when `make_parents`: behind a link they would be made
  // on whatever drive holds the link's target path, mounted or not.
  static Result<Staging> beside(const fs::path& folder, bool make_parents) {
    std::error_code ec;
    if (make_parents) fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
    std::string pattern = folder.native() + std::string(kStagingMark) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    return Staging(fs::path(std::move(pattern)));
  }

  // Inside a folder that cannot be exchanged (the root of a mounted drive).
  static Result<Staging> inside(const fs::path& folder) {
    std::string pattern = (folder / kStagingMark).native() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    return Staging(fs::path(std::move(pattern)));
  }

  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (!path_.empty()) remove_tree(path_);
  }

  const fs::path& path() const { return path_; }

  // Puts the staging folder in the place of `folder` (made first when missing, so the folder swapped
  // in has the mode of one made in place) and removes the folder it replaced.
  Status swap_into(const fs::path& folder) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
    // mkdtemp makes the folder private; once swapped in it is the engine folder, with that one's mode.
    if (struct stat st{}; ::stat(folder.c_str(), &st) == 0) (void)::chmod(path_.c_str(), st.st_mode & 07777);
    auto exchanged = platform::exchange_paths(path_, folder);
    if (!exchanged) return fail(exchanged.error());
    if (*exchanged == platform::Exchange::Done) return {};  // the old folder is at path_, removed with it
    // Two renames: a process killed between them leaves the old folder under the retired name, which
    // remove_install_leftovers puts back.
    const fs::path retired = retired_name(path_);
    if (::rename(folder.c_str(), retired.c_str()) != 0) return fail(os_error_text(errno));
    if (::rename(path_.c_str(), folder.c_str()) != 0) {
      int err = errno;
      (void)::rename(retired.c_str(), folder.c_str());
      return fail(os_error_text(err));
    }
    path_ = retired;
    return {};
  }

  // For a staging folder inside `folder`: renamed as a commit, then moved in entry by entry. From the
  // rename on, the next start finishes the move if this process cannot.
  Status commit_into(const fs::path& folder) {
    const std::string name = path_.filename().native();
    const fs::path commit = folder / (std::string(kCommitMark) + name.substr(name.size() - 6));
    if (::rename(path_.c_str(), commit.c_str()) != 0) return fail(os_error_text(errno));
    path_.clear();
    return move_commit_in(folder, commit);
  }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Removes what a killed install left beside `folder`: staging folders, and folders set aside by a
// swap that never finished, put back when `restore` and nothing took the folder's place.
void remove_leftovers_beside(const fs::path& folder, bool restore) {
  const std::string prefix = folder.filename().native();
  std::error_code ec;
  bool present = fs::exists(folder, ec);
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_own_name(name, prefix, kStagingMark)) {
      remove_tree(it->path());
    } else if (is_own_name(name, prefix, kRetiredMark)) {
      if (restore && !present && ::rename(it->path().c_str(), folder.c_str()) == 0)
        present = true;
      else
        remove_tree(it->path());
    }
  }
}

// Finds the executable among the files just unpacked into a folder, or says why not.
using ExecutableSearch =
    std::function<Result<fs::path>(const fs::path& folder, std::span<const fs::path> written)>;

// The installed release's executable as the settings name it for `system`, relative to the engine
// folder: the file a new release replaces. Nothing when it lies outside the folder.
std::optional<fs::path> replaced_executable(library::SystemId system, const EngineFolder& folder) {
  auto loaded = settings::load_settings();
  if (!loaded) return std::nullopt;
  auto path = configured_engine_path(*loaded, system);
  if (!path) return std::nullopt;
  const fs::path clean = fs::path(*path).lexically_normal();
  for (const auto* base : {&folder.given, &folder.real}) {
    fs::path relative = clean.lexically_relative(*base);
    if (!relative.empty() && relative != "." && *relative.begin() != "..") return relative;
  }
  return std::nullopt;
}

// Where the lock of an engine folder lies: beside it, or inside a folder that is never swapped.
fs::path lock_path(const EngineFolder& folder) {
  if (platform::is_mount_root(folder.real)) return folder.real / kLockMark;
  return fs::path(folder.real.native() + std::string(kLockMark));
}

// The journal that goes into the folder with a release (see installers.hpp).
struct InstallJournal {
  library::SystemId system = 0;
  std::string data_folder;  // whose settings are to name the executable
  PathRule rule = PathRule::Install;
  std::string executable;               // relative to the engine folder
  std::optional<std::string> replaced;  // the same, of the executable it replaces
};

std::string encode_journal(const InstallJournal& journal) {
  nlohmann::ordered_json json{{"system", library::system_table()[journal.system].id},
                              {"data_folder", journal.data_folder},
                              {"rule", journal.rule == PathRule::Install ? "install" : "update"},
                              {"executable", journal.executable}};
  json["replaced"] = journal.replaced ? nlohmann::ordered_json(*journal.replaced) : nlohmann::ordered_json();
  return json.dump();
}

std::optional<InstallJournal> decode_journal(std::string_view text) {
  auto json = parse_whole_json(text);
  if (!json.is_object()) return std::nullopt;
  auto text_at = [&](const char* key) -> std::optional<std::string> {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto system = text_at("system");
  auto data_folder = text_at("data_folder");
  auto rule = text_at("rule");
  auto executable = text_at("executable");
  if (!system || !data_folder || !rule || !executable || executable->empty()) return std::nullopt;
  auto row = library::system_by_id(*system);
  if (!row || (*rule != "install" && *rule != "update")) return std::nullopt;
  return InstallJournal{.system = *row,
                        .data_folder = *data_folder,
                        .rule = *rule == "install" ? PathRule::Install : PathRule::Update,
                        .executable = *executable,
                        .replaced = text_at("replaced")};
}

// One release to install into an engine folder.
struct ReleaseInstall {
  library::SystemId system;
  PathRule rule;
  const GhAsset& asset;
  const std::string& tag;
  // Stored as it is, under its published name, and run as it is; otherwise a zip to unpack.
  bool appimage = false;
  std::uint64_t download_limit = 0;
  std::uint64_t unpack_limit = 0;
  const DownloadWords& words;
  // Refuses a download by its SHA-256 (hex) before anything of it is unpacked.
  std::function<Status(const std::string& sha256)> check_digest;
  ExecutableSearch search;  // zips only
  // The executable of the release being replaced, relative to the folder.
  std::optional<fs::path> replaced;
};

// install_release's work inside the staging folder; answers the executable relative to it.
Result<fs::path> build_release(const EngineFolder& folder, Staging& staging, const ReleaseInstall& install) {
  // Downloaded into the staging folder: on the engine's drive, and gone with it whatever happens.
  auto created =
      TemporaryFile::create(staging.path() / (install.appimage ? install.asset.name : "release.zip"));
  if (!created) return fail(created.error());
  std::optional<TemporaryFile> download(std::move(*created));
  auto digest = download_asset(install.asset, install.download_limit, install.words, download->fd());
  if (!digest) return fail(digest.error());
  if (auto accepted = install.check_digest(*digest); !accepted) return fail(accepted.error());
  // The engine folder exists from here on, as after any install that got this far.
  if (std::error_code ec; !fs::create_directory(folder.real, ec) && ec)
    return fail(os_error_text(ec.value()));

  // Linked only now, after the long download: whatever the emulator wrote meanwhile is kept.
  if (auto linked = link_installed_tree(folder.real, staging.path()); !linked) return fail(linked.error());
  fs::path executable;
  std::vector<fs::path> written;
  if (install.appimage) {
    executable = staging.path() / install.asset.name;
    if (auto stored = download->commit(executable, 0755); !stored) return fail(stored.error());
  } else {
    auto unpacked = platform::extract_zip_file(download->path(), staging.path(), install.unpack_limit);
    if (!unpacked) return fail(unpacked.error());
    written = std::move(*unpacked);
    download.reset();  // the archive is not part of the release
    auto found = install.search(staging.path(), written);
    if (!found) return fail(found.error());
    executable = std::move(*found);
  }
  const fs::path relative = executable.lexically_relative(staging.path());
  if (auto runnable = make_executable(executable); !runnable) return fail(runnable.error());
  write_version_marker(staging.path(), install.tag);
  // The replaced executable stays until the settings name the new one: a kill before then leaves
  // a program they name.
  InstallJournal journal{.system = install.system,
                         .data_folder = {},
                         .rule = install.rule,
                         .executable = path_text(relative),
                         .replaced = std::nullopt};
  if (auto data = settings::app_data_dir()) journal.data_folder = data->native();
  if (install.replaced && *install.replaced != relative) {
    const fs::path old = staging.path() / *install.replaced;
    if (std::ranges::find(written, old) == written.end() && is_regular_file_not_link(old))
      journal.replaced = path_text(*install.replaced);
  }
  if (auto noted = replace_file(staging.path() / kInstallJournal, encode_journal(journal), 0600); !noted)
    return fail(noted.error());
  return relative;
}

// Downloads the release into a staging folder beside the engine folder (inside it, for the root of a
// mounted drive), puts it over links to the installed files, makes the executable runnable, writes
// the version marker and the journal last and swaps the staging folder in. Any failure before the
// swap removes the staging folder and leaves the engine folder as it was. Answers the executable's
// path inside the folder as `target` names it.
Result<fs::path> install_release(const fs::path& target, const ReleaseInstall& install) {
  const EngineFolder folder = locate_engine_folder(target);
  const bool mounted = platform::is_mount_root(folder.real);
  auto staging =
      mounted ? Staging::inside(folder.real) : Staging::beside(folder.real, folder.real == folder.given);
  if (!staging) return fail(staging.error());
  auto installed = build_release(folder, *staging, install);
  // Only a program that does not take the folder's lock (an older version) or the user removes a
  // staging folder while it is in use: say so rather than the system's bare "No such file".
  if (std::error_code ec; !installed && !fs::exists(staging->path(), ec) && !staging->path().empty())
    return fail(
        fmt::format("Installation interrompue : son dossier de travail {} a été supprimé pendant qu'elle se "
                    "faisait ({})",
                    path_text(staging->path()), installed.error()));
  if (!installed) return fail(installed.error());
  if (auto swapped = mounted ? staging->commit_into(folder.real) : staging->swap_into(folder.real); !swapped)
    return fail(swapped.error());
  return folder.given / *installed;
}

// The melonDS executable by its profile: among the files just written, then in the folder as it is.
std::optional<fs::path> find_melonds_executable(const fs::path& folder, const MelonDsProfile& profile,
                                                std::span<const fs::path> written) {
  auto exact = [&](std::string_view name) { return name == profile.executable; };
  auto appimage = [&](std::string_view name) {
    return name.starts_with("melonDS") && unicode::ascii_lower(name).ends_with(".appimage");
  };
  // Not through a link: the file found is made executable, and a link could point anywhere.
  auto rank = [&](std::string_view name) -> std::optional<int> {
    if (profile.appimage_first && appimage(name)) return 0;
    if (exact(name)) return 1;
    return std::nullopt;
  };
  if (auto best = best_written_file(written, rank)) return best;
  if (profile.appimage_first)
    if (auto found = find_written_file(folder, {}, appimage)) return found;
  if (auto top = folder / profile.executable; is_regular_file_not_link(top)) return top;
  return find_written_file(folder, {}, exact);
}

// The main program an engine folder holds, by the rule its installer picks it with; nothing for an
// emulator without an installer.
std::optional<fs::path> main_program(library::SystemId system, const fs::path& folder) {
  if (system == library::kDs) return find_melonds_executable(folder, build_melonds_profile(), {});
  if (system == library::kGameCubeWii || system == library::kSwitch) return std::nullopt;
  const auto& row = library::system_table()[system];
  const auto os = build_platform().os;
  if (!release_repository(row, os)) return std::nullopt;
  return find_extracted_executable(folder, row.executables, os);
}

}  // namespace

MelonDsProfile build_melonds_profile() {
  return build_platform().arm ? kMelonDsLinuxArm : kMelonDsLinux;
}

Result<std::string> install_from_github_release(const library::SystemSpec& row, const fs::path& target,
                                                const GenericInstallOptions& options) {
  const auto os = options.platform.os;
  auto repository = release_repository(row, os);
  if (!repository)
    return fail(fmt::format(
        "{} n'a pas d'installation automatique : télécharge-le depuis {} puis configure son chemin",
        row.emulator, row.download_page));
  remove_install_leftovers(target);

  auto release = fetch_latest_release(*repository);
  if (!release) return fail(release_failure_text(release.error(), "GitHub a refusé la requête : "));

  std::vector<std::string> names;
  for (const auto& asset : release->assets) names.push_back(asset.name);
  auto chosen = pick_release_asset(names, os, options.platform.arm);
  const auto no_asset = fmt::format(
      "Aucun fichier d'installation automatique (zip/AppImage) pour {} sur {} : télécharge-le depuis {}",
      row.emulator, os, row.download_page);
  if (!chosen) return fail(no_asset);
  const GhAsset& asset = release->assets[*chosen];
  const bool appimage = unicode::ascii_lower(asset.name).ends_with(".appimage");
  // An AppImage is stored under its published name, which must not reach outside the folder.
  if (appimage && !is_plain_file_name(asset.name)) return fail(no_asset);

  auto installed = install_release(
      target,
      {.system = row.index,
       .rule = options.rule,
       .asset = asset,
       .tag = release->tag_name,
       .appimage = appimage,
       .download_limit = options.download_limit,
       .unpack_limit = options.unpack_limit,
       .words = kGenericWords,
       // Only an absent digest goes unchecked: one that is there but garbled is no reason to trust the file.
       .check_digest = [&](const std::string& sha256) -> Status {
         if (!asset.digest) return {};
         auto expected = well_formed_sha256(asset.digest);
         if (!expected || sha256 != *expected)
           return fail(fmt::format("Empreinte SHA-256 de {} invalide : installation refusée", row.emulator));
         return {};
       },
       .search = [&](const fs::path& folder, std::span<const fs::path> written) -> Result<fs::path> {
         auto found = find_extracted_executable(folder, row.executables, os, written);
         if (!found)
           return fail(fmt::format(
               "Archive extraite mais exécutable de {} introuvable — la structure de la release a peut-être "
               "changé",
               row.emulator));
         return std::move(*found);
       },
       .replaced = replaced_executable(row.index, locate_engine_folder(target))});
  if (!installed) return fail(installed.error());
  return path_text(*installed);
}

Result<std::string> install_melonds(const fs::path& target, const MelonDsInstallOptions& options) {
  const auto& profile = options.profile;
  remove_install_leftovers(target);
  auto release = fetch_latest_release("melonDS-emu/melonDS");
  if (!release)
    return fail(release_failure_text(release.error(), "GitHub a refusé la requête (quota ou réseau) : "));

  const GhAsset* asset = nullptr;
  for (auto marker : profile.asset_markers) {
    for (const auto& candidate : release->assets) {
      if (candidate.name.find(marker) != std::string::npos) {
        asset = &candidate;
        break;
      }
    }
    if (asset) break;
  }
  if (!asset) {
    std::string markers;
    for (auto marker : profile.asset_markers)
      markers += (markers.empty() ? "" : " ou ") + std::string(marker);
    return fail(fmt::format("Aucun binaire melonDS trouvé pour {}", markers));
  }

  const auto missing = fmt::format(
      "L'archive melonDS a été extraite mais {} est introuvable — la structure de la release a peut-être "
      "changé",
      path_text(target / profile.executable));
  auto installed = install_release(
      target, {.system = library::kDs,
               .rule = options.rule,
               .asset = *asset,
               .tag = release->tag_name,
               .appimage = false,
               .download_limit = options.download_limit,
               .unpack_limit = options.unpack_limit,
               .words = kMelonDsWords,
               .check_digest = [&](const std::string& sha256) -> Status {
                 constexpr std::string_view kPrefix = "sha256:";
                 if (!asset->digest || !asset->digest->starts_with(kPrefix))
                   return fail("Empreinte SHA-256 de melonDS indisponible : installation refusée");
                 std::string_view published = std::string_view(*asset->digest).substr(kPrefix.size());
                 if (!unicode::equals_ascii_case_insensitive(published, sha256))
                   return fail("Empreinte SHA-256 de melonDS invalide : installation refusée");
                 return {};
               },
               .search = [&](const fs::path& folder, std::span<const fs::path> written) -> Result<fs::path> {
                 auto found = find_melonds_executable(folder, profile, written);
                 if (!found) return fail(missing);
                 return std::move(*found);
               },
               .replaced = replaced_executable(library::kDs, locate_engine_folder(target))});
  if (!installed) return fail(installed.error());
  return path_text(*installed);
}

Result<platform::LockFile> lock_engine_folder(const fs::path& target) {
  const EngineFolder folder = locate_engine_folder(target);
  // The folder that holds it, as an install would make it (never behind a link: see Staging).
  if (std::error_code ec; folder.real == folder.given) fs::create_directories(folder.real.parent_path(), ec);
  auto lock = platform::LockFile::acquire(lock_path(folder));
  if (!lock) return fail(fmt::format("Verrou du dossier de l'émulateur impossible : {}", lock.error()));
  return lock;
}

Result<std::optional<platform::LockFile>> try_lock_engine_folder(const fs::path& target) {
  return platform::LockFile::try_acquire(lock_path(locate_engine_folder(target)));
}

Status finish_install(const fs::path& target) {
  const fs::path journal_path = target / kInstallJournal;
  auto text = platform::read_whole_file(journal_path);
  if (!text) return {};
  auto journal = decode_journal(*text);
  auto data = settings::app_data_dir();
  // Another data folder's install into a folder both reach: its own program finishes it.
  if (journal && (!data || data->native() != journal->data_folder)) return {};
  const fs::path executable = target / (journal ? journal->executable : "");
  if (!journal || !is_regular_file_not_link(executable)) {
    ::unlink(journal_path.c_str());
    return {};
  }
  const EngineFolder folder = locate_engine_folder(target);
  std::vector<fs::path> replaced;
  if (journal->replaced)
    for (const auto* base : {&folder.given, &folder.real})
      replaced.push_back((*base / *journal->replaced).lexically_normal());
  auto names_replaced = [&](const std::optional<std::string>& path) {
    return path && std::ranges::find(replaced, fs::path(*path).lexically_normal()) != replaced.end();
  };
  const std::string path = path_text(executable);
  auto stored = settings::update_settings([&](settings::Settings& settings) {
    set_engine_path(settings, journal->system, path);
    for (auto other : library::systems_sharing_emulator(journal->system)) {
      auto current = configured_engine_path(settings, other);
      if ((journal->rule == PathRule::Install && !current) || names_replaced(current))
        set_engine_path(settings, other, path);
    }
  });
  if (!stored) return fail(stored.error());
  if (journal->replaced && *journal->replaced != journal->executable) {
    const fs::path old = target / *journal->replaced;
    struct stat old_file {};
    bool named = ::lstat(old.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode);
    for (const auto& row : library::system_table()) {
      auto current = configured_engine_path(*stored, row.index);
      struct stat st {};
      named = named || names_replaced(current) ||
              (current && ::stat(current->c_str(), &st) == 0 && st.st_dev == old_file.st_dev &&
               st.st_ino == old_file.st_ino);
    }
    if (!named) ::unlink(old.c_str());
  }
  ::unlink(journal_path.c_str());
  return {};
}

void reconcile_engine_paths(const fs::path& target, library::SystemId system) {
  const EngineFolder folder = locate_engine_folder(target);
  auto loaded = settings::load_settings();
  if (!loaded) return;
  std::vector<library::SystemId> systems{system};
  for (auto other : library::systems_sharing_emulator(system)) systems.push_back(other);
  // Each stored path that names a missing file inside the folder, and the folder's main program that
  // takes its place, reached the same way (through the link or where it leads).
  std::vector<std::pair<std::string, std::string>> moves;
  std::optional<std::optional<fs::path>> program;
  for (auto each : systems) {
    auto path = configured_engine_path(*loaded, each);
    if (!path) continue;
    // A path that names something, or one outside the folder (the user's choice), stays as it is.
    if (struct stat st{}; ::lstat(path->c_str(), &st) == 0 || errno != ENOENT) continue;
    const fs::path clean = fs::path(*path).lexically_normal();
    for (const auto* base : {&folder.given, &folder.real}) {
      const fs::path relative = clean.lexically_relative(*base);
      if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
      if (!program) program = main_program(system, folder.real);
      if (*program)
        moves.emplace_back(*path, path_text(*base / program->value().lexically_relative(folder.real)));
      break;
    }
  }
  if (moves.empty()) return;
  (void)settings::update_settings([&](settings::Settings& settings) {
    for (auto each : systems) {
      auto current = configured_engine_path(settings, each);
      for (const auto& [stale, found] : moves)
        if (current == stale) set_engine_path(settings, each, found);
    }
  });
}

void remove_install_leftovers(const fs::path& target) {
  const EngineFolder folder = locate_engine_folder(target);
  remove_leftovers_inside(folder.real);
  remove_leftovers_beside(folder.real, true);
  // Staging folders an install made beside the link itself, before links were followed.
  if (folder.given != folder.real) remove_leftovers_beside(folder.given, false);
  // Leftovers that cannot go now are tried again by the next install and the next start.
  (void)remove_swap_temporaries(folder.real);
}

}  // namespace lumavrik::engines
