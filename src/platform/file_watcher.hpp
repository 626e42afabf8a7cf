// A recursive file-system change notifier: watches folder trees and reports what changed in them
// on a thread of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::platform {

enum class FileEventKind {
  Created,
  Removed,
  RenamedFrom,  // the old name of a rename (or a move out of the watched tree)
  RenamedTo,    // the new name of a rename (or a move into the watched tree)
  Modified,     // contents written and closed
  Attributes,
  // The system dropped notifications: anything may have changed. Carries no path.
  Overflow,
};

struct FileEvent {
  FileEventKind kind = FileEventKind::Created;
  std::vector<std::filesystem::path> paths;
};

// A notification is an event or the notifier's own error.
using FileWatchNotification = Result<FileEvent>;
// Runs on the notifier's thread, one notification at a time. It must not destroy its notifier.
using FileEventHandler = std::function<void(const FileWatchNotification&)>;

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Watches `folder` (links followed for the folder itself) and every folder below it, at any
  // depth, including the folders created later. Links below the folder are not followed.
  virtual Status watch_recursive(const std::filesystem::path& folder) = 0;
};

// Starts a notifier with its own thread. Destroying it stops the thread, releases every watch and
// destroys the handler before returning.
Result<std::unique_ptr<FileWatcher>> create_file_watcher(FileEventHandler handler);

}  // namespace lumavrik::platform
