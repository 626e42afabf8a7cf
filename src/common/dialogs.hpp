// Native file and folder dialogs, reached through an interface the shell implements
// (GTK in the window, a scripted queue in headless runs and tests).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace lumavrik {

enum class DialogKind { OpenFile, OpenFolder, SaveFile };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogOptions {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;                    // empty: the toolkit's default
  std::vector<FileFilter> filters;      // empty: every file
  std::string default_name;             // proposed file name of a save dialog
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Blocks until the user answers: the chosen path, nothing when cancelled, or an error.
  virtual Result<std::optional<std::string>> show(const DialogOptions& options) = 0;
};

}  // namespace lumavrik
