/*
 * Checks link resolution and no-follow folder opening against real links made in a temporary
 * folder. resolve_links replaces each link on a path by where it leads and tells whether any link
 * was crossed. open_folder_unfollowed walks a folder chain, refusing any link with kLinkOnTheWay
 * and creating missing folders only under MissingFolders::Create. The descriptor it returns then
 * serves open_regular_file_at and entry_status for names inside that folder. An optional LookSeam,
 * called with each entry looked at, lets a test swap a link away between the look and what follows
 * it.
 */
#include "platform/folder_descriptor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folders.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

TEST(ResolveLinks, LinksOfFilesAndFoldersAreReplacedByWhereTheyLead) {
  TempFolder dir;
  const auto root = dir.path();
  write_file(root / "real" / "saves" / "a.sav", "a");
  fs::create_directory_symlink(root / "real", root / "absolute");
  // A relative target is read from the link's own folder, so root/relative leads to
  // root/real/saves.
  fs::create_directory_symlink("real/saves", root / "relative");
  // From real/ this target is root/relative/a.sav, which crosses the relative link again: two
  // links in a chain, both to be followed.
  fs::create_symlink("../relative/a.sav", root / "real" / "chain.sav");
  // The target need not exist; the expected result is root/nowhere/new.sav with through_link set.
  fs::create_symlink("nowhere/new.sav", root / "dangling.sav");
  // Two links leading to each other, so resolution has to end in an error instead of following
  // them forever.
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  struct Case {
    fs::path path;
    std::string resolved;  // "" for an error
    bool through_link;
  };
  // A missing last part under a real folder ("not yet") resolves to itself. In
  // relative/../chain.sav, ".." applies after the link is replaced: relative is real/saves, ".."
  // is real, and chain.sav there leads to a.sav. A file used as a folder, and ".." after a missing
  // folder, are both errors.
  const Case cases[] = {
      {root / "real" / "saves" / "a.sav", (root / "real" / "saves" / "a.sav").string(), false},
      {root / "real" / "not yet" / "b.sav", (root / "real" / "not yet" / "b.sav").string(), false},
      {root / "absolute" / "saves" / "a.sav", (root / "real" / "saves" / "a.sav").string(), true},
      {root / "relative" / "a.sav", (root / "real" / "saves" / "a.sav").string(), true},
      {root / "real" / "chain.sav", (root / "real" / "saves" / "a.sav").string(), true},
      {root / "relative" / ".." / "chain.sav", (root / "real" / "saves" / "a.sav").string(), true},
      {root / "dangling.sav", (root / "nowhere" / "new.sav").string(), true},
      {root / "loop1", "", false},
      {root / "real" / "saves" / "a.sav" / "b", "", false},
      {root / "missing" / ".." / "a.sav", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto resolved = resolve_links(c.path);
    // An empty expectation means only a failure is checked, not its message.
    if (c.resolved.empty()) {
      EXPECT_FALSE(resolved);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->path.string(), c.resolved);
    EXPECT_EQ(resolved->through_link, c.through_link);
  }
}

TEST(OpenFolderUnfollowed, ALinkOnTheWayIsRefusedAndMissingFoldersAreMadeOnlyWhenAsked) {
  TempFolder dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");

  // The link sits above the folder to be made, so even with Create the call must fail before
  // making anything; the next check looks for real/sub.
  auto through_link = open_folder_unfollowed(dir / "link" / "sub", MissingFolders::Create);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), kLinkOnTheWay);
  EXPECT_FALSE(fs::exists(dir / "real" / "sub"));

  // With Fail, missing parents are an error and nothing is made, as the next line checks.
  EXPECT_FALSE(open_folder_unfollowed(dir / "real" / "a" / "b", MissingFolders::Fail));
  EXPECT_FALSE(fs::exists(dir / "real" / "a"));
  auto made = open_folder_unfollowed(dir / "real" / "a" / "b", MissingFolders::Create);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(dir / "real" / "a" / "b"));

  // The file itself: a link is reported as one, never opened.
  write_file(dir / "real" / "a" / "b" / "f", "f");
  fs::create_symlink(dir / "real" / "a" / "b" / "f", dir / "real" / "a" / "b" / "l");
  // made->get() is the opened folder's descriptor; names are looked up from it, not from a path.
  EXPECT_TRUE(open_regular_file_at(made->get(), "f"));
  auto link = open_regular_file_at(made->get(), "l");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), kLinkOnTheWay);
  // The outer result carries an error, the inner one is empty when the name is absent. The status
  // is that of the link itself, not its target.
  auto status = entry_status(made->get(), "l");
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE(S_ISLNK((*status)->st_mode));
  EXPECT_FALSE(*entry_status(made->get(), "none"));
}

// A folder swapped for a link and back while it is looked at: whatever the moment, the one message.
TEST(FolderLooks, ALinkSwappedInAndOutUnderALookIsReportedAsALinkOnTheWay) {
  // What stands where the link was once the seam has run: a fresh folder, or nothing at all.
  enum class Then { Folder, Nothing };
  struct Case {
    const char* label;
    bool resolving;  // resolve_links, else open_folder_unfollowed
    Then then;       // what stands where the link was, once the look saw it
  };
  const Case cases[] = {
      {"opened, then a folder again", false, Then::Folder},
      {"opened, then gone", false, Then::Nothing},
      {"resolved, then a folder again", true, Then::Folder},
      {"resolved, then gone", true, Then::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    fs::create_directories(dir / "elsewhere");
    const auto swapped = dir / "saves";
    fs::create_directory_symlink(dir / "elsewhere", swapped);
    int looks = 0;
    LookSeam swap_back = [&](const fs::path& entry) {
      // looks counts only looks at the swapped entry; the first one swaps it, and any later one
      // changes nothing.
      if (entry != swapped || looks++ > 0) return;
      // This removes the link itself; the folder it led to stays.
      fs::remove(swapped);
      if (c.then == Then::Folder) fs::create_directory(swapped);
    };
    std::string error;
    if (c.resolving) {
      auto resolved = resolve_links(swapped / "a.sav", swap_back);
      ASSERT_FALSE(resolved);
      error = resolved.error();
    } else {
      auto opened = open_folder_unfollowed(swapped / "sub", MissingFolders::Create, swap_back);
      ASSERT_FALSE(opened);
      error = opened.error();
    }
    // Exactly one look at the entry: neither function looks at it again after the swap.
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(error, kLinkOnTheWay);
    // Nothing is made in the folder the link led to, whichever way the swap went.
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "sub"));
  }
}

// A regular file where a folder should be gives the system's not-a-directory text, not
// kLinkOnTheWay.
TEST(FolderLooks, AFileWhereAFolderShouldBeIsNoLink) {
  TempFolder dir;
  write_file(dir / "file", "x");
  auto opened = open_folder_unfollowed(dir / "file" / "sub", MissingFolders::Create);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace lumavrik::platform
