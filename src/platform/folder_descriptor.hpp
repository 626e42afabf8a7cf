// Folders held by descriptor, reached from the root one component at a time without following a
// symbolic link, and the paths that links lead to: a place checked once is then written through its
// descriptor, so a link put in its path after the check is never followed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::platform {

struct ResolvedPath {
  std::filesystem::path path;  // absolute, every link of its existing part replaced by its target
  bool through_link = false;   // whether a link (of a folder or of the file itself) was followed
};

// Called with an entry of the path just looked at, before what the look found is acted on: the moment
// another program could change that entry. Tests change it there; the program passes none.
using LookSeam = std::function<void(const std::filesystem::path& entry)>;

// Where the absolute `path` leads: each existing component that is a symbolic link is replaced by
// its target, as the system would follow it; the part that does not exist yet is kept as written.
// Fails with the system's text (a folder that is a file, a loop of links, an unreadable folder), or
// with `kLinkOnTheWay` when a link it saw was gone or changed when it read it.
Result<ResolvedPath> resolve_links(const std::filesystem::path& path, const LookSeam& seam = {});

enum class MissingFolders { Fail, Create };

// The absolute folder `path`, opened from the root one component at a time, none of them followed
// when it is a link: a link on the way fails with `kLinkOnTheWay`. With MissingFolders::Create the
// folders that do not exist are made on the way. A component that was no folder when it was opened
// and is a link, a folder or nothing a moment later was a link swapped in and out: that fails with
// `kLinkOnTheWay` too.
inline constexpr std::string_view kLinkOnTheWay = "Un lien symbolique est sur le chemin";
Result<UniqueFd> open_folder_unfollowed(const std::filesystem::path& path, MissingFolders missing,
                                        const LookSeam& seam = {});

// What the folder holds under `name`, the link itself when it is one; nothing when there is none.
Result<std::optional<struct stat>> entry_status(int folder, std::string_view name);

// The regular file `name` of the folder opened for reading without blocking; a link fails with
// `kLinkOnTheWay`, anything else that is no regular file with `refusal`.
Result<UniqueFd> open_regular_file_at(int folder, std::string_view name,
                                      std::string_view refusal = kNotARegularFile);

}  // namespace lumavrik::platform
