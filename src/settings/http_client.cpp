// libcurl behind HttpClient. One easy handle per client, reset before each request so no option of
// one request leaks into the next while the connection cache is kept.
#include "settings/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>

#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::settings {
namespace {

std::atomic<bool> transfers_aborted = false;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

Result<HeaderList> make_header_list(const HttpHeaders& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    // A line break would let one header smuggle in another.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      return fail(fmt::format("invalid HTTP header `{}`", unicode::decode_lossy(name)));
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (!appended) return fail("out of memory");
    (void)list.release();
    list.reset(appended);
  }
  return list;
}

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// Scheme, host and port of an address as libcurl reads it (the default port filled in).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
      return std::nullopt;
    std::string kept(value);
    curl_free(value);
    return kept;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{unicode::ascii_lower(*scheme), unicode::ascii_lower(*host), *port};
}

bool is_allowed_origin(const Origin& origin) {
  return origin.scheme == "https" || (origin.scheme == "http" && origin.host == "127.0.0.1");
}

constexpr std::string_view kAddressRule = "https, ou http vers 127.0.0.1 seulement";

struct Transfer {
  HttpHeaders headers;
  std::string body;
  // The request's checks on the response, and what stopped the transfer.
  const HttpRequest* request = nullptr;
  long status = 0;        // of the response whose headers are being read
  bool redirect = false;  // that response sends the client elsewhere: its body is not kept
  std::uint64_t discarded = 0;
  bool checked = false;
  bool refused = false;
  bool too_large = false;
  // A final response outside 200-299 to a request with a sink: ended before its body.
  bool error_page = false;
  // An exception caught inside a callback, which must never let one through to libcurl.
  bool callback_failed = false;
  std::string callback_failure;  // its text; empty when even that could not be kept
  std::uint64_t sunk = 0;        // body bytes given to the request's sink
  std::optional<Error> sink_failure;
  std::uint64_t reported = UINT64_MAX;
  bool cancelled = false;
  bool aborted = false;  // the program is quitting
};

// The code of a status line such as "HTTP/1.1 200 OK" or "HTTP/2 404"; 0 when unreadable.
long status_of(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  long code = 0;
  for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

bool is_redirect(long status, const HttpHeaders& headers) {
  if (status < 300 || status > 399) return false;
  // libcurl, like browsers, ignores an empty Location.
  for (const auto& [name, value] : headers)
    if (unicode::equals_ascii_case_insensitive(name, "location") && !value.empty()) return true;
  return false;
}

// Runs the request's check once, on the response that is not a redirect or an interim one.
bool accepts_response(Transfer& transfer) {
  if (!transfer.request || !transfer.request->accept || transfer.checked) return true;
  if (transfer.status >= 100 && transfer.status < 200) return true;
  if (transfer.redirect) return true;
  transfer.checked = true;
  return transfer.request->accept(transfer.status, transfer.headers);
}

void note_failure(Transfer& transfer, const char* what) noexcept {
  transfer.callback_failed = true;
  try {
    transfer.callback_failure = what;
  } catch (...) {
    transfer.callback_failure.clear();
  }
}

std::string callback_failure_text(const Transfer& transfer) {
  return transfer.callback_failure.empty() ? "out of memory" : transfer.callback_failure;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// A request whose body goes to a sink (a file, a digest) must not get an error page as if it were
// what was asked for: the transfer ends once that response's headers are in.
bool is_error_page(const Transfer& transfer) {
  return transfer.request && transfer.request->body_sink && !transfer.redirect && transfer.status >= 200 &&
         !is_success(transfer.status);
}

// What libcurl's callbacks return when something threw: the transfer stops, the reason is kept.
template <typename Answer, typename Body>
Answer guarded(Transfer& transfer, Answer on_failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    note_failure(transfer, "out of memory");
  } catch (const std::exception& error) {
    note_failure(transfer, error.what());
  } catch (...) {
    note_failure(transfer, "unexpected failure");
  }
  return on_failure;
}

// libcurl opens its sockets without close-on-exec; no emulator started meanwhile may keep them.
// A flag that cannot be set costs no transfer: the socket works, an emulator only inherits it.
int mark_close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  (void)platform::set_close_on_exec(fd);
  return CURL_SOCKOPT_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, std::size_t{0}, [&]() -> std::size_t {
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // An interim response comes before the real one; only the last one's headers count.
    if (line.starts_with("HTTP/")) {
      transfer.headers.clear();
      transfer.status = status_of(line);
      transfer.redirect = false;
    } else if (line.empty()) {
      transfer.redirect = is_redirect(transfer.status, transfer.headers);
      if (is_error_page(transfer)) {
        transfer.error_page = true;
        return 0;
      }
      if (!accepts_response(transfer)) {
        transfer.refused = true;
        return 0;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      transfer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, std::size_t{0}, [&]() -> std::size_t {
    const auto* limit = transfer.request ? &transfer.request->max_body_bytes : nullptr;
    const bool sunk = !transfer.redirect && transfer.request && transfer.request->body_sink;
    const std::uint64_t held =
        transfer.redirect ? transfer.discarded : (sunk ? transfer.sunk : transfer.body.size());
    if (limit && *limit && size * count > **limit - held) {
      transfer.too_large = true;
      return 0;
    }
    if (transfer.redirect) {
      transfer.discarded += size * count;
    } else if (sunk) {
      if (auto taken = transfer.request->body_sink(std::string_view(data, size * count)); !taken) {
        transfer.sink_failure = std::move(taken.error());
        return 0;
      }
      transfer.sunk += size * count;
    } else {
      transfer.body.append(data, size * count);
    }
    return size * count;
  });
}

int on_progress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfers_aborted.load()) {
    transfer.aborted = true;
    return 1;
  }
  if (!transfer.request) return 0;
  return guarded(transfer, 1, [&] {
    const auto& request = *transfer.request;
    if (request.stop.stop_requested()) {
      transfer.cancelled = true;
      return 1;
    }
    // Only the file's own response counts: not a redirect, not the headers still on their way.
    if (!is_success(transfer.status)) return 0;
    auto now = static_cast<std::uint64_t>(download_now);
    if (request.progress && now != transfer.reported) {
      transfer.reported = now;
      std::optional<std::uint64_t> total;
      if (download_total > 0) total = static_cast<std::uint64_t>(download_total);
      request.progress(now, total);
    }
    return 0;
  });
}

}  // namespace

