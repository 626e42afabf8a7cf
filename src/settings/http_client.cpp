// libcurl behind HttpClient. One easy handle per client, reset before each request so no option of
// one request leaks into the next while the connection cache is kept.
#include "settings/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::settings {
namespace {

constexpr long kMaxRedirects = 10;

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

struct Transfer {
  HttpHeaders headers;
  std::string body;
  // send() only: the request's checks on the response, and what stopped the transfer.
  const HttpRequest* request = nullptr;
  long status = 0;  // of the response whose headers are being read
  bool checked = false;
  bool refused = false;
  bool too_large = false;
  // Download only.
  int fd = -1;
  int write_errno = 0;
  std::uint64_t received = 0;
  const DownloadOptions* download = nullptr;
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

// Runs the request's check at the end of the final response's headers, once. Interim responses and
// redirects that curl goes on to follow are passed over.
bool accepts_response(Transfer& transfer) {
  if (!transfer.request || !transfer.request->accept || transfer.checked) return true;
  if (transfer.status >= 100 && transfer.status < 200) return true;
  if (transfer.status >= 300 && transfer.status < 400) {
    for (const auto& [name, value] : transfer.headers)
      if (unicode::equals_ascii_case_insensitive(name, "location")) return true;
  }
  transfer.checked = true;
  return transfer.request->accept(transfer.status, transfer.headers);
}

// libcurl opens its sockets without close-on-exec; no emulator started meanwhile may keep them.
int mark_close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  (void)platform::set_close_on_exec(fd);
  return CURL_SOCKOPT_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each response of a redirect chain starts with its status line; only the last one's headers count.
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();
    transfer.status = status_of(line);
  } else if (line.empty()) {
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
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto* limit = transfer.request ? &transfer.request->max_body_bytes : nullptr;
  if (limit && *limit && size * count > **limit - transfer.body.size()) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, size * count);
  return size * count;
}

std::size_t on_file_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t total = size * count;
  std::size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(transfer.fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      transfer.write_errno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  transfer.received += total;
  return total;
}

int on_progress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfers_aborted.load()) {
    transfer.aborted = true;
    return 1;
  }
  if (!transfer.download) return 0;
  const auto& options = *transfer.download;
  if (options.stop.stop_requested()) {
    transfer.cancelled = true;
    return 1;
  }
  auto now = static_cast<std::uint64_t>(download_now);
  if (options.progress && now != transfer.reported) {
    transfer.reported = now;
    std::optional<std::uint64_t> total;
    if (download_total > 0) total = static_cast<std::uint64_t>(download_total);
    options.progress(now, total);
  }
  return 0;
}

}  // namespace

struct HttpClient::Handle {
  EasyHandle easy;
  char error_buffer[CURL_ERROR_SIZE] = {};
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

// Applies the options every request carries. Time-outs that libcurl refuses fall back to its
// defaults; the safety options are never dropped.
Status prepare(CURL* easy, char* error_buffer, const HttpClientOptions& options, const std::string& url,
               Transfer& transfer, curl_slist* headers) {
  curl_easy_reset(easy);
  error_buffer[0] = '\0';
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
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
  if (code != CURLE_OK) return fail(fmt::format("HTTP client: {}", curl_easy_strerror(code)));
  if (options.connect_timeout)
    (void)curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options.connect_timeout->count()));
  if (options.total_timeout)
    (void)curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  return {};
}

// curl's messages name hosts but rarely whole addresses; scrub the query anyway, it can hold keys.
std::string transfer_error(CURLcode code, const char* error_buffer, std::string_view url) {
  std::string detail = error_buffer && error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos && cut + 1 < url.size()) {
    std::string_view secret = url.substr(cut + 1);
    for (auto at = detail.find(secret); at != std::string::npos; at = detail.find(secret))
      detail.erase(at, secret.size());
  }
  return fmt::format("error sending request for url ({}): {}", redact_url(url),
                     unicode::decode_lossy(detail));
}

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (!handle_ || !handle_->easy) return fail("HTTP client could not be started");
  if (transfers_aborted.load()) return fail(std::string(kTransfersAborted));
  CURL* easy = handle_->easy.get();
  auto headers = make_header_list(request.headers);
  if (!headers) return fail(headers.error());
  Transfer transfer;
  transfer.request = &request;
  if (auto ready = prepare(easy, handle_->error_buffer, options_, request.url, transfer, headers->get());
      !ready)
    return fail(ready.error());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (request.max_body_bytes) {
    // Refuses an announced Content-Length above the limit before any of the body is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
  }
  if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  CURLcode code = curl_easy_perform(easy);
  if (transfer.aborted) return fail(std::string(kTransfersAborted));
  if (transfer.refused)
    return fail(fmt::format("error sending request for url ({}): response refused", redact_url(request.url)));
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(std::string(kResponseTooLarge));
  if (code != CURLE_OK) return fail(transfer_error(code, handle_->error_buffer, request.url));
  // Headers whose end went unseen still pass the check, once.
  if (!accepts_response(transfer))
    return fail(fmt::format("error sending request for url ({}): response refused", redact_url(request.url)));
  HttpResponse response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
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
  if (!handle_ || !handle_->easy) return fail("HTTP client could not be started");
  if (options.stop.stop_requested()) return fail(std::string(kDownloadCancelled));
  if (transfers_aborted.load()) return fail(std::string(kTransfersAborted));
  CURL* easy = handle_->easy.get();
  auto headers = make_header_list(options.headers);
  if (!headers) return fail(headers.error());
  const std::string address(url);
  Transfer transfer;
  transfer.download = &options;
  if (auto ready = prepare(easy, handle_->error_buffer, options_, address, transfer, headers->get()); !ready)
    return fail(ready.error());

  transfer.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (transfer.fd < 0) return fail(os_error_text(errno));
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  };

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_file_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  // An error page must not end up in the file as if it were the archive.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  CURLcode code = curl_easy_perform(easy);
  int closed = ::close(transfer.fd);
  int close_errno = errno;

  if (transfer.aborted) {
    discard();
    return fail(std::string(kTransfersAborted));
  }
  if (transfer.cancelled) {
    discard();
    return fail(std::string(kDownloadCancelled));
  }
  if (transfer.write_errno != 0) {
    discard();
    return fail(os_error_text(transfer.write_errno));
  }
  if (code != CURLE_OK) {
    discard();
    return fail(transfer_error(code, handle_->error_buffer, address));
  }
  if (closed != 0) {
    discard();
    return fail(os_error_text(close_errno));
  }
  DownloadResult result;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  if (result.status < 200 || result.status > 299) {
    discard();
    return fail(fmt::format("error sending request for url ({}): HTTP status {}", redact_url(address),
                            result.status));
  }
  result.bytes = transfer.received;
  return result;
}

HttpClient http_client() {
  return HttpClient(HttpClientOptions{.connect_timeout = kConnectTimeout, .total_timeout = kRequestTimeout});
}

HttpClient download_client() {
  return HttpClient(HttpClientOptions{.connect_timeout = kConnectTimeout, .total_timeout = kDownloadTimeout});
}

}  // namespace lumavrik::settings
