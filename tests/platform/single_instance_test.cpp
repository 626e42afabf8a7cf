/*
 * Checks the single-instance claim and the data-folder lock against real files in temporary
 * folders. claim() gives claim_single_instance a fixed key and a callback that appends each
 * handed-over start to a Received under its mutex and opens its gate. The test waits on that gate,
 * then reads the list under the same lock. The first claim in a folder yields a guard and a later
 * one yields HandedOver, and destroying the guard frees the folder for the next claim. The other
 * tests cover leftovers from a crashed run, the choice of runtime folder and the data-folder lock.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::platform {
namespace {

using testing::TempFolder;

// Collects starts handed over to the first instance. The gate opens on each arrival so a waiting
// test can go on.
struct Received {
  std::mutex lock;
  std::vector<SecondStart> starts;
  testing::Gate arrived;
};

Result<std::variant<std::unique_ptr<InstanceGuard>, HandedOver>> claim(const TempFolder& folder, SecondStart start,
                                                                        Received* received = nullptr) {
  return claim_single_instance({.folder = folder.path(),
                                .key = "com.caldrenvoss.lumavrik",
                                .start = std::move(start),
                                .on_second_start = [received](SecondStart given) {
                                  // Claims made without a Received ignore any handed-over start.
                                  if (!received) return;
                                  std::lock_guard guard(received->lock);
                                  received->starts.push_back(std::move(given));
                                  received->arrived.open();
                                }});
}

TEST(SingleInstance, ASecondStartHandsOverToTheFirst) {
  TempFolder folder;
  Received received;
  auto first = claim(folder, {}, &received);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));

  // These args and this working folder must reach the first instance unchanged.
  auto second = claim(folder, {.args = {"--jeu", "/home/u/zelda.iso"}, .working_dir = "/home/u"});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  // Asserted, so a callback that never arrives fails the test instead of leaving it to read an
  // empty list.
  ASSERT_TRUE(received.arrived.wait());
  std::lock_guard guard(received.lock);
  ASSERT_EQ(received.starts.size(), 1u);
  EXPECT_EQ(received.starts[0].args, (std::vector<std::string>{"--jeu", "/home/u/zelda.iso"}));
  EXPECT_EQ(received.starts[0].working_dir, "/home/u");
  // The socket is the user's alone.
  EXPECT_EQ(testing::file_mode(folder / "com.caldrenvoss.lumavrik.sock") & 077, 0u);
}

TEST(SingleInstance, WhatACrashedRunLeftNeverBlocksAStart) {
  TempFolder folder;
  // A lock file nobody holds and a socket nobody listens on.
  testing::write_file(folder / "com.caldrenvoss.lumavrik.lock", "");
  {
    // A bound socket closed at the end of this scope leaves its file on disk with no listener, as
    // a crashed run would.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (folder / "com.caldrenvoss.lumavrik.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "com.caldrenvoss.lumavrik.sock"));
  auto first = claim(folder, {});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));

  // Once the first ends, the next start is the first again.
  first->emplace<HandedOver>();
  EXPECT_FALSE(std::filesystem::exists(folder / "com.caldrenvoss.lumavrik.sock"));
  auto next = claim(folder, {});
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*next));
}

TEST(SingleInstance, TheRuntimeFolderComesFromTheEnvironment) {
  TempFolder runtime;
  {
    testing::ScopedEnv set("XDG_RUNTIME_DIR", runtime.path().string());
    // "/data" is the fallback given to runtime_folder.
    EXPECT_EQ(runtime_folder("/data"), runtime.path());
  }
  // An empty value, a relative path and a folder that does not exist each make runtime_folder fall
  // back to "/data".
  for (const char* unusable : {"", "relative/run", "/no/such/folder"}) {
    testing::ScopedEnv set("XDG_RUNTIME_DIR", std::string(unusable));
    EXPECT_EQ(runtime_folder("/data"), "/data") << unusable;
  }
}

TEST(DataFolderLock, OneHolderAtATimeAndAStartWaitsForAHolderThatIsEnding) {
  TempFolder folder;
  // A zero wait: the lock is taken at once or not at all.
  auto first = lock_data_folder(folder.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(testing::file_mode(folder / "lumavrik.lock"), 0600u);

  // The second attempt waits 200 ms and then fails with a message naming the folder.
  auto refused = lock_data_folder(folder.path(), std::chrono::milliseconds(200));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Lumavrik est déjà lancé sur ce dossier de données"), std::string::npos)
      << refused.error();
  EXPECT_NE(refused.error().find(folder.path().string()), std::string::npos) << refused.error();

  // The holder lets go once the next start has found the lock held and waits.
  std::optional<UniqueFd> held(std::move(*first));
  int found_held = 0;
  // The callback runs when the lock is found held. Releasing the lock inside it lets this same
  // call succeed within kPatience, and a count of 1 shows the callback ran exactly once.
  auto next = lock_data_folder(folder.path(), testing::kPatience, [&] {
    ++found_held;
    held.reset();
  });
  EXPECT_TRUE(next) << next.error();
  EXPECT_EQ(found_held, 1);
}

}  // namespace
}  // namespace lumavrik::platform