struct HttpClient::Handle {
  EasyHandle easy;
};

void abort_all_transfers() {
  transfers_aborted = true;
}

std::string redact_url(std::string_view url) {
  std::string_view kept = url.substr(0, url.find_first_of("?#"));
  // Drop user information ("user:password@") from the authority.
  auto scheme_end = kept.find("://");
  std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto authority_end = kept.find('/', authority_start);
  std::string_view authority =
      kept.substr(authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                           : authority_end - authority_start);
  std::string result(kept.substr(0, authority_start));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  result += authority;
  if (authority_end != std::string_view::npos) result += kept.substr(authority_end);
  return unicode::decode_lossy(result);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (unicode::equals_ascii_case_insensitive(key, name)) return value;
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options), handle_(std::make_unique<Handle>()) {
  ensure_curl_initialised();
  handle_->easy.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The overall time-out runs across a request's redirects, not once per hop.
std::optional<SteadyClock::time_point> deadline_of(const HttpClientOptions& options) {
  if (!options.total_timeout) return std::nullopt;
  return SteadyClock::now() + *options.total_timeout;
}

std::optional<std::chrono::milliseconds> time_left(std::optional<SteadyClock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
}

// Applies the options every request carries. Time-outs that libcurl refuses fall back to its
// defaults; the safety options are never dropped.
Status prepare(CURL* easy, const HttpClientOptions& options, const std::string& url, Transfer& transfer,
               curl_slist* headers, std::optional<std::chrono::milliseconds> left) {
  curl_easy_reset(easy);
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by hand, each one checked before anything is sent there.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SOCKOPTFUNCTION, &mark_close_on_exec);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  // A proxy's answer to CONNECT is not the response; its headers must not reach the checks.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  if (code != CURLE_OK)
    return fail(fmt::format("client HTTP : réglage refusé (erreur libcurl {})", int(code)));
  if (options.connect_timeout)
    (void)curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options.connect_timeout->count()));
  // 0 would mean no limit at all.
  if (left) (void)curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left->count())));
  return {};
}

// The client's own words for a failed request: what went wrong, then the address it went to.
Error request_error(std::string_view url, std::string_view detail, ErrorKind kind = ErrorKind::Other) {
  return Error(kind, fmt::format("{} ({})", detail, redact_url(url)));
}

// libcurl's failures in the program's words. Its own messages are English and change between
// versions; the code is what it promises.
struct TransferFailure {
  CURLcode code;
  ErrorKind kind;
  std::string_view words;
};

