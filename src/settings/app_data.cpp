// Data folder and log. The log keeps no handle open: each line opens, appends and closes, so a
// rotation or clear_log between two lines is always seen.
#include "settings/app_data.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "common/clock.hpp"
#include "common/unicode.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/user_folders.hpp"

namespace lumavrik::settings {
namespace {

// In bytes. Once the log exceeds this, it is moved aside before the next line is written.
constexpr std::uintmax_t kRotationThreshold = 1'000'000;

// A function-local static is built on first use, so the lock exists before any subsystem's first
// log line.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The folder is checked or created on each call.
Result<std::filesystem::path> app_data_dir() {
  auto home = platform::user_data_home();
  if (!home) return fail(home.error());
  auto folder = *home / kAppIdentifier;
  if (auto made = platform::create_folder(folder, 0700); !made) return fail(made.error());
  return folder;
}

std::optional<std::filesystem::path> log_file_path() {
  auto folder = app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "lumavrik.log";
}

// Every failure here, from a missing folder to a failed open or write, drops the line without a
// word, as the header promises.
void app_log(std::string_view level, std::string_view message) {
  auto path = log_file_path();
  if (!path) return;
  // Serialises the rotation and the write between threads of this process.
  std::lock_guard guard(log_lock());
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > kRotationThreshold) {
    auto older = *path;
    older += ".1";
    // The rename replaces any earlier ".1" file, so only one older log is kept. If the rename
    // fails, the current file simply keeps growing.
    std::filesystem::rename(*path, older, ec);
  }
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = fmt::format("{} [{}] ", now_seconds(), unicode::decode_lossy(level));
  const std::string valid = unicode::decode_lossy(message);
  line.reserve(line.size() + valid.size() + 1);
  // Line feeds are replaced after invalid bytes have become U+FFFD, so each message stays a single
  // log line.
  for (char c : valid) {
    if (c == '\n')
      line += " | ";
    else
      line += c;
  }
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    // The loop carries on after a short write. An error or zero-byte write drops the rest of the
    // line.
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

std::string tail_lines(const std::filesystem::path& file, std::size_t n, InvalidUtf8 invalid) {
  if (n == 0) return {};
  auto read = platform::read_whole_file(file);
  if (!read) return {};
  std::string text = std::move(*read);
  // Valid text is used as it is. Otherwise the caller's choice decides between empty and
  // replacement characters.
  if (!unicode::is_valid_utf8(text)) {
    if (invalid == InvalidUtf8::ReadsAsEmpty) return {};
    text = unicode::decode_lossy(text);
  }
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  // A final line feed does not produce an empty last line: "a\nb\n" gives the lines "a" and "b".
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A "\r" before a line feed is dropped, so CRLF text reads like LF text. A last line with no
    // line feed keeps its "\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // With fewer lines than `n`, all of them are kept.
  std::size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace lumavrik::settings
