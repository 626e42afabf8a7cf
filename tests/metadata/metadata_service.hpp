// A local stand-in for the metadata services (IGDB's token and games endpoints, TheGamesDB and the
// thumbnail server) on one keep-alive LocalHttpServer. Each route ("POST /v4/games", "HEAD /a/b.png")
// answers from its queue of scripted responses, then from its standing answer (or answerer), else 404.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/igdb.hpp"
#include "support/local_http_server.hpp"
#include "support/scoped_env.hpp"

namespace lumavrik::metadata_test {

using testing::CannedResponse;
using testing::ReceivedRequest;

inline CannedResponse json_answer(std::string body, int status = 200) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

inline CannedResponse status_answer(int status) {
  return {.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = "status"};
}

// Picture bodies as the image servers send them: the format's signature, then `rest`.
inline std::string png_bytes(std::string_view rest = "") {
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(rest);
}
inline std::string jpeg_bytes(std::string_view rest = "") {
  return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(rest);
}
inline std::string webp_bytes(std::string_view rest = "") {
  return std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + std::string(rest);
}
inline std::string gif_bytes(std::string_view rest = "") {
  return "GIF89a" + std::string(rest);
}

inline CannedResponse image_answer(std::string content_type, std::string body) {
  CannedResponse answer{.status = 200, .body = std::move(body)};
  if (!content_type.empty()) answer.headers.emplace_back("Content-Type", std::move(content_type));
  return answer;
}

// The route of a request: method, blank, path without the query.
inline std::string route_of(const ReceivedRequest& request) {
  return request.method + " " + request.target.substr(0, request.target.find('?'));
}

class MetadataService {
 public:
  MetadataService()
      : server_([this](const ReceivedRequest& request) { return answer(request); }, {.keep_alive = true}) {}

  std::string origin() const { return server_.url(""); }
  std::string url(const std::string& target) const { return server_.url(target); }

  // Answered once each, in order, before the standing answer.
  void queue(const std::string& route, CannedResponse response) {
    std::lock_guard guard(lock_);
    queued_[route].push_back(std::move(response));
  }
  void always(const std::string& route, CannedResponse response) {
    always(route, [response](const ReceivedRequest&) { return response; });
  }
  void always(const std::string& route, std::function<CannedResponse(const ReceivedRequest&)> responder) {
    std::lock_guard guard(lock_);
    standing_[route] = std::move(responder);
  }

  std::vector<ReceivedRequest> requests() const { return server_.requests(); }
  // The requests whose route begins with `prefix`.
  std::vector<ReceivedRequest> requests(std::string_view prefix) const {
    std::vector<ReceivedRequest> found;
    for (auto& request : server_.requests())
      if (route_of(request).starts_with(prefix)) found.push_back(request);
    return found;
  }
  std::size_t connections() const { return server_.connections(); }
  void wait_for_answers() const { server_.wait_for_answers(); }

  metadata::IgdbAddresses igdb_addresses() const {
    return {.token = origin(), .api = origin(), .images = origin()};
  }

 private:
  CannedResponse answer(const ReceivedRequest& request) {
    const std::string route = route_of(request);
    std::lock_guard guard(lock_);
    if (auto& queue = queued_[route]; !queue.empty()) {
      CannedResponse next = std::move(queue.front());
      queue.pop_front();
      return next;
    }
    if (auto found = standing_.find(route); found != standing_.end()) return found->second(request);
    return {.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not here"};
  }

  std::mutex lock_;
  std::map<std::string, std::deque<CannedResponse>> queued_;
  std::map<std::string, std::function<CannedResponse(const ReceivedRequest&)>> standing_;
  testing::LocalHttpServer server_;  // last: it stops before the routes go
};

// Every service variable pointed at `origin` for the life of the object.
class ServiceEnvironment {
 public:
  explicit ServiceEnvironment(const std::string& origin)
      : token_("LUMAVRIK_IGDB_TOKEN_URL", origin),
        api_("LUMAVRIK_IGDB_API", origin),
        images_("LUMAVRIK_IGDB_IMAGES", origin),
        thegamesdb_("LUMAVRIK_THEGAMESDB_API", origin),
        libretro_("LUMAVRIK_LIBRETRO_THUMBNAILS", origin) {}

 private:
  testing::ScopedEnv token_, api_, images_, thegamesdb_, libretro_;
};

}  // namespace lumavrik::metadata_test
