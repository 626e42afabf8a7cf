// The recursive notifier on inotify. inotify watches one folder at a time, so a tree is watched
// folder by folder: every folder that appears gets its own watch, and whatever landed in a new
// folder before its watch existed is reported by listing the folder once the watch is in place.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "platform/file_watcher.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class Follow { Links, NoLinks };
enum class ReportContents { Yes, No };

// Content changes are reported once per closed write, not for every write of a long copy.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string call_error(const char* call, int err) {
  return fmt::format("{}: {}", call, os_error_text(err));
}

bool is_below_or_same(const fs::path& candidate, const fs::path& folder) {
  auto c = candidate.native();
  const auto& f = folder.native();
  if (c.size() < f.size() || c.compare(0, f.size(), f) != 0) return false;
  return c.size() == f.size() || c[f.size()] == '/';
}

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(UniqueFd inotify, UniqueFd wake, FileEventHandler handler)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
  }

  Status watch_recursive(const fs::path& folder) override {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return fail(call_error("stat", errno));
    if (!S_ISDIR(info.st_mode)) return fail(call_error("stat", ENOTDIR));
    if (auto added = add_tree(folder, Follow::Links, ReportContents::No); !added) return added;
    std::lock_guard guard(lock_);
    roots_.push_back(folder);
    return {};
  }

 private:
  Status add_watch(const fs::path& folder, Follow follow) {
    std::uint32_t mask = kWatchMask | (follow == Follow::NoLinks ? IN_DONT_FOLLOW : 0);
    int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), mask);
    if (wd < 0) return fail(call_error("inotify_add_watch", errno));
    std::lock_guard guard(lock_);
    folders_[wd] = folder;
    return {};
  }

  // Watches `folder` first and lists it afterwards, so nothing created in between is lost.
  Status add_tree(const fs::path& folder, Follow follow, ReportContents report) {
    if (auto added = add_watch(folder, follow); !added) return added;
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return {};
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = folder / name;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        is_dir = ::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (report == ReportContents::Yes) deliver(FileEvent{FileEventKind::Created, {child}});
      // A folder that cannot be watched (gone already, no permission) is passed over.
      if (is_dir) (void)add_tree(child, Follow::NoLinks, report);
    }
    return {};
  }

  void forget_tree(const fs::path& folder) {
    std::lock_guard guard(lock_);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (is_below_or_same(it->second, folder)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void deliver(const FileWatchNotification& notification) {
    try {
      handler_(notification);
    } catch (...) {
      // A failing handler must not end the notifier thread.
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      deliver(FileEvent{FileEventKind::Overflow, {}});
      // Folders created while events were dropped still need their watches; one that cannot be
      // watched is passed over, as at the start.
      std::vector<fs::path> roots;
      {
        std::lock_guard guard(lock_);
        roots = roots_;
      }
      for (const auto& root : roots) (void)add_tree(root, Follow::Links, ReportContents::No);
      return;
    }
    fs::path folder;
    {
      std::lock_guard guard(lock_);
      auto found = folders_.find(event.wd);
      if (found == folders_.end()) return;
      if (event.mask & IN_IGNORED) {
        folders_.erase(found);
        return;
      }
      folder = found->second;
    }
    if (event.len == 0) return;  // events about the watched folder itself
    fs::path path = folder / event.name;
    bool is_dir = (event.mask & IN_ISDIR) != 0;

    if (event.mask & IN_CREATE) {
      deliver(FileEvent{FileEventKind::Created, {path}});
      // A folder gone again or closed to us is passed over; its creation is reported all the same.
      if (is_dir) (void)add_tree(path, Follow::NoLinks, ReportContents::Yes);
    } else if (event.mask & IN_DELETE) {
      deliver(FileEvent{FileEventKind::Removed, {path}});
    } else if (event.mask & IN_MOVED_FROM) {
      if (is_dir) forget_tree(path);
      deliver(FileEvent{FileEventKind::RenamedFrom, {path}});
    } else if (event.mask & IN_MOVED_TO) {
      // Watched before it is reported, so whoever reacts to the report sees later changes in it.
      if (is_dir) (void)add_tree(path, Follow::NoLinks, ReportContents::No);
      deliver(FileEvent{FileEventKind::RenamedTo, {path}});
    } else if (event.mask & IN_CLOSE_WRITE) {
      deliver(FileEvent{FileEventKind::Modified, {path}});
    } else if (event.mask & IN_ATTRIB) {
      deliver(FileEvent{FileEventKind::Attributes, {path}});
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver(fail(call_error("poll", errno)));
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(fail(call_error("read", errno)));
        return;
      }
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  FileEventHandler handler_;
  std::mutex lock_;
  std::unordered_map<int, fs::path> folders_;
  std::vector<fs::path> roots_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> create_file_watcher(FileEventHandler handler) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return fail(call_error("inotify_init1", errno));
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return fail(call_error("eventfd", errno));
  try {
    return std::make_unique<InotifyWatcher>(std::move(inotify), std::move(wake), std::move(handler));
  } catch (const std::system_error& error) {
    return fail(fmt::format("thread: {}", error.what()));
  }
}

}  // namespace lumavrik::platform
