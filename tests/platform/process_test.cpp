/*
 * Checks the process layer by running real shell scripts written into temporary folders. spawn
 * starts a child and returns a handle whose wait gives an outcome of success, code and signal.
 * run_captured also collects both streams, with an optional timeout and a cut to
 * kCapturedOutputLimit. Fake programs write their arguments, environment or pid to files that the
 * test reads back. Ending the program's children changes the whole process for good, so that case
 * runs in a separate death-test process.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "platform/file_descriptor.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::platform {
namespace {

using lumavrik::testing::eventually;
using lumavrik::testing::process_is_dead;
using lumavrik::testing::process_state;
using lumavrik::testing::read_file;
using lumavrik::testing::ScopedEnv;
using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;
using lumavrik::testing::write_script;

// Records each argument on its own line and the environment, then talks on both streams.
constexpr const char* kRecorder = R"(for a in "$@"; do printf '%s\n' "$a"; done > "$RECORD_DIR/argv"
env > "$RECORD_DIR/env"
echo out-1
echo err-1 >&2
echo out-2
exit "${EXIT_WITH:-0}"
)";

TEST(Process, ArgumentsReachTheProgramVerbatimWithOnlyTheGivenEnvironment) {
  TempFolder dir;
  auto script = write_script(dir / "recorder", kRecorder);
  // Spaces, shell signs, quotes, an empty string and non-ASCII text must all arrive unchanged; the
  // recorder prints "$@" one per line, so none is split or expanded.
  std::vector<std::string> args = {script.string(), "two words", "$HOME", "a;b|c", "'q'", "", "é\u3000x"};
  auto child = spawn({.argv = args,
                      .environment = Environment{{"RECORD_DIR", dir.path().string()}, {"ONLY", "me"}},
                      .output_file = dir / "out.log"});
  ASSERT_TRUE(child) << child.error();
  auto outcome = child->wait();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->success);

  std::string expected_argv;
  // Index 0 is the script's own path, which "$@" leaves out.
  for (std::size_t i = 1; i < args.size(); ++i) expected_argv += args[i] + "\n";
  EXPECT_EQ(read_file(dir / "argv"), expected_argv);
  auto env = read_file(dir / "env");
  EXPECT_NE(env.find("ONLY=me\n"), std::string::npos);
  // The given environment replaces this process's own, so HOME from here is absent.
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
  // Both streams share one descriptor, so their order is kept.
  EXPECT_EQ(read_file(dir / "out.log"), "out-1\nerr-1\nout-2\n");
}

TEST(Process, OutputFileIsAppendedNotReplaced) {
  TempFolder dir;
  write_file(dir / "out.log", "before\n");
  auto child = spawn({.argv = {"/bin/echo", "after"}, .output_file = dir / "out.log"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(read_file(dir / "out.log"), "before\nafter\n");
}

TEST(Process, BareNameIsLookedUpInTheChildsPathNotOurs) {
  TempFolder dir;
  write_script(dir / "bin" / "fake-emu", "echo found > \"$RECORD_DIR/found\"\n");
  // The child's PATH holds a relative entry and an empty one before the real folder; the lookup
  // still finds fake-emu in dir/bin.
  auto child = spawn({.argv = {"fake-emu"},
                      .environment = Environment{{"PATH", "relative/bin::" + (dir / "bin").string()},
                                                 {"RECORD_DIR", dir.path().string()}}});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(read_file(dir / "found"), "found\n");

  auto missing = spawn({.argv = {"fake-emu"}, .environment = Environment{{"PATH", "/nonexistent"}}});
  ASSERT_FALSE(missing);
  // A name found in no PATH folder fails at spawn with the ENOENT text.
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

// An exec failure comes back from spawn as an error; a folder given as the program gives EACCES.
TEST(Process, AFailedExecIsAnErrorNotExitCode127) {
  TempFolder dir;
  write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    int err;
  } cases[] = {
      {(dir / "absent").string(), ENOENT},
      {(dir / "not-executable").string(), EACCES},
      {dir.path().string(), EACCES},
  };
  for (const auto& c : cases) {
    auto child = spawn({.argv = {c.program}});
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), os_error_text(c.err)) << c.program;
  }
  auto captured = run_captured({.argv = {(dir / "absent").string()}});
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), os_error_text(ENOENT));
}

// A death by signal is coded as 128 plus the signal number; only exit 0 counts as success.
TEST(Process, ExitOutcomes) {
  struct Case {
    std::string body;
    bool success;
    int code;
    std::optional<int> signal;
  } cases[] = {
      {"exit 0\n", true, 0, std::nullopt},
      {"exit 3\n", false, 3, std::nullopt},
      {"exit 255\n", false, 255, std::nullopt},
      {"kill -TERM $$\n", false, 128 + SIGTERM, SIGTERM},
      {"kill -KILL $$\n", false, 128 + SIGKILL, SIGKILL},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    auto script = write_script(dir / "s", c.body);
    auto child = spawn({.argv = {script.string()}});
    ASSERT_TRUE(child);
    auto outcome = child->wait();
    ASSERT_TRUE(outcome) << c.body;
    EXPECT_EQ(outcome->success, c.success) << c.body;
    EXPECT_EQ(outcome->code, c.code) << c.body;
    EXPECT_EQ(outcome->signal, c.signal) << c.body;
  }
}

TEST(Process, SignalsIgnoredHereAreDefaultInTheChild) {
  // SIGTERM is ignored here; the child can only die of its own kill if spawn puts the default
  // back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGTERM, &ignore, &old);
  TempFolder dir;
  auto script = write_script(dir / "s", "kill -TERM $$\nexit 0\n");
  auto outcome = spawn({.argv = {script.string()}})->wait();
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->signal, SIGTERM);
}

TEST(Process, StdinIsTheNullDeviceAndWorkingFolderIsApplied) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "work");
  auto script = write_script(dir / "s", "if read line; then echo got-input; else echo eof; fi\npwd\n");
  auto captured = run_captured({.argv = {script.string()}, .working_dir = dir / "work"});
  ASSERT_TRUE(captured) << captured.error();
  // The child's read meets end of input at once; the expected folder is made canonical so it
  // compares equal with what pwd prints even if the temporary path holds a link.
  EXPECT_EQ(captured->stdout_text, "eof\n" + std::filesystem::canonical(dir / "work").string() + "\n");
}

TEST(Process, KillingTheGroupAlsoKillsWhatTheChildForked) {
  TempFolder dir;
  // The helper's pid goes to a .tmp file and is moved into place, so a reader never sees half of
  // it.
  auto script = write_script(dir / "s", "sleep 60 &\necho $! > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\nwait\n");
  auto child =
      spawn({.argv = {script.string(), (dir / "helper.pid").string()}, .group = ProcessGroup::OwnGroup});
  ASSERT_TRUE(child);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "helper.pid"); }));
  pid_t helper = std::stoi(read_file(dir / "helper.pid"));
  // With OwnGroup the child leads a group named by its pid, and its helper is in that group.
  EXPECT_EQ(::getpgid(helper), child->pid());

  ASSERT_TRUE(kill_process_group(child->pid()));
  auto outcome = child->wait();
  ASSERT_TRUE(outcome);
  // The group is killed with SIGKILL, which is coded 128 plus its number.
  EXPECT_EQ(outcome->code, 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_is_dead(helper); }));
}

TEST(Process, KillRefusesPidsThatWouldReachOurOwnGroupOrEveryone) {
  // 0 and -1 would reach this process's group or every process, and the others are refused as
  // well.
  for (pid_t pid : {0, 1, -1, -5}) EXPECT_FALSE(kill_process_group(pid)) << pid;
}

TEST(Process, WaitUntilExitKeepsTheChildUnreapedUntilWait) {
  TempFolder dir;
  auto script = write_script(dir / "s", "exit 4\n");
  auto child = spawn({.argv = {script.string()}});
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  // wait_until_exit reports the exit but does not reap, so the pid stays a zombie ('Z') until wait
  // reaps it.
  auto first = child->wait_until_exit();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 4);
  EXPECT_EQ(process_state(pid), 'Z');
  auto second = child->wait();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, 4);
  EXPECT_FALSE(process_state(pid));
}

TEST(Process, ChildrenLetGoOrDroppedAreReaped) {
  TempFolder dir;
  auto quick = write_script(dir / "quick", "exit 0\n");
  auto slow = write_script(dir / "slow", "sleep 0.3\n");
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    auto a = spawn({.argv = {quick.string()}});
    auto b = spawn({.argv = {slow.string()}});
    ASSERT_TRUE(a && b);
    pids.push_back(a->pid());
    pids.push_back(b->pid());
    a->let_go();
    // b is dropped here without a wait.
  }
  // Both a let-go child and a dropped handle are reaped by the library; each pid has to disappear.
  for (pid_t pid : pids) EXPECT_TRUE(eventually([&] { return !process_state(pid); })) << pid;
}

TEST(Process, CapturedStreamsAreDrainedTogetherPastThePipeBuffer) {
  TempFolder dir;
  // 200 KB on each stream: draining one then the other would deadlock.
  const std::string line(99, 'x');
  // 2000 lines of 101 bytes make about 202 KB per stream, more than a pipe holds; reading one
  // stream to its end first would leave the child blocked on the other.
  auto script = write_script(dir / "s", "i=0\nwhile [ $i -lt 2000 ]; do\n  echo o" + line + "\n  echo e" +
                                            line + " >&2\n  i=$((i+1))\ndone\nexit 2\n");
  auto captured = run_captured({.argv = {script.string()}});
  ASSERT_TRUE(captured) << captured.error();
  std::string expected_out, expected_err;
  for (int i = 0; i < 2000; ++i) {
    expected_out += "o" + line + "\n";
    expected_err += "e" + line + "\n";
  }
  EXPECT_TRUE(captured->stdout_text == expected_out);
  EXPECT_TRUE(captured->stderr_text == expected_err);
  EXPECT_FALSE(captured->timed_out);
  EXPECT_EQ(captured->outcome.code, 2);
}

TEST(Process, TimeoutKillsTheGroupEvenWhenAHelperHoldsThePipes) {
  TempFolder dir;
  // The background sleep keeps the pipes open after the script is killed, so only killing the
  // whole group lets the capture end.
  auto script = write_script(dir / "s", "echo started\nsleep 60 &\nsleep 60\n");
  auto captured = run_captured({.argv = {script.string()}}, std::chrono::milliseconds(300));
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_TRUE(captured->timed_out);
  EXPECT_EQ(captured->stdout_text, "started\n");
  EXPECT_EQ(captured->outcome.signal, SIGKILL);
}

// The descriptors in `ls -l /proc/self/fd/` output, less the one ls holds on the folder it lists.
std::set<int> listed_descriptors(const std::string& listing) {
  // Each line with " -> " names a descriptor; the number is the word right before the arrow. A
  // line whose target ends in "/fd" is ls's own handle on the folder it lists and is skipped.
  std::set<int> fds;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    if (line.ends_with("/fd")) continue;
    // The search starts just before the arrow, so it finds the space in front of the number.
    auto start = line.rfind(' ', arrow - 1);
    fds.insert(std::stoi(line.substr(start + 1, arrow - start - 1)));
  }
  return fds;
}

TEST(Process, AChildHoldsOnlyStdinStdoutAndStderrWhateverThisProcessLeftOpen) {
  // Descriptors opened without close-on-exec, as a library of ours might.
  UniqueFd file(::open("/dev/null", O_RDONLY));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd one(pair[0]), other(pair[1]);
  ASSERT_TRUE(file);

  // Checked once in captured mode and once with an output file: both give the child only 0, 1 and
  // 2.
  auto captured = run_captured({.argv = {"ls", "-l", "/proc/self/fd/"}});
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(listed_descriptors(captured->stdout_text), (std::set<int>{0, 1, 2})) << captured->stdout_text;

  TempFolder dir;
  auto child = spawn({.argv = {"ls", "-l", "/proc/self/fd/"}, .output_file = dir / "fds"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait());
  auto listing = read_file(dir / "fds");
  EXPECT_EQ(listed_descriptors(listing), (std::set<int>{0, 1, 2})) << listing;
}

TEST(Process, OpenWithDesktopRunsXdgOpenWithTheTargetAsItsOnlyArgument) {
  TempFolder dir;
  write_script(dir / "bin" / "xdg-open", "printf '%s\\n' \"$#\" \"$1\" > \"$RECORD_DIR/opened\"\n");
  ScopedEnv path("PATH", (dir / "bin").string());
  ScopedEnv record("RECORD_DIR", dir.path().string());
  // Spaces, "?" and ";" stay in one argument, so the fake prints 1 for "$#". The script may run
  // after the call returns, hence eventually.
  ASSERT_TRUE(open_with_desktop("https://example.org/a b?c=1;d"));
  EXPECT_TRUE(eventually([&] { return read_file(dir / "opened") == "1\nhttps://example.org/a b?c=1;d\n"; }));

  ScopedEnv empty_path("PATH", (dir / "none").string());
  // With no xdg-open on PATH the call fails.
  EXPECT_FALSE(open_with_desktop("/tmp"));
}

TEST(Process, CapturedOutputKeepsTheLastLinesOfAStreamPastTheLimit) {
  TempFolder dir;
  // About 11 MB of numbered lines on each stream, then a short one.
  auto script = write_script(dir / "s", "seq 1 1500000\nseq 1 1500000 >&2\nexit 1\n");
  auto captured = run_captured({.argv = {script.string()}});
  ASSERT_TRUE(captured) << captured.error();
  std::string whole;
  for (int i = 1; i <= 1500000; ++i) whole += std::to_string(i) + "\n";
  // The expected tail is the last kCapturedOutputLimit bytes with everything up to the first
  // newline dropped, so it starts on a whole line.
  std::string tail = whole.substr(whole.size() - kCapturedOutputLimit);
  tail.erase(0, tail.find('\n') + 1);
  for (auto [text, cut] : {std::pair{&captured->stdout_text, captured->stdout_cut},
                           std::pair{&captured->stderr_text, captured->stderr_cut}}) {
    EXPECT_TRUE(cut);
    EXPECT_LE(text->size(), kCapturedOutputLimit);
    EXPECT_TRUE(*text == tail) << text->substr(0, 40);
  }
  EXPECT_EQ(captured->outcome.code, 1);

  auto small = run_captured({.argv = {"seq", "1", "3"}});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->stdout_text, "1\n2\n3\n");
  // Output under the limit is kept whole and not marked cut.
  EXPECT_FALSE(small->stdout_cut);
}

// Ending the program's children holds for the whole process and for good: the case runs in a
// process of its own, which reports on stderr and exits with 0 when everything held.
void check(bool held, const char* what) {
  if (held) return;
  std::fprintf(stderr, "failed: %s\n", what);
  // _Exit skips destructors and exit handlers, so the exit code alone carries the verdict to the
  // death test.
  std::_Exit(1);
}

pid_t read_pid(const std::filesystem::path& file) {
  // Waits until the tool has moved its pid file into place.
  check(eventually([&] { return std::filesystem::exists(file); }), "a tool wrote its pid");
  return std::stoi(read_file(file));
}

void quit_while_tools_run() {
  TempFolder dir;
  // Each tool leaves a helper in its group; the stubborn one and its helper ignore SIGTERM.
  auto tool = [](const std::string& first_line) {
    // The tool writes its helper's pid, then its own ($$), and waits on the helper. A trap '' TERM
    // first line sets SIGTERM to ignored, which the background sleep inherits.
    return first_line +
           "\nsleep 300 &\necho $! > \"$1.helper.tmp\"\nmv \"$1.helper.tmp\" \"$1.helper\"\n"
           "echo $$ > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\nwait\n";
  };
  auto polite = write_script(dir / "polite", tool(""));
  auto stubborn = write_script(dir / "stubborn", tool("trap '' TERM"));
  auto captured = [&](const std::filesystem::path& script, const char* name) {
    // Each run goes on its own thread, so both captures are blocked in run_captured while this
    // thread ends the children.
    return std::async(std::launch::async, [script, file = dir / name] {
      return run_captured({.argv = {script.string(), file.string()}});
    });
  };
  auto polite_run = captured(polite, "polite.pid");
  auto stubborn_run = captured(stubborn, "stubborn.pid");
  // A tool a command waits for without capturing its output (a package install).
  auto waited = spawn(
      {.argv = {polite.string(), (dir / "waited.pid").string()}, .lifetime = Lifetime::EndsWithProgram});
  check(waited.has_value(), "the waited tool started");
  auto waited_run = std::async(std::launch::async, [&] { return waited->wait(); });
  // A game: its own group, but it outlives the program.
  auto game = spawn({.argv = {"sleep", "300"}, .group = ProcessGroup::OwnGroup});
  check(game.has_value(), "the game started");
  std::vector<pid_t> tools;
  for (const char* name : {"polite.pid", "stubborn.pid", "waited.pid"}) {
    tools.push_back(read_pid(dir / name));
    tools.push_back(read_pid(dir / (std::string(name) + ".helper")));
  }

  auto started = std::chrono::steady_clock::now();
  // Grace of 500 ms: the stubborn tool ignores SIGTERM, so the full grace passes (at least 450 ms)
  // before SIGKILL, and under 3 s shows no wait beyond it.
  end_program_children(std::chrono::milliseconds(500));
  auto took = std::chrono::steady_clock::now() - started;
  check(took >= std::chrono::milliseconds(450), "the stubborn tool had its grace");
  check(took < std::chrono::seconds(3), "ending the tools took no longer than the grace");

  using std::future_status::ready;
  check(polite_run.wait_for(std::chrono::seconds(5)) == ready, "the polite tool's run answered");
  check(stubborn_run.wait_for(std::chrono::seconds(5)) == ready, "the stubborn tool's run answered");
  check(waited_run.wait_for(std::chrono::seconds(5)) == ready, "the waited tool's wait answered");
  auto polite_outcome = polite_run.get();
  auto stubborn_outcome = stubborn_run.get();
  check(polite_outcome && polite_outcome->outcome.signal == SIGTERM, "the polite tool ended on SIGTERM");
  // The polite tool is ended by SIGTERM; the stubborn one only by the later SIGKILL.
  check(stubborn_outcome && stubborn_outcome->outcome.signal == SIGKILL, "the stubborn tool was killed");
  for (pid_t pid : tools)
    check(eventually([&] { return process_is_dead(pid); }), "every tool and helper is gone");
  check(!process_is_dead(game->pid()), "the game still runs");
  ::kill(game->pid(), SIGKILL);
  (void)game->wait();

  // From now on tools are refused; a game would still start.
  auto late = run_captured({.argv = {"true"}});
  // After ending, captured runs and EndsWithProgram spawns are refused, the first with an error
  // holding a fixed message; a plain spawn still starts.
  check(!late && late.error().find("Lumavrik se ferme") != std::string::npos, "a later tool is refused");
  check(!spawn({.argv = {"true"}, .lifetime = Lifetime::EndsWithProgram}), "a later waited tool is refused");
  auto late_game = spawn({.argv = {"true"}});
  check(late_game && late_game->wait(), "a game still starts");
  // Exit 0 is the death test's sign that every check held; returning would carry on inside the
  // test process.
  std::exit(0);
}

TEST(ProcessQuitting, ToolsEndOnSigtermOrAreKilledAfterTheGraceAndGamesKeepRunning) {
  // The threadsafe style runs the test anew in a fresh process instead of forking one that may
  // hold threads; the checked code starts threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_while_tools_run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumavrik::platform
