// Feed decoding, download, signature check and replacement.
#include "shell/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/json_reading.hpp"
#include "platform/executable.hpp"
#include "platform/file_lock.hpp"
#include "settings/app_data.hpp"
#include "settings/http_client.hpp"
#include "shell/app_config.hpp"
#include "shell/app_update_check.hpp"
#include "shell/minisign.hpp"
#include "shell/service_address.hpp"

namespace lumavrik::shell {
namespace {

// Implements the self-updater. check fetches and decodes the feed and stores any offer.
// download_and_install later takes that stored offer, downloads it beside the executable, verifies
// its minisign signature and commits the replacement. lock_ guards offer_, installing_ and
// installed_, which these methods share across threads; installing_ keeps a second install and the
// leftover cleanup out while a download runs. A check that stores an offer must come before
// download_and_install can proceed.
constexpr std::string_view kFeedHost = "https://lumavrik.caldrenvoss.example";

// A missing key and a non-string value both give nothing, so a number where text is expected
// counts as absent.
std::optional<std::string> text_at(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

nlohmann::json event(const char* name, nlohmann::json data) {
  return {{"event", name}, {"data", std::move(data)}};
}

// The name StagedReplacement gives a download beside the program: ".lumavrik-update-" and mkstemp's
// six letters or digits.
bool is_stale_download(std::string_view name) {
  constexpr std::string_view kPrefix = ".lumavrik-update-";
  // Only a suffix of exactly six letters or digits matches: ".lumavrik-update-abc123" is stale,
  // while ".lumavrik-update-abc12" or a suffix containing a dot is left alone.
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  return std::ranges::all_of(name.substr(kPrefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Downloads that a killed run left beside the program, up to a whole program each. One whose lock
// is held is another program's download under way (the same program file, another data folder).
void remove_stale_downloads(const std::filesystem::path& folder) {
  std::error_code ec;
  // Iteration stops at the first error, including a folder that cannot be opened. Removal results
  // are ignored, so the cleanup never fails its caller.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_stale_download(it->path().filename().native()))
      (void)platform::remove_file_unless_locked(it->path());
}

}  // namespace

nlohmann::json update_offer_json(const UpdateOffer& offer) {
  // date is JSON null when the feed had no pub_date; the key itself is always present.
  return {{"version", offer.version},
          {"currentVersion", offer.current_version},
          {"body", offer.notes},
          {"date", offer.date ? nlohmann::json(*offer.date) : nlohmann::json(nullptr)},
          {"installable", offer.installable},
          {"releasePage", kOwnReleasePage}};
}

std::string_view update_target() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

Result<std::optional<UpdateOffer>> decode_update_feed(std::string_view body, std::string_view current,
                                                      std::string_view target) {
  auto feed = parse_whole_json(body);
  if (feed.is_discarded() || !feed.is_object())
    return fail("Flux de mise à jour illisible : objet JSON attendu");
  auto version = text_at(feed, "version");
  if (!version || !parse_version(*version))
    return fail("Flux de mise à jour illisible : version absente ou invalide");
  // When compare_versions does not accept the feed's version, the result is success with nothing,
  // before the platforms are read. A missing entry for this target matters only when a newer
  // version is offered.
  if (!compare_versions(*version, current)) return std::optional<UpdateOffer>();

  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(std::string(target)) ||
      !(*platforms)[std::string(target)].is_object())
    return fail(fmt::format("La version {} n'est pas publiée pour cette plateforme ({})", *version, target));
  const auto& entry = (*platforms)[std::string(target)];
  auto url = text_at(entry, "url");
  auto signature = text_at(entry, "signature");
  // An empty signature counts as missing.
  if (!url || !signature || signature->empty())
    return fail(fmt::format("Flux de mise à jour illisible : adresse ou signature absente pour {}", target));
  // The download address gets the same is_allowed_address rule as the service addresses. It is
  // checked while decoding, so check already reports a refused address.
  if (!settings::is_allowed_address(*url))
    return fail(fmt::format("Adresse de téléchargement refusée : {}", settings::redact_url(*url)));

  UpdateOffer offer{.version = *version,
                    .current_version = std::string(current),
                    .notes = text_at(feed, "notes").value_or(""),
                    .date = text_at(feed, "pub_date"),
                    .url = *url,
                    .signature = *signature};
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<UpdaterOptions> updater_options(const std::filesystem::path& executable) {
  // LUMAVRIK_UPDATE_FEED replaces only the base; kUpdateFeedPath is always appended. A refused
  // override makes the options an error, which check and download_and_install return and which
  // makes remove_leftovers answer false.
  auto base = service_address("LUMAVRIK_UPDATE_FEED", kFeedHost);
  if (!base) return fail(base.error());
  UpdaterOptions options{.feed_url = *base + std::string(kUpdateFeedPath),
                         .public_key = std::string(app_config().updater.public_key),
                         .current_version = std::string(app_config().version),
                         .executable = executable};
  // The environment key is read only when the built-in key is empty.
  if (options.public_key.empty())
    if (const char* key = std::getenv("LUMAVRIK_UPDATE_PUBLIC_KEY"); key && *key) options.public_key = key;
  return options;
}

Updater::Updater(Result<UpdaterOptions> options) : options_(std::move(options)) {}

Result<std::optional<UpdateOffer>> Updater::check() {
  if (!options_) return fail(options_.error());
  auto client = settings::http_client();
  auto answer = client.get(options_->feed_url, {{"User-Agent", "Lumavrik"}, {"Accept", "application/json"}});
  if (!answer) return fail("Flux de mise à jour injoignable : " + answer.error());
  if (answer->status != 200)
    return fail(fmt::format("Flux de mise à jour : réponse HTTP {}", answer->status));
  auto offer = decode_update_feed(answer->body, options_->current_version, options_->target);
  if (!offer) return offer;
  // installable reflects only whether a key exists, not whether it parses; a key that does not
  // parse is reported at install time.
  if (*offer) (*offer)->installable = !options_->public_key.empty();
  std::lock_guard guard(lock_);
  // A failed check returns before this point and keeps any earlier offer. A successful check with
  // nothing newer clears the earlier offer, so a later install is refused.
  offer_ = *offer;
  return offer;
}

bool Updater::remove_leftovers() {
  if (!options_) return false;
  // Held while looking: a download starting now waits for the few removals.
  std::lock_guard guard(lock_);
  // Skipped while an install runs, because that install's own staged download matches the stale
  // pattern.
  if (installing_) return false;
  remove_stale_downloads(options_->executable.parent_path());
  return true;
}

bool Updater::installed() {
  std::lock_guard guard(lock_);
  return installed_;
}

Status Updater::download_and_install(const UpdateEventFn& on_event) {
  if (!options_) return fail(options_.error());
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard guard(lock_);
    if (installing_) return fail("Une mise à jour est déjà en cours");
    // The offer is copied under the lock, so a check running at the same time cannot change it
    // during the install.
    offer = offer_;
    if (!offer) return fail("Aucune mise à jour à installer : lancez d'abord une vérification");
    // installing_ is tested and set under one lock, so two calls cannot both pass.
    installing_ = true;
  }
  // Done resets installing_ on every return below, on success or failure.
  struct Done {
    Updater& self;
    ~Done() {
      std::lock_guard guard(self.lock_);
      self.installing_ = false;
    }
  } done{*this};

  // Everything that can be refused is refused before a byte is downloaded.
  if (options_->public_key.empty())
    return fail("Ce programme n'a pas de clé de signature des mises à jour : installation refusée");
  auto key = parse_minisign_public_key(options_->public_key);
  if (!key) return fail(key.error());
  auto signature = parse_minisign_signature(offer->signature);
  if (!signature) return fail(signature.error());
  // Old leftovers go first, and installing_ keeps remove_leftovers from running at the same time.
  remove_stale_downloads(options_->executable.parent_path());
  auto staged = platform::StagedReplacement::create(options_->executable);
  if (!staged) return fail(staged.error());

  // started makes Started fire once. reported is the byte count already announced, so each
  // Progress carries only the new bytes: received counts of 4096 then 10000 give chunkLength 4096,
  // then 5904.
  bool started = false;
  std::uint64_t reported = 0;
  auto start = [&](std::optional<std::uint64_t> total) {
    if (started) return;
    started = true;
    on_event(event("Started", total ? nlohmann::json{{"contentLength", *total}} : nlohmann::json::object()));
  };
  settings::DownloadOptions download{
      .headers = {{"User-Agent", "Lumavrik"}},
      .progress =
          [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            // Calls before the answer's headers know neither size nor bytes.
            if (!total && received == 0) return;
            start(total);
            // A repeated or smaller count sends nothing, so chunkLength is always positive.
            if (received <= reported) return;
            on_event(event("Progress", {{"chunkLength", received - reported}}));
            reported = received;
          },
  };
  download.max_bytes = options_->download_limit;
  auto client = settings::download_client();
  auto fetched = client.download(offer->url, staged->path(), download);
  // The limit is printed in mebibytes: the default 314,572,800 bytes shifted right by 20 prints as
  // 300.
  if (!fetched && fetched.error().is(ErrorKind::TooLarge))
    return fail(fmt::format("Mise à jour anormalement volumineuse (plus de {} Mio) : téléchargement annulé",
                            options_->download_limit >> 20));
  // Only a program that does not test the lock (an older version) or the user can have removed it.
  if (std::error_code ec; fetched && !std::filesystem::exists(staged->path(), ec))
    return fail(
        fmt::format("Mise à jour interrompue : son téléchargement {} a été supprimé pendant qu'il se faisait",
                    staged->path().string()));
  if (!fetched) return fail("Téléchargement de la mise à jour impossible : " + fetched.error());
  // If no progress call carried data, Started goes out here with the final size and the remaining
  // bytes follow as one Progress, so Started always comes before Finished.
  start(fetched->bytes);
  if (fetched->bytes > reported) on_event(event("Progress", {{"chunkLength", fetched->bytes - reported}}));
  on_event(event("Finished", nlohmann::json::object()));

  // Verification runs on the staged file before commit, so a file that fails it never replaces the
  // executable.
  if (auto verified = verify_minisign_file(*key, *signature, staged->path()); !verified) return verified;
  if (auto committed = staged->commit(); !committed)
    return fail("Installation de la mise à jour impossible : " + committed.error());
  {
    std::lock_guard guard(lock_);
    // installed_ lets "app.restart" go ahead without a window.
    installed_ = true;
  }
  settings::app_log(
      "INFO", fmt::format("Mise à jour {} installée : {}", offer->version, options_->executable.string()));
  return {};
}

}  // namespace lumavrik::shell
