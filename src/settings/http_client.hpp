// HTTP over libcurl, in the two configurations every network operation builds its client from.
//
// Every address a client requests, the first one and each redirect, is https, or plain http to
// 127.0.0.1 only; a client follows up to 10 redirects itself so it can check each one before any byte
// goes there. It verifies TLS peers and host names, and never puts a query string or user information
// of an address into an error text. A client keeps its connection between requests; it is not shared
// between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::settings {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  // nullopt: the library's default (no time-out beyond libcurl's own connect default).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // From sending the request to the end of the response body.
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, names as sent
  std::string body;

  // First header of that name, compared without ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// Whether the final response's status and headers allow its body to be read.
using ResponseCheck = std::function<bool(long status, const HttpHeaders& headers)>;

// What a request carries besides its address: credentials (a key in the query, a secret in the body,
// an identifying or authorising header) must never reach another host than the one configured.
enum class Credentials { None, Carried };

// Bytes received so far and the expected total when the server gave one.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Service answers are small; a larger one is refused rather than held in memory.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{4} << 20;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "HEAD" or another verb sent as is
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // sent as the POST body
  // Called once the final response's headers are in, before any of its body is read (redirects that
  // are followed and interim responses are not shown); false ends the transfer with an error.
  ResponseCheck accept;
  // When set, a larger response body fails the request with kResponseTooLarge: an announced length
  // is refused before the body is read, a body without one is cut off once it passes the limit.
  std::optional<std::uint64_t> max_body_bytes = kMaxAnswerBytes;
  // When set, the body of the final response goes to it piece by piece as it arrives instead of
  // into HttpResponse::body, which stays empty (a large download never sits in memory). A failure it
  // answers ends the transfer with that failure. A final status outside 200-299 ends the transfer
  // once its headers are in: the response carries the status, and no byte of the error page reaches
  // the sink.
  std::function<Status(std::string_view piece)> body_sink;
  DownloadProgress progress;  // may be empty; told only of the final response's body
  std::stop_token stop;       // a stop request aborts the transfer with kDownloadCancelled
  // With credentials, and for every POST, a redirect to another origin (scheme, host and port as
  // written: "localhost" is not "127.0.0.1") fails the request instead of being followed.
  Credentials credentials = Credentials::None;
};

// The program's own words, with ErrorKind::TooLarge: callers that know better say which answer it was.
inline constexpr std::string_view kResponseTooLarge = "réponse trop volumineuse";

struct DownloadOptions {
  HttpHeaders headers;
  DownloadProgress progress;  // may be empty
  std::stop_token stop;       // a stop request aborts the transfer with "Téléchargement annulé"
  // When set, a larger body fails the download with kResponseTooLarge: an announced length is
  // refused before the body is read, and no byte past the limit reaches the file.
  std::optional<std::uint64_t> max_bytes;
};

struct DownloadResult {
  long status = 0;
  std::uint64_t bytes = 0;
};

inline constexpr std::string_view kDownloadCancelled = "Téléchargement annulé";
inline constexpr std::string_view kTransfersAborted = "Lumavrik se ferme : transfert interrompu";

// Quitting: every transfer of this process ends at its next progress call (libcurl makes one at
// least about once a second, even on a silent connection) and every later one fails at once, each
// with kTransfersAborted.
void abort_all_transfers();

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  const HttpClientOptions& options() const { return options_; }

  // Any status is a response; only transport failures (connection, time-out, TLS, protocol), a refused
  // address or redirect and a body over the limit are errors. A service not reached or not answering
  // in time is ErrorKind::Unreachable, a body over the limit ErrorKind::TooLarge.
  Result<HttpResponse> send(const HttpRequest& request);
  Result<HttpResponse> get(std::string_view url, const HttpHeaders& headers = {});
  Result<HttpResponse> post(std::string_view url, std::string body, const HttpHeaders& headers = {});

  // Streams the body into `destination` (created or truncated) through send() with a sink. A status
  // outside 200-299, a transport failure or a cancellation is an error and removes the partial file.
  Result<DownloadResult> download(std::string_view url, const std::filesystem::path& destination,
                                  const DownloadOptions& options = {});

 private:
  struct Handle;
  HttpClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{900};

// Service APIs, release queries, cover images, update checks: 10 s to connect, 30 s in all.
HttpClient http_client();
// Emulator archives: 10 s to connect, 900 s in all.
HttpClient download_client();

// The address as it may appear in an error or a log line: scheme, host, port and path only.
std::string redact_url(std::string_view url);

// Whether a client may request `url`: https, or plain http to 127.0.0.1, as libcurl reads the address.
bool is_allowed_address(std::string_view url);
// Whether a request first sent to `first_url` may follow a redirect to `target`: an allowed address,
// and never from https to plain http.
bool is_allowed_redirect(std::string_view first_url, std::string_view target);

}  // namespace lumavrik::settings
