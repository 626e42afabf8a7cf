// Cover downloads and imports. Every cover file is written under a temporary name in the covers
// folder and renamed over its final name, so a failed write never replaces a good cover.
#include "metadata/covers.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "common/picture_type.hpp"
#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/whole_file.hpp"
#include "settings/app_data.hpp"

namespace lumavrik::metadata {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportable[] = {"png", "jpg", "jpeg", "webp", "gif"};
constexpr std::string_view kUnsupportedPicture = "Format d'image non supporté (png, jpg, webp, gif)";

std::optional<std::string_view> first_header(const settings::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (unicode::equals_ascii_case_insensitive(key, name)) return value;
  return std::nullopt;
}

// Tab and visible ASCII only, and an image type written in lower case.
bool is_image_type(std::string_view type) {
  const bool printable = std::ranges::all_of(type, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
  return !type.empty() && printable && type.starts_with("image/");
}

// A stated length over the limit ends the download before any of the body is read.
bool announces_too_much(const settings::HttpHeaders& headers) {
  auto length = first_header(headers, "content-length");
  if (!length) return false;
  std::uint64_t bytes = 0;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
  return error == std::errc() && end == length->data() + length->size() && bytes > kMaxCoverBytes;
}

// A new file in `folder` that `fill` writes, put in place as `name` once whole.
template <typename Fill>
Status write_replacing(const fs::path& folder, const std::string& name, Fill&& fill) {
  return platform::write_whole_file(folder / name, 0644, std::forward<Fill>(fill));
}

// Everything left to read from `from`, written to `to`.
Status copy_rest(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return {};
    if (auto written = platform::write_all(to, {buffer, static_cast<std::size_t>(got)}); !written)
      return written;
  }
}

// The chosen picture, opened through any links. Only a regular file whose first bytes are a
// picture's: a FIFO or a device could stall the copy, and a text file named .png is no cover.
Result<platform::UniqueFd> open_picture(const fs::path& source) {
  auto opened = platform::open_regular_file(source, kUnsupportedPicture);
  if (!opened) return opened;
  platform::UniqueFd fd = std::move(*opened);
  std::array<char, kPictureSignatureBytes> first{};
  ssize_t got;
  do {
    got = ::read(fd.get(), first.data(), first.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(os_error_text(errno));
  if (!picture_type({first.data(), static_cast<std::size_t>(got)}))
    return fail(std::string(kUnsupportedPicture));
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(os_error_text(errno));
  return fd;
}

Status create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace

Result<fs::path> covers_dir() {
  auto data = settings::app_data_dir();
  if (!data) return fail(std::move(data.error()));
  return *data / kCoversFolder;
}

std::string path_text(const fs::path& path) {
  return unicode::decode_lossy(path.native());
}

std::string cover_extension(std::string_view content_type, std::string_view url) {
  const std::string type = unicode::ascii_lower(content_type);
  if (type.find("png") != std::string::npos) return "png";
  if (unicode::ascii_lower(url).ends_with(".png")) return "png";
  if (type.find("webp") != std::string::npos) return "webp";
  return "jpg";
}

std::optional<fs::path> download_cover(std::string_view url, const fs::path& folder, std::int64_t game_id,
                                       settings::HttpClient& client) {
  std::string content_type;
  auto accept = [&](long status, const settings::HttpHeaders& headers) {
    if (status >= 400 && status <= 599) return false;
    auto type = first_header(headers, "content-type");
    if (!type || !is_image_type(*type) || announces_too_much(headers)) return false;
    content_type = *type;
    return true;
  };
  auto response = client.send(
      {.method = "GET", .url = std::string(url), .accept = accept, .max_body_bytes = kMaxCoverBytes});
  // An error page sent as "image/png" is no cover, whatever the server says.
  if (!response || !picture_type(std::string_view(response->body).substr(0, kPictureSignatureBytes)))
    return std::nullopt;
  if (!create_folder(folder)) return std::nullopt;
  const std::string name = std::to_string(game_id) + "." + cover_extension(content_type, url);
  const std::string_view body = response->body;
  if (!write_replacing(folder, name, [&](int fd) { return platform::write_all(fd, body); }))
    return std::nullopt;
  return folder / name;
}

Result<fs::path> import_cover_file(const fs::path& source, const fs::path& folder, std::int64_t game_id) {
  // extension() leaves a dot file's name whole, so ".png" has none.
  const std::string extension = source.extension().native();
  const std::string lowered = unicode::ascii_lower(extension.empty() ? extension : extension.substr(1));
  if (!unicode::is_valid_utf8(lowered) || std::ranges::find(kImportable, lowered) == std::end(kImportable))
    return fail(std::string(kUnsupportedPicture));
  auto picture = open_picture(source);
  if (!picture) return fail(std::move(picture.error()));
  if (auto created = create_folder(folder); !created) return fail(std::move(created.error()));
  const std::string name = std::to_string(game_id) + "-custom." + lowered;
  if (auto copied = write_replacing(folder, name, [&](int fd) { return copy_rest(picture->get(), fd); });
      !copied)
    return fail(std::move(copied.error()));
  return folder / name;
}

}  // namespace lumavrik::metadata
