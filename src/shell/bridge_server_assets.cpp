// Only pictures leave the data folder through /asset/: it also holds settings.json (credentials in
// clear when no keyring answers), library.db and the logs.
#include "shell/bridge_server_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "common/picture_type.hpp"

namespace lumavrik::shell {

namespace bridge {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& root) {
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool picture_name(const fs::path& path) {
  auto extension = path.extension().string();
  for (std::string_view allowed : {".png", ".jpg", ".jpeg", ".webp", ".gif"})
    if (extension.size() == allowed.size() &&
        std::equal(extension.begin(), extension.end(), allowed.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
      return true;
  return false;
}

}  // namespace

Outcome serve_asset(const Site& site, const Request& request, std::string_view encoded) {
  auto not_found = [&] { return Outcome{text_response(request, http::status::not_found)}; };
  auto decoded = percent_decode(encoded);
  if (!decoded || decoded->empty() || decoded->front() != '/') return not_found();
  fs::path requested(*decoded);
  for (const auto& part : requested)
    if (part == "..") return not_found();
  std::error_code ec;
  auto real = fs::canonical(requested, ec);
  if (ec || !inside(real, site.data_root) || !picture_name(real)) return not_found();
  // O_NONBLOCK so that a FIFO cannot hold the server; only regular files are served.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return not_found();
  beast::file file;
  file.native_handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return not_found();
  std::array<char, kPictureSignatureBytes> first{};
  ssize_t got = ::pread(fd, first.data(), first.size(), 0);
  auto type = got > 0 ? picture_type({first.data(), static_cast<std::size_t>(got)}) : std::nullopt;
  if (!type) return not_found();
  http::file_body::value_type body;
  beast::error_code opened;
  body.reset(std::move(file), opened);
  if (opened) return not_found();

  FileResponse response{http::status::ok, request.version(), std::move(body)};
  response.set(http::field::content_type, bsv(*type));
  // Never a document of the page's origin, whatever the file holds.
  response.set("Content-Security-Policy", "default-src 'none'; sandbox");
  harden(response, "no-cache");
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return Outcome{std::move(response)};
}

}  // namespace bridge

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex(text[i + 1]);
      int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace lumavrik::shell
