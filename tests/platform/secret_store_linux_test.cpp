// The libsecret store against a real Secret Service: gnome-keyring-daemon on a private session bus
// made by dbus-run-session, in temporary HOME and XDG folders, so the user's keyring is never touched.
// The test runs itself again inside that session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_store.hpp"
#include "settings/secrets.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

// The current process environment, copied whole into children that must see the same variables as
// this process.
extern char** environ;

namespace lumavrik::platform {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;

// Marks the run inside the private session. The outer run puts it into the child's environment,
// and the test body checks it to choose the inner path.
constexpr const char* kInsideSession = "LUMAVRIK_TEST_INSIDE_KEYRING_SESSION";
// The exit code the inner run uses when no Secret Service could be set up. The outer run turns it
// into a skip rather than a failure.
constexpr int kSkipExit = 77;

// Splits PATH at ':' and checks each non-empty entry for an executable named `program`. For
// "/usr/bin::/bin" it tries /usr/bin, skips the empty entry, then tries /bin. An unset PATH
// answers false.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto end = rest.find(':');
    std::string folder(rest.substr(0, end));
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    // The last entry has no ':' after it, so find gives npos and the loop stops once that entry is
    // checked.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Flattens a read into one string, so a single EXPECT_EQ shows whether it was an error, an absent
// entry or a value, and never mixes up a failed read with a missing entry.
std::string describe(const Result<std::optional<std::string>>& read) {
  if (!read) return "error " + read.error();
  return *read ? "value " + **read : "absent";
}

// A pid of -1 means the spawn failed.
struct Spawned {
  pid_t pid = -1;
};

// argv only; stdin from `input_fd` (or /dev/null), stdout and stderr to `output` (or /dev/null).
Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int input_fd,
              const std::string& output, bool own_group) {
  // posix_spawnp wants nullptr-terminated char* arrays. The strings in args and env live until
  // this function returns, so the pointers stay valid for the call.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const char* sink = output.empty() ? "/dev/null" : output.c_str();
  // The output file is opened as fd 1 in append mode, and the dup2 after it copies fd 1 onto fd 2.
  // The actions run in this order, so stderr lands in the same file as stdout.
  posix_spawn_file_actions_addopen(&actions, 1, sink, O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With own_group the child leads a new process group (0 means its own pid), so wait_for can kill
  // it and everything it started with one signal to -pid.
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  Spawned child;
  // posix_spawnp searches PATH for argv[0]. A failure is turned into pid -1, which is what callers
  // test.
  if (posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child;
}

// The exit code, or -1 when the child had to be killed after `limit`.
int wait_for(pid_t pid, std::chrono::seconds limit, bool kill_group) {
  // Polls with WNOHANG every 50 ms until the deadline. A child ended by a signal reports 128 plus
  // the signal number, so SIGKILL gives 137.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Past the deadline the child is killed, then reaped with a blocking waitpid so it does not
    // linger as a zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(kill_group ? -pid : pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Runs a tool with this process's environment and returns everything it printed. The file is
// removed first because spawn appends to it. A failed spawn gives an empty string, and the exit
// code is not looked at.
std::string run_for_output(const std::vector<std::string>& args, const TempFolder& folder) {
  const std::string output = (folder / "tool-output.txt").string();
  std::filesystem::remove(output);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  Spawned tool = spawn(args, env, -1, output, false);
  if (tool.pid < 0) return {};
  wait_for(tool.pid, std::chrono::seconds(30), false);
  return read_file(output);
}

// Expects the value "first" that the readiness loop wrote. It then checks an overwrite with
// non-ASCII text, that an outside tool can find the entry, that an absent entry is not an error,
// that removal is idempotent, that an embedded NUL is refused, and that probing leaves no entry
// behind.
void exercise(SecretBackend& backend_ref, const TempFolder& scratch) {
  auto* backend = &backend_ref;
  EXPECT_EQ(describe(backend->read("igdb_client_id")), "value first");
  ASSERT_TRUE(backend->write("igdb_client_id", "second é€"));
  EXPECT_EQ(describe(backend->read("igdb_client_id")), "value second é€");
  // Other tools and later runs find the entry by these attributes and this schema.
  EXPECT_EQ(
      run_for_output({"secret-tool", "lookup", "service", "lumavrik", "account", "igdb_client_id"}, scratch),
      "second é€");
  // The test takes each '[' in the search listing as one item, so a count of 1 shows the write
  // replaced the entry rather than adding a second one.
  const std::string listing = run_for_output(
      {"secret-tool", "search", "--all", "service", "lumavrik", "account", "igdb_client_id"}, scratch);
  // The listing must name the schema the store writes with.
  EXPECT_NE(listing.find("com.caldrenvoss.lumavrik"), std::string::npos) << listing;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '['), 1) << "one entry per account\n" << listing;

  EXPECT_EQ(describe(backend->read("thegamesdb_api_key")), "absent")
      << "a missing entry is not a failed read";

  EXPECT_TRUE(backend->remove("igdb_client_id"));
  EXPECT_EQ(describe(backend->read("igdb_client_id")), "absent");
  EXPECT_TRUE(backend->remove("igdb_client_id")) << "deleting a missing entry succeeds";
  // Three bytes, 'a', NUL and 'b': a value with an embedded NUL is refused.
  EXPECT_FALSE(backend->write("igdb_client_secret", std::string_view("a\0b", 3)));

  // Probes through a cache over a fresh backend, expecting "vault", and then checks that the probe
  // left no "probe" entry behind.
  settings::SecretCache cache(make_libsecret_backend());
  EXPECT_EQ(settings::probe_secret_store(cache), "vault");
  EXPECT_EQ(describe(backend->read("probe")), "absent");
}

// Inside the private session: start the keyring, then exercise the store. Ends the process.
void exercise_inside_session() {
  // The pipe is close-on-exec, so the daemon inherits only the read end as its stdin. Closing the
  // write end here then gives it end-of-file after the password.
  TempFolder scratch;
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) std::_Exit(1);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // --unlock reads the login keyring's password on stdin and creates that keyring when missing.
  Spawned keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                          input[0], (scratch / "keyring.log").string(), false);
  ::close(input[0]);
  (void)!::write(input[1], "lumavrik-test", 13);
  ::close(input[1]);
  // SIGTERM gives the daemon up to 5 seconds before wait_for kills it. stdio is flushed by hand
  // because _Exit skips that.
  auto finish = [&](int code) {
    if (keyring.pid > 0) {
      ::kill(keyring.pid, SIGTERM);
      wait_for(keyring.pid, std::chrono::seconds(5), false);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit: glib keeps some allocations for the life of the process, which the leak checker would report.
    std::_Exit(code);
  };
  // A daemon that cannot be started counts as a skip, not a failure.
  if (keyring.pid < 0) {
    std::printf("gnome-keyring-daemon could not be started\n");
    finish(kSkipExit);
  }

  auto backend = make_libsecret_backend();
  Status ready = fail("not tried");
  // The daemon needs time to come up, so the write is retried up to 50 times, 200 ms apart, for
  // about 10 seconds. The successful write also seeds "first" for exercise.
  for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
    ready = backend->write("igdb_client_id", "first");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!ready) {
    std::printf("Secret Service did not accept an entry: %s\n%s\n", ready.error().c_str(),
                read_file(scratch / "keyring.log").c_str());
    finish(kSkipExit);
  }

  exercise(*backend, scratch);
  // HasFailure reflects the EXPECTs that failed in this process. The exit code carries the result
  // to the outer run.
  finish(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SecretStoreLinux, WritesReadsAndDeletesThroughARealSecretService) {
  // The inner run goes down this path, and exercise_inside_session never returns.
  if (std::getenv(kInsideSession)) {
    exercise_inside_session();
    return;
  }
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";

  // The runtime folder is made owner-only, replacing any other bits, as the XDG base directory
  // rules require of XDG_RUNTIME_DIR.
  TempFolder home;
  const auto runtime = home / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // The environment is built from scratch: PATH, private HOME and XDG folders, a UTF-8 locale and
  // the marker. Nothing else from the user's session, such as a bus address, reaches the child.
  std::vector<std::string> env = {
      std::string("PATH=") + std::getenv("PATH"),
      "HOME=" + home.path().string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "LANG=C.UTF-8",
      std::string(kInsideSession) + "=1",
  };
  // Sanitizer settings are passed on, so the re-run checks the same way as this run.
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(passed)) env.push_back(std::string(passed) + "=" + value);

  // The child re-runs this same binary through /proc/self/exe, and the filter limits it to this
  // one test.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string output = (home / "session.log").string();
  // A group of its own lets a timeout kill dbus-run-session together with the bus and daemon it
  // started.
  Spawned session =
      spawn({"dbus-run-session", "--", std::filesystem::read_symlink("/proc/self/exe").string(), filter}, env,
            -1, output, true);
  ASSERT_GT(session.pid, 0) << "dbus-run-session could not be started";
  // On timeout wait_for gives -1, which fails the EXPECT below and prints the session log.
  const int code = wait_for(session.pid, std::chrono::seconds(120), true);
  const std::string log = read_file(output);
  if (code == kSkipExit) GTEST_SKIP() << "no Secret Service could be started here:\n" << log;
  EXPECT_EQ(code, 0) << log;
}

// The bus address points at a socket path that does not exist in a fresh folder, so every call
// fails to reach a service. The read must then be an error, not an absent entry.
TEST(SecretStoreLinux, UnreachableServiceIsAFailedReadAndARefusedWrite) {
  TempFolder folder;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  auto backend = make_libsecret_backend();
  auto read = backend->read("igdb_client_id");
  EXPECT_FALSE(read) << "an unreachable store must not read as a missing entry";
  EXPECT_FALSE(backend->write("igdb_client_id", "value"));
  EXPECT_FALSE(backend->remove("igdb_client_id"));
}

}  // namespace
}  // namespace lumavrik::platform