constexpr TransferFailure kTransferFailures[] = {
    {CURLE_COULDNT_RESOLVE_HOST, ErrorKind::Unreachable, "nom d'hôte introuvable"},
    {CURLE_COULDNT_RESOLVE_PROXY, ErrorKind::Unreachable, "nom du proxy introuvable"},
    {CURLE_COULDNT_CONNECT, ErrorKind::Unreachable, "connexion impossible"},
    {CURLE_OPERATION_TIMEDOUT, ErrorKind::Unreachable, "pas de réponse dans le délai"},
    {CURLE_SEND_ERROR, ErrorKind::Unreachable, "connexion interrompue"},
    {CURLE_RECV_ERROR, ErrorKind::Unreachable, "connexion interrompue"},
    {CURLE_GOT_NOTHING, ErrorKind::Unreachable, "aucune réponse du serveur"},
    {CURLE_PEER_FAILED_VERIFICATION, ErrorKind::Other, "certificat du serveur refusé"},
    {CURLE_SSL_CONNECT_ERROR, ErrorKind::Other, "échec de la connexion sécurisée"},
    {CURLE_PARTIAL_FILE, ErrorKind::Other, "réponse incomplète"},
    {CURLE_WEIRD_SERVER_REPLY, ErrorKind::Other, "réponse du serveur illisible"},
    {CURLE_OUT_OF_MEMORY, ErrorKind::Other, "mémoire insuffisante"},
};

Error transfer_error(CURLcode code, std::string_view url) {
  for (const auto& failure : kTransferFailures)
    if (failure.code == code) return request_error(url, failure.words, failure.kind);
  return request_error(url, fmt::format("échec de la requête (erreur libcurl {})", int(code)));
}

Error refused_address(std::string_view url) {
  return request_error(url, fmt::format("adresse refusée : {}", kAddressRule));
}

constexpr std::string_view kTimedOut = "pas de réponse dans le délai";

// Where the redirect of the response just read leads, when it leads anywhere (an unusable Location
// leaves the response as the final one).
std::optional<std::string> redirect_target(CURL* easy) {
  char* target = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr)
    return std::nullopt;
  return std::string(target);
}

// A redirect is held to the first address's rule; a request that must stay on its origin fails
// rather than carry its credentials or its body elsewhere.
Status check_redirect(std::string_view request_url, const Origin& first, bool stays_on_origin,
                      std::string_view target) {
  auto origin = origin_of(target);
  if (!origin || !is_allowed_origin(*origin))
    return fail(request_error(
        request_url, fmt::format("redirection vers {} refusée : {}", redact_url(target), kAddressRule)));
  if (!is_allowed_redirect(request_url, target))
    return fail(request_error(
        request_url, fmt::format("redirection vers {} refusée : de https vers http", redact_url(target))));
  if (stays_on_origin && *origin != first)
    return fail(request_error(
        request_url, fmt::format("redirection vers un autre hôte ({}) refusée", redact_url(target))));
  return {};
}

// What the next request of a redirect is sent with, as browsers and libcurl do it: 303 turns
// everything but HEAD into GET, 301 and 302 turn a POST into GET, 307 and 308 keep the method.
std::string method_after_redirect(long status, const std::string& method) {
  if (method == "HEAD" || method == "GET") return method;
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) return "GET";
  return method;
}

constexpr long kMaxRedirects = 10;

}  // namespace

bool is_allowed_address(std::string_view url) {
  auto origin = origin_of(url);
  return origin && is_allowed_origin(*origin);
}

