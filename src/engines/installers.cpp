// Installing an emulator from the latest release of its repository: choose the file, download it
// into memory within a size limit, check its digest when one is published, unpack it into a staging
// folder swapped in whole, or store it in one rename, find the executable and leave the release's
// tag beside it.
#include "engines/installers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "common/unicode.hpp"
#include "engines/file_swap.hpp"
#include "platform/folder_exchange.hpp"
#include "platform/folder_walk.hpp"
#include "platform/zip_archive.hpp"
#include "settings/http_client.hpp"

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

Result<std::string> download_asset(const GhAsset& asset, std::uint64_t limit, const DownloadWords& words) {
  // The address comes from the service's answer; it must not lead to plain http elsewhere.
  if (!is_allowed_download_url(asset.browser_download_url))
    return fail(fmt::format("{}adresse non sécurisée ({})", words.unreachable,
                            settings::redact_url(asset.browser_download_url)));
  auto client = settings::download_client();
  auto response = client.send(settings::HttpRequest{.method = "GET",
                                                    .url = asset.browser_download_url,
                                                    .headers = {{"User-Agent", "Lumavrik"}},
                                                    .max_body_bytes = limit});
  if (!response) {
    if (response.error() == settings::kResponseTooLarge) return fail(std::string(words.too_large));
    return fail(fmt::format("{}{}", words.unreachable, response.error()));
  }
  if (response->status < 200 || response->status > 299)
    return fail(
        fmt::format("{}{}", words.refused, http_status_text(response->status, asset.browser_download_url)));
  return std::move(response->body);
}

