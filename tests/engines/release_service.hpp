// A local stand-in for the code-hosting service's release API on 127.0.0.1, reached through
// LUMAVRIK_GITHUB_API: latest releases per repository, their assets, and any canned answer.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engines/releases.hpp"
#include "support/local_http_server.hpp"
#include "support/scoped_env.hpp"

namespace lumavrik::testing {

struct ReleaseAsset {
  std::string name;
  std::string content;
  std::optional<std::string> digest;  // as published; see digest_of
};

// "sha256:" and the content's hexadecimal SHA-256.
inline std::string digest_of(const std::string& content) {
  return "sha256:" + engines::sha256_hex(content);
}

class ReleaseService {
 public:
  ReleaseService()
      : server_([this](const ReceivedRequest& request) { return answer(request); }),
        api_("LUMAVRIK_GITHUB_API", server_.url("")) {}

  // The latest release of `repository` ("owner/name").
  void publish(const std::string& repository, const std::string& tag,
               const std::vector<ReleaseAsset>& assets) {
    nlohmann::json release{
        {"tag_name", tag}, {"name", "Release " + tag}, {"assets", nlohmann::json::array()}};
    std::lock_guard hold(lock_);
    for (const auto& asset : assets) {
      auto target = "/assets/" + std::to_string(next_asset_++);
      canned_[target] = CannedResponse{.body = asset.content};
      nlohmann::json published{
          {"name", asset.name}, {"browser_download_url", server_.url(target)}, {"size", 1}};
      published["digest"] = asset.digest ? nlohmann::json(*asset.digest) : nlohmann::json(nullptr);
      release["assets"].push_back(published);
    }
    canned_[release_path(repository)] = CannedResponse{.body = release.dump()};
  }

  // Any answer for a path (a release path or an asset's "/assets/N").
  void respond(const std::string& target, CannedResponse response) {
    std::lock_guard hold(lock_);
    canned_[target] = std::move(response);
  }

  // The path of the last asset published.
  std::string last_asset_path() const {
    std::lock_guard hold(lock_);
    return "/assets/" + std::to_string(next_asset_ - 1);
  }

  static std::string release_path(const std::string& repository) {
    return "/repos/" + repository + "/releases/latest";
  }

  std::vector<ReceivedRequest> requests() const { return server_.requests(); }

  // Requests whose path starts with `prefix`.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& request : requests()) n += request.target.starts_with(prefix);
    return n;
  }

 private:
  CannedResponse answer(const ReceivedRequest& request) {
    std::lock_guard hold(lock_);
    auto found = canned_.find(request.target);
    if (found == canned_.end()) return CannedResponse{.status = 404, .body = R"({"message":"Not Found"})"};
    return found->second;
  }

  mutable std::mutex lock_;
  std::map<std::string, CannedResponse> canned_;
  int next_asset_ = 1;
  LocalHttpServer server_;
  ScopedEnv api_;
};

}  // namespace lumavrik::testing
