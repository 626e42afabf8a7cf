// Installing an emulator from the latest release of its repository: choose the file, download it
// into memory within a size limit, check its digest when one is published, unpack or store it, find
// the executable and leave the release's tag beside it.
#include "engines/installers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/unicode.hpp"
#include "engines/file_swap.hpp"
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

// The melonDS executable by its profile: among the files just written, then in the folder as it is.
std::optional<fs::path> find_melonds_executable(const fs::path& target, const MelonDsProfile& profile,
                                                std::span<const fs::path> written) {
  auto exact = [&](std::string_view name) { return name == profile.executable; };
  auto appimage = [&](std::string_view name) {
    return profile.appimage_fallback && name.starts_with("melonDS") &&
           unicode::ascii_lower(name).ends_with(".appimage");
  };
  auto walk_for = [&](auto matches) {
    std::optional<fs::path> found;
    platform::walk_folder(target.string(), [&](const platform::WalkEntry& entry) {
      if (entry.type() != platform::EntryType::RegularFile || !matches(entry.name()))
        return platform::WalkStep::Continue;
      found = fs::path(entry.path());
      return platform::WalkStep::Stop;
    });
    return found;
  };

  for (const auto& file : written)
    if (exact(file.filename().native()) && is_regular_file_not_link(file)) return file;
  for (const auto& file : written)
    if (appimage(file.filename().native()) && is_regular_file_not_link(file)) return file;
  // Not through a link: the file found is made executable, and a link could point anywhere.
  if (auto top = target / profile.executable; is_regular_file_not_link(top)) return top;
  if (auto found = walk_for(exact)) return found;
  return walk_for(appimage);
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
  if (auto expected = well_formed_sha256(asset.digest); expected && sha256_hex(*body) != *expected)
    return fail(fmt::format("Empreinte SHA-256 de {} invalide : installation refusée", row.emulator));

  if (auto created = create_target(target); !created) return fail(created.error());
  fs::path executable;
  if (appimage) {
    executable = target / asset.name;
    if (auto stored = replace_file(executable, *body, 0755); !stored) return fail(stored.error());
  } else {
    auto written = platform::extract_zip(*body, target);
    if (!written) return fail(written.error());
    auto found = find_extracted_executable(target, row.executables, os, *written);
    if (!found)
      return fail(
          fmt::format("Archive extraite mais exécutable de {} introuvable — la structure de la release a "
                      "peut-être changé",
                      row.emulator));
    executable = std::move(*found);
    if (auto runnable = make_executable(executable); !runnable) return fail(runnable.error());
  }
  write_version_marker(target, release->tag_name);
  return path_text(executable);
}

Result<std::string> install_melonds(const fs::path& target, const MelonDsInstallOptions& options) {
  const auto& profile = options.profile;
  auto release = fetch_latest_release("melonDS-emu/melonDS");
  if (!release)
    return fail(release_failure_text(release.error(), "GitHub a refusé la requête (quota ou réseau) : "));

  const GhAsset* asset = nullptr;
  for (const auto& candidate : release->assets) {
    if (candidate.name.find(profile.asset_marker) != std::string::npos) {
      asset = &candidate;
      break;
    }
  }
  if (!asset) return fail(fmt::format("Aucun binaire melonDS trouvé pour {}", profile.asset_marker));

  auto body = download_asset(*asset, options.download_limit, kMelonDsWords);
  if (!body) return fail(body.error());
  constexpr std::string_view kPrefix = "sha256:";
  if (!asset->digest || !asset->digest->starts_with(kPrefix))
    return fail("Empreinte SHA-256 de melonDS indisponible : installation refusée");
  std::string_view published = std::string_view(*asset->digest).substr(kPrefix.size());
  if (!unicode::equals_ascii_case_insensitive(published, sha256_hex(*body)))
    return fail("Empreinte SHA-256 de melonDS invalide : installation refusée");

  if (auto created = create_target(target); !created) return fail(created.error());
  auto written = platform::extract_zip(*body, target);
  if (!written) return fail(written.error());
  auto executable = find_melonds_executable(target, profile, *written);
  if (!executable)
    return fail(
        fmt::format("L'archive melonDS a été extraite mais {} est introuvable — la structure de la release a "
                    "peut-être changé",
                    path_text(target / profile.executable)));
  if (auto runnable = make_executable(*executable); !runnable) return fail(runnable.error());
  write_version_marker(target, release->tag_name);
  return path_text(*executable);
}

}  // namespace lumavrik::engines