Status create_target(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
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

// The folder as a name in its parent: no trailing separator, no "." at its end.
fs::path folder_name(const fs::path& folder) {
  fs::path clean = folder.lexically_normal();
  if (!clean.has_filename() && clean.has_parent_path()) clean = clean.parent_path();
  return clean;
}

// "<folder>.lumavrik-staging-XXXXXX" and, while an old folder is set aside on a file system that
// cannot exchange two folders, "<folder>.lumavrik-retired-XXXXXX" with the same six characters.
constexpr std::string_view kStagingMark = ".lumavrik-staging-";
constexpr std::string_view kRetiredMark = ".lumavrik-retired-";

fs::path retired_name(const fs::path& staging) {
  std::string name = staging.native();
  auto mark = name.rfind(kStagingMark);
  return name.replace(mark, kStagingMark.size(), kRetiredMark);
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

// Puts `staging` in the place of `target` and removes the folder it replaced.
Status swap_in(const fs::path& staging, const fs::path& target) {
  auto exchanged = platform::exchange_paths(staging, target);
  if (!exchanged) return fail(exchanged.error());
  if (*exchanged == platform::Exchange::Done) {
    remove_tree(staging);
    return {};
  }
  // Two renames: a process killed between them leaves the old folder under the retired name, which
  // remove_install_leftovers puts back.
  const fs::path retired = retired_name(staging);
  if (::rename(target.c_str(), retired.c_str()) != 0) return fail(os_error_text(errno));
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    int err = errno;
    (void)::rename(retired.c_str(), target.c_str());
    return fail(os_error_text(err));
  }
  remove_tree(retired);
  return {};
}

// Finds the executable among the files just unpacked into a folder, or says why not.
using ExecutableSearch =
    std::function<Result<fs::path>(const fs::path& folder, std::span<const fs::path> written)>;

// Unpacks `archive` into a staging folder beside `target` holding what is installed already, finds
// the executable, makes it runnable, writes the version marker last and swaps the staging folder
// in. Any failure removes the staging folder and leaves `target` as it was. Answers the
// executable's path inside `target`.
Result<fs::path> install_archive(const fs::path& target, std::string_view archive, std::uint64_t unpack_limit,
                                 const std::string& tag, const ExecutableSearch& search) {
  const fs::path folder = folder_name(target);
  std::string pattern = folder.native() + std::string(kStagingMark) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  const fs::path staging(pattern);
  // mkdtemp makes the folder private; once swapped in it is the engine folder, with that one's mode.
  if (struct stat st{}; ::stat(folder.c_str(), &st) == 0) (void)::chmod(staging.c_str(), st.st_mode & 07777);
  auto staged = [&]() -> Result<fs::path> {
    if (auto linked = link_installed_tree(folder, staging); !linked) return fail(linked.error());
    auto written = platform::extract_zip(archive, staging, unpack_limit);
    if (!written) return fail(written.error());
    auto executable = search(staging, *written);
    if (!executable) return fail(executable.error());
    if (auto runnable = make_executable(*executable); !runnable) return fail(runnable.error());
    write_version_marker(staging, tag);
    return folder / executable->lexically_relative(staging);
  }();
  if (!staged) {
    remove_tree(staging);
    return staged;
  }
  if (auto swapped = swap_in(staging, folder); !swapped) {
    remove_tree(staging);
    return fail(swapped.error());
  }
  return staged;
}

// The melonDS executable by its profile: among the files just written, then in the folder as it is.
std::optional<fs::path> find_melonds_executable(const fs::path& folder, const MelonDsProfile& profile,
                                                std::span<const fs::path> written) {
  auto exact = [&](std::string_view name) { return name == profile.executable; };
  auto appimage = [&](std::string_view name) {
    return name.starts_with("melonDS") && unicode::ascii_lower(name).ends_with(".appimage");
  };
  auto walk_for = [&](auto matches) {
    std::optional<fs::path> found;
    platform::walk_folder(folder.string(), [&](const platform::WalkEntry& entry) {
      if (entry.type() != platform::EntryType::RegularFile || !matches(entry.name()))
        return platform::WalkStep::Continue;
      found = fs::path(entry.path());
      return platform::WalkStep::Stop;
    });
    return found;
  };
  auto among_written = [&](auto matches) -> std::optional<fs::path> {
    for (const auto& file : written)
      if (matches(file.filename().native()) && is_regular_file_not_link(file)) return file;
    return std::nullopt;
  };
  // Not through a link: the file found is made executable, and a link could point anywhere.
  auto by_exact_name = [&]() -> std::optional<fs::path> {
    if (auto found = among_written(exact)) return found;
    if (auto top = folder / profile.executable; is_regular_file_not_link(top)) return top;
    return walk_for(exact);
  };
  auto by_appimage = [&]() -> std::optional<fs::path> {
    if (auto found = among_written(appimage)) return found;
    return walk_for(appimage);
  };
  if (profile.appimage_first) {
    if (auto found = by_appimage()) return found;
    return by_exact_name();
  }
  return by_exact_name();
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

  auto body = download_asset(asset, options.download_limit, kGenericWords);
  if (!body) return fail(body.error());
  // Only an absent digest goes unchecked: one that is there but garbled is no reason to trust the file.
  if (asset.digest) {
    auto expected = well_formed_sha256(asset.digest);
    if (!expected || sha256_hex(*body) != *expected)
      return fail(fmt::format("Empreinte SHA-256 de {} invalide : installation refusée", row.emulator));
  }

  if (auto created = create_target(target); !created) return fail(created.error());
  if (appimage) {
    // One file renamed into place: the folder holds the old program or the whole new one.
    fs::path executable = target / asset.name;
    if (auto stored = replace_file(executable, *body, 0755); !stored) return fail(stored.error());
    write_version_marker(target, release->tag_name);
    return path_text(executable);
  }
  auto installed = install_archive(
      target, *body, options.unpack_limit, release->tag_name,
      [&](const fs::path& folder, std::span<const fs::path> written) -> Result<fs::path> {
        auto found = find_extracted_executable(folder, row.executables, os, written);
        if (!found)
          return fail(fmt::format(
              "Archive extraite mais exécutable de {} introuvable — la structure de la release a peut-être "
              "changé",
              row.emulator));
        return std::move(*found);
      });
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

  auto body = download_asset(*asset, options.download_limit, kMelonDsWords);
  if (!body) return fail(body.error());
  constexpr std::string_view kPrefix = "sha256:";
  if (!asset->digest || !asset->digest->starts_with(kPrefix))
    return fail("Empreinte SHA-256 de melonDS indisponible : installation refusée");
  std::string_view published = std::string_view(*asset->digest).substr(kPrefix.size());
  if (!unicode::equals_ascii_case_insensitive(published, sha256_hex(*body)))
    return fail("Empreinte SHA-256 de melonDS invalide : installation refusée");

  if (auto created = create_target(target); !created) return fail(created.error());
  const auto missing = fmt::format(
      "L'archive melonDS a été extraite mais {} est introuvable — la structure de la release a peut-être "
      "changé",
      path_text(target / profile.executable));
  auto installed =
      install_archive(target, *body, options.unpack_limit, release->tag_name,
                      [&](const fs::path& folder, std::span<const fs::path> written) -> Result<fs::path> {
                        auto found = find_melonds_executable(folder, profile, written);
                        if (!found) return fail(missing);
                        return std::move(*found);
                      });
  if (!installed) return fail(installed.error());
  return path_text(*installed);
}

void remove_install_leftovers(const fs::path& target) {
  const fs::path folder = folder_name(target);
  const std::string prefix = folder.filename().native();
  std::error_code ec;
  bool present = fs::exists(folder, ec);
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.starts_with(kStagingMark)) {
      remove_tree(it->path());
    } else if (rest.starts_with(kRetiredMark)) {
      // Set aside by a swap that never finished: it is the installed engine when nothing took its place.
      if (!present && ::rename(it->path().c_str(), folder.c_str()) == 0)
        present = true;
      else
        remove_tree(it->path());
    }
  }
  (void)remove_swap_temporaries(folder);
}

}  // namespace lumavrik::engines