bool is_allowed_redirect(std::string_view first_url, std::string_view target) {
  if (!is_allowed_address(target)) return false;
  // Plain http is for this machine's own services: one reached over https may not hand the client
  // over to one of them.
  auto first = origin_of(first_url);
  return !first || first->scheme != "https" || origin_of(target)->scheme == "https";
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (!handle_ || !handle_->easy) return fail("client HTTP indisponible");
  if (request.stop.stop_requested()) return fail(std::string(kDownloadCancelled));
  if (transfers_aborted.load()) return fail(std::string(kTransfersAborted));
  CURL* easy = handle_->easy.get();
  auto headers = make_header_list(request.headers);
  if (!headers) return fail(headers.error());
  const auto first = origin_of(request.url);
  if (!first || !is_allowed_origin(*first)) return fail(refused_address(request.url));
  const bool stays_on_origin = request.credentials == Credentials::Carried || request.method == "POST";
  const auto deadline = deadline_of(options_);
  std::string url = request.url;
  std::string method = request.method;
  for (long followed = 0;; ++followed) {
    if (request.stop.stop_requested()) return fail(std::string(kDownloadCancelled));
    const auto left = time_left(deadline);
    if (left && left->count() <= 0)
      return fail(request_error(request.url, kTimedOut, ErrorKind::Unreachable));
    Transfer transfer;
    transfer.request = &request;
    if (auto ready = prepare(easy, options_, url, transfer, headers->get(), left); !ready)
      return fail(ready.error());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    if (request.max_body_bytes && method != "HEAD") {
      // Refuses an announced Content-Length above the limit before any of the body is read.
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
    }
    if (method == "POST") {
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    CURLcode code = curl_easy_perform(easy);
    if (transfer.aborted) return fail(std::string(kTransfersAborted));
    if (transfer.cancelled) return fail(std::string(kDownloadCancelled));
    if (transfer.callback_failed) return fail(request_error(request.url, callback_failure_text(transfer)));
    if (transfer.sink_failure) return fail(std::move(*transfer.sink_failure));
    if (transfer.refused) return fail(request_error(request.url, "réponse refusée"));
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return fail(ErrorKind::TooLarge, std::string(kResponseTooLarge));
    if (code != CURLE_OK && !transfer.error_page) return fail(transfer_error(code, url));
    long status = transfer.status;
    if (!transfer.error_page) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.redirect) {
      if (auto target = redirect_target(easy)) {
        if (followed == kMaxRedirects)
          return fail(
              request_error(request.url, fmt::format("trop de redirections (plus de {})", kMaxRedirects)));
        if (auto allowed = check_redirect(request.url, *first, stays_on_origin, *target); !allowed)
          return fail(allowed.error());
        method = method_after_redirect(status, method);
        url = std::move(*target);
        continue;
      }
      transfer.redirect = false;
      // A redirect without a usable target is the final answer, and for a sink an error page.
      if (request.body_sink && !is_success(status)) transfer.error_page = true;
    }
    // Headers whose end went unseen still pass the check, once.
    if (!transfer.error_page && !guarded(transfer, false, [&] { return accepts_response(transfer); }))
      return fail(request_error(
          request.url, transfer.callback_failed ? callback_failure_text(transfer) : "réponse refusée"));
    HttpResponse response;
    response.status = status;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    return response;
  }
}

Result<HttpResponse> HttpClient::get(std::string_view url, const HttpHeaders& headers) {
  return send(HttpRequest{.method = "GET", .url = std::string(url), .headers = headers});
}

Result<HttpResponse> HttpClient::post(std::string_view url, std::string body, const HttpHeaders& headers) {
  return send(
      HttpRequest{.method = "POST", .url = std::string(url), .headers = headers, .body = std::move(body)});
}

Result<DownloadResult> HttpClient::download(std::string_view url, const std::filesystem::path& destination,
                                            const DownloadOptions& options) {
  if (!handle_ || !handle_->easy) return fail("client HTTP indisponible");
  if (options.stop.stop_requested()) return fail(std::string(kDownloadCancelled));
  if (transfers_aborted.load()) return fail(std::string(kTransfersAborted));
  const std::string address(url);
  if (!is_allowed_address(address)) return fail(refused_address(address));

  auto file = platform::create_regular_file(destination);
  if (!file) return fail(std::move(file.error()));
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  };
  std::uint64_t received = 0;
  auto response = send(HttpRequest{.method = "GET",
                                   .url = address,
                                   .headers = options.headers,
                                   .max_body_bytes = options.max_bytes,
                                   .body_sink = [&](std::string_view piece) -> Status {
                                     LUMAVRIK_TRY(platform::write_all(file->get(), piece));
                                     received += piece.size();
                                     return {};
                                   },
                                   .progress = options.progress,
                                   .stop = options.stop});
  if (!response || !is_success(response->status)) {
    file->reset();
    discard();
    if (!response) return fail(std::move(response.error()));
    return fail(request_error(address, fmt::format("statut HTTP {}", response->status)));
  }
  if (file->close() != 0) {
    const int close_errno = errno;
    discard();
    return fail(os_error(close_errno));
  }
  return DownloadResult{.status = response->status, .bytes = received};
}

HttpClient http_client() {
  return HttpClient(HttpClientOptions{.connect_timeout = kConnectTimeout, .total_timeout = kRequestTimeout});
}

HttpClient download_client() {
  return HttpClient(HttpClientOptions{.connect_timeout = kConnectTimeout, .total_timeout = kDownloadTimeout});
}

}  // namespace lumavrik::settings
