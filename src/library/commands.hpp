// Bodies of the library's scan command and of the two commands about library folders;
// the dispatcher decodes the arguments, calls these and answers their result in its JSON form. Each
// opens its own library connection.
#pragma once

#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "library/scan.hpp"
#include "settings/commands.hpp"

namespace lumavrik::library {

// Scan. Blocking: the dispatcher runs it on the blocking pool.
struct ScanOutcome {
  ScanReport report;
  ScanChanges changes;
};
Result<ScanOutcome> scan_library(EventSink& events);
// Library folders.
// Adds the folder (the path itself when it is a folder, else its parent) to the settings' library
// folders; answers the folder text as derived, before normalisation. Does not restart the watcher.
Result<std::string> add_library_path(std::string_view path);
// Opens the folder holding `path` in the desktop's file manager; never opens the file itself.
Status reveal_in_folder(std::string_view path, const settings::Opener& opener = settings::desktop_opener());

}  // namespace lumavrik::library
