// Crash tests: this test program run again as a child (one test of it, chosen by a gtest filter)
// under ptrace, and killed with SIGKILL at an exact point of its work: just before, or just after,
// a rename the test names. Every file the program swaps into place goes through a rename, so these
// are the moments a crash can fall between. The child can also be held there while the test changes
// its files, and then let go on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folders.hpp"
#include "support/test_home.hpp"

extern char** environ;

namespace lumavrik::testing {

// One rename the child makes: the two paths as it passed them.
struct RenameCall {
  std::string from;
  std::string to;
};

enum class KillWhen { BeforeRename, AfterRename };

struct KillPoint {
  std::function<bool(const RenameCall&)> rename;  // the first rename that matches
  KillWhen when = KillWhen::BeforeRename;
  // Runs while the child is stopped at the point; then the child is killed, or let go on when
  // `kill` is false (to change its files under it between two steps of its work).
  std::function<void()> meanwhile;
  bool kill = true;
};

struct TracedRun {
  bool reached = false;             // the point was reached
  bool killed = false;              // at the kill point; false: the child ended first, or never got there
  std::string how_it_ended;         // when not killed
  std::vector<RenameCall> renames;  // every rename seen, the fatal one last
  std::string output;               // what the child printed
};

namespace traced_child_detail {

// A NUL-terminated string of the stopped child, read through its memory file.
inline std::string read_string(int memory, unsigned long long address) {
  std::string text;
  char chunk[256];
  while (text.size() < 8192) {
    ssize_t got = ::pread(memory, chunk, sizeof chunk, static_cast<off_t>(address + text.size()));
    if (got <= 0) break;
    const char* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(got)));
    if (end) return text.append(chunk, static_cast<std::size_t>(end - chunk));
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

inline bool is_rename(unsigned long long nr) {
#ifdef SYS_rename
  if (nr == SYS_rename) return true;
#endif
  return nr == SYS_renameat || nr == SYS_renameat2;
}

}  // namespace traced_child_detail

// Runs this program with `--gtest_filter=<filter>` and `environment` added to this process's, and
// kills it at `point`. The child's own leak check is off: it never gets to exit. `in_child`, when
// given, runs in the child before it starts the program (system calls only: a mount namespace of its
// own); a non-zero answer ends the child with that exit code.
inline TracedRun run_and_kill(const std::string& filter,
                              const std::vector<std::pair<std::string, std::string>>& environment,
                              const KillPoint& point, int (*in_child)(void*) = nullptr,
                              void* in_child_data = nullptr) {
  using namespace traced_child_detail;
  TracedRun run;
  TempFolder scratch;
  const auto output_file = scratch / "output";

  // Everything the child needs is built before fork: after it, only system calls.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {program, "--gtest_filter=" + filter, "--gtest_brief=1"};
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    bool replaced = text.starts_with("ASAN_OPTIONS=");
    for (const auto& [name, value] : environment) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) variables.emplace_back(text);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  variables.emplace_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
  // The child works on the home of the test that runs it, not on one of its own.
  variables.emplace_back(std::string(kInheritedHome) + "=1");
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (in_child)
      if (int code = in_child(in_child_data); code != 0) ::_exit(code);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) {
    run.how_it_ended = "fork failed";
    return run;
  }

  // A child stuck in a system call would keep waitpid waiting: a watchdog ends it.
  std::atomic<bool> finished = false;
  std::jthread watchdog([&] {
    for (int i = 0; i < 1200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) ::kill(pid, SIGKILL);
  });

  int status = 0;
  int memory = -1;
  bool pending_after = false;
  bool started = false;
  int deliver = 0;
  while (true) {
    if (::waitpid(pid, &status, 0) != pid) {
      run.how_it_ended = "waitpid failed";
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      run.how_it_ended = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
      break;
    }
    deliver = 0;
    const int signal = WSTOPSIG(status);
    if (!started) {
      // The stop at exec: from here on, every system call stops the child twice.
      started = true;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
      memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    } else if (signal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
      bool kill_now = false;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && is_rename(info.entry.nr)) {
        // rename(old, new); renameat and renameat2 put a folder descriptor before each path.
        const bool plain = info.entry.nr != SYS_renameat && info.entry.nr != SYS_renameat2;
        RenameCall call{.from = read_string(memory, info.entry.args[plain ? 0 : 1]),
                        .to = read_string(memory, info.entry.args[plain ? 1 : 3])};
        const bool matches = !pending_after && !run.reached && point.rename(call);
        run.renames.push_back(std::move(call));
        if (matches && point.when == KillWhen::BeforeRename) kill_now = true;
        if (matches && point.when == KillWhen::AfterRename) pending_after = true;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && pending_after) {
        kill_now = true;
        pending_after = false;
      }
      if (kill_now) {
        run.reached = true;
        if (point.meanwhile) point.meanwhile();
      }
      if (kill_now && point.kill) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.killed = true;
        break;
      }
    } else {
      deliver = signal;  // a signal for the child itself
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  finished = true;
  if (memory >= 0) ::close(memory);
  run.output = read_file(output_file);
  return run;
}

}  // namespace lumavrik::testing
