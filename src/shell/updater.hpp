// The self-updater: a JSON feed names the newest version and, per platform, the address of the new
// executable and its minisign signature. The download is checked against the public key built
// into the program before it replaces the running executable, in one rename.
//
//   {"version": "0.9.1", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text or its base64>"}}}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::shell {

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
  // Whether this build can install it: false without an update key, when the page offers the
  // release page instead.
  bool installable = true;
};

// What the page receives from "updater.check": {version, currentVersion, body, date, installable,
// releasePage}.
nlohmann::json update_offer_json(const UpdateOffer& offer);

// The feed's platform key of this build: "linux-x86_64", or "linux-aarch64" on ARM.
std::string_view update_target();

// Nothing when the feed offers no version newer than `current`; an error for a feed that cannot
// be read or that offers a newer version but nothing for `target`.
Result<std::optional<UpdateOffer>> decode_update_feed(std::string_view body, std::string_view current,
                                                      std::string_view target);

inline constexpr std::string_view kUpdateFeedPath = "/gh/Lumavrik/releases/latest/download/latest.json";

// The most an update download may hold: many times the program's size, far below a full disk.
inline constexpr std::uint64_t kUpdateDownloadLimit = 300ull * 1024 * 1024;

struct UpdaterOptions {
  std::string feed_url;
  // minisign public key in any form parse_minisign_public_key reads; empty: none built in.
  std::string public_key;
  std::string current_version;
  std::filesystem::path executable;  // the file replaced
  std::string target = std::string(update_target());
  std::uint64_t download_limit = kUpdateDownloadLimit;
};

// The feed from the configuration (or LUMAVRIK_UPDATE_FEED), the key built into the program. A
// build without a key (the placeholder) takes LUMAVRIK_UPDATE_PUBLIC_KEY instead; a build with one
// never does.
Result<UpdaterOptions> updater_options(const std::filesystem::path& executable);

// One download event, in the order the page expects: {"event": "Started", "data":
// {"contentLength": N}} (N absent when unknown), any number of {"event": "Progress", "data":
// {"chunkLength": N}}, then {"event": "Finished", "data": {}}.
using UpdateEventFn = std::function<void(const nlohmann::json& event)>;

class Updater {
 public:
  explicit Updater(Result<UpdaterOptions> options);

  // Reads the feed and keeps what it offers for download_and_install.
  Result<std::optional<UpdateOffer>> check();
  // Downloads the offer of the last check, checks its signature and replaces the executable. On
  // any failure the executable stays as it was. Downloads a killed run left beside the executable
  // (".lumavrik-update-XXXXXX") are removed first.
  Status download_and_install(const UpdateEventFn& on_event);
  // Removes the downloads a killed or quit run left beside the executable, unless a download is
  // under way. Answers whether it looked.
  bool remove_leftovers();
  // Whether a new version replaced the executable during this run.
  bool installed();

 private:
  Result<UpdaterOptions> options_;
  std::mutex lock_;
  std::optional<UpdateOffer> offer_;
  bool installing_ = false;
  bool installed_ = false;
};

}  // namespace lumavrik::shell
