// Child processes, started by argv only (never through a shell), with an explicit environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::platform {

using Environment = std::map<std::string, std::string>;

// The environment of this process, read afresh.
Environment current_environment();

enum class ProcessGroup { Inherit, OwnGroup };

// A tool a command waits for ends with the program; a game or an emulator the user started does not.
enum class Lifetime { Independent, EndsWithProgram };

struct SpawnOptions {
  // argv[0] is the program; without a '/' it is looked up in the PATH of the environment the child
  // gets (`environment` when given, else this process's).
  std::vector<std::string> argv;
  std::optional<Environment> environment;  // nullopt: inherit this process's environment
  std::optional<std::filesystem::path> working_dir;
  // Both output streams go to this one file (created, appended); nullopt: inherited.
  std::optional<std::filesystem::path> output_file;
  bool null_stdin = true;
  ProcessGroup group = ProcessGroup::Inherit;
  // EndsWithProgram: the child gets its own process group, which end_program_children ends.
  Lifetime lifetime = Lifetime::Independent;
};

// How a child ended: success is exit code 0; a signal is reported as 128 + signal.
struct ExitOutcome {
  bool success = false;
  int code = 0;
  std::optional<int> signal;
};

class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid, Lifetime lifetime = Lifetime::Independent)
      : pid_(pid), ends_with_program_(lifetime == Lifetime::EndsWithProgram) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child neither waited for nor let go is let go here, so it is still reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  // Blocks until the child ends and reaps it.
  Result<ExitOutcome> wait();
  // Blocks until the child ends but leaves it unreaped: until wait() (or let_go) its pid, and the
  // process group it leads, cannot be reused, so a kill sent meanwhile cannot hit a stranger.
  Result<ExitOutcome> wait_until_exit();
  // Hands the child to the background reaper: nobody waits for it, but it never stays a zombie.
  // A child that ends with the program no longer does once let go.
  void let_go();

 private:
  pid_t pid_ = -1;
  bool ends_with_program_ = false;
};

// A failed exec (program missing, not executable) is an error, not exit code 127. Once the
// program ends its children, one that would end with it is refused.
Result<Child> spawn(const SpawnOptions& options);

// Quitting: every running child started with Lifetime::EndsWithProgram gets SIGTERM on its
// process group, and SIGKILL when it is still there after `grace`; from now on such children are
// refused. Returns once they all ended or were killed. Games and emulators are left alone.
void end_program_children(std::chrono::milliseconds grace);

// SIGKILL to the whole process group led by `pid` (started with ProcessGroup::OwnGroup).
Status kill_process_group(pid_t pid);

// What run_captured keeps of each output stream at most: a tool that prints without end must not
// grow the program with it.
inline constexpr std::size_t kCapturedOutputLimit = 4 * 1024 * 1024;

struct CapturedOutput {
  ExitOutcome outcome;
  std::string stdout_text;
  std::string stderr_text;
  // The stream was longer than kCapturedOutputLimit: only its last lines are kept.
  bool stdout_cut = false;
  bool stderr_cut = false;
  bool timed_out = false;
};

// Runs to the end with both output pipes drained together; `output_file`, `group` and `lifetime`
// are ignored: the child is a tool that ends with the program, in its own group. With a `timeout`
// that group is killed when the time is up.
Result<CapturedOutput> run_captured(const SpawnOptions& options,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Opens a folder or an address with the desktop's default handler (xdg-open, by argv, let go).
Status open_with_desktop(const std::string& target);

}  // namespace lumavrik::platform
