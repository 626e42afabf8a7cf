// Cover downloads and imports. Every cover file is written under a temporary name in the covers
// folder and renamed over its final name, so a failed write never replaces a good cover.
#include "metadata/covers.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"
#include "settings/app_data.hpp"

namespace lumavrik::metadata {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportable[] = {"png", "jpg", "jpeg", "webp", "gif"};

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

// A new file in `folder` holding `bytes`, flushed to disk, then renamed to `name`.
Status write_replacing(const fs::path& folder, const std::string& name, std::string_view bytes) {
  std::string temporary = (folder / ".cover-XXXXXX").string();
  platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  auto discard = [&] { ::unlink(temporary.c_str()); };
  if (auto written = platform::write_all(fd.get(), bytes); !written) {
    discard();
    return written;
  }
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    const int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  if (::rename(temporary.c_str(), (folder / name).c_str()) != 0) {
    const int error = errno;
    discard();
    return fail(os_error_text(error));
  }
  return {};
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
  if (!response || response->body.empty()) return std::nullopt;
  if (!create_folder(folder)) return std::nullopt;
  const std::string name = std::to_string(game_id) + "." + cover_extension(content_type, url);
  if (!write_replacing(folder, name, response->body)) return std::nullopt;
  return folder / name;
}

Result<fs::path> import_cover_file(const fs::path& source, const fs::path& folder, std::int64_t game_id) {
  // extension() leaves a dot file's name whole, so ".png" has none.
  const std::string extension = source.extension().native();
  const std::string lowered = unicode::ascii_lower(extension.empty() ? extension : extension.substr(1));
  if (!unicode::is_valid_utf8(lowered) || std::ranges::find(kImportable, lowered) == std::end(kImportable))
    return fail("Format d'image non supporté (png, jpg, webp, gif)");
  if (auto created = create_folder(folder); !created) return fail(std::move(created.error()));

  std::string temporary = (folder / ".cover-XXXXXX").string();
  platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  fd.reset();
  const fs::path target = folder / (std::to_string(game_id) + "-custom." + lowered);
  std::error_code error;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error)
    fs::permissions(
        temporary,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
        error);
  if (!error) fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(os_error_text(error.value()));
  }
  return target;
}

}  // namespace lumavrik::metadata
