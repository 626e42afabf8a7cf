// Child processes on Linux: posix_spawn with an explicit argv and environment. Children are
// only ever reaped by pid (never waitpid(-1), SIGCHLD left alone), so other owners of children in
// this process keep theirs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace lumavrik::platform {
namespace {

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

ExitOutcome outcome_of_status(int status) {
  ExitOutcome outcome;
  if (WIFEXITED(status)) {
    outcome.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
    outcome.code = 128 + *outcome.signal;
  }
  outcome.success = !outcome.signal && outcome.code == 0;
  return outcome;
}

// Finds a bare program name in a PATH list the way execvp does, except that empty and relative
// entries are skipped: they would resolve against whatever folder the child starts in.
Result<std::string> resolve_program(const std::string& name, std::string_view path_list) {
  if (name.empty()) return fail(os_error_text(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  int err = ENOENT;
  while (true) {
    auto end = path_list.find(':');
    std::string_view entry = path_list.substr(0, end);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        err = EACCES;
      }
    }
    if (end == std::string_view::npos) break;
    path_list.remove_prefix(end + 1);
  }
  return fail(os_error_text(err));
}

struct Redirection {
  int stdout_fd = -1;  // -1: inherited
  int stderr_fd = -1;
};

Result<pid_t> start(const SpawnOptions& options, Redirection redirection, ProcessGroup group) {
  if (options.argv.empty()) return fail(os_error_text(ENOENT));

  std::string path_list = "/bin:/usr/bin";
  if (options.environment) {
    if (auto it = options.environment->find("PATH"); it != options.environment->end()) path_list = it->second;
  } else if (const char* path = std::getenv("PATH")) {
    path_list = path;
  }
  auto program = resolve_program(options.argv[0], path_list);
  if (!program) return fail(program.error());

  FileActions actions;
  if (options.null_stdin)
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (redirection.stdout_fd >= 0)
    ::posix_spawn_file_actions_adddup2(actions.get(), redirection.stdout_fd, STDOUT_FILENO);
  if (redirection.stderr_fd >= 0)
    ::posix_spawn_file_actions_adddup2(actions.get(), redirection.stderr_fd, STDERR_FILENO);
  if (options.working_dir)
    ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());
  // Every descriptor of ours is opened close-on-exec, but a library may open one without the flag,
  // and Asio and libcurl set it only after the socket exists: the child keeps stdin, stdout and
  // stderr and nothing else (the listening port and the page's socket above all).
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The child starts with every signal at its default and none blocked, whatever this process
  // ignores (SIGPIPE) or blocks in the spawning thread.
  SpawnAttributes attributes;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (group == ProcessGroup::OwnGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  ::posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    env_entries.reserve(options.environment->size());
    for (const auto& [name, value] : *options.environment) env_entries.push_back(name + "=" + value);
    for (auto& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  // glibc reports a failed exec (missing file, no permission, bad format) through the return value.
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), actions.get(), attributes.get(), argv.data(), env);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

// Reaps the children handed over by let_go. Each one is watched through a pidfd (readable once
// it ends); where pidfds are unavailable the held pids are polled.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: the thread may still be polling while statics are torn down at exit.
    static Reaper& reaper = *new Reaper;
    return reaper;
  }

  void adopt(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) return;  // already ended (reaped now), or not ours
    {
      std::lock_guard guard(lock_);
      pending_.push_back(pid);
    }
    std::call_once(started_, [this] { std::thread([this] { run(); }).detach(); });
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  struct Held {
    pid_t pid;
    UniqueFd pidfd;
  };

  static UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
  }

  [[noreturn]] void run() {
    std::vector<Held> held;
    while (true) {
      {
        std::lock_guard guard(lock_);
        for (pid_t pid : pending_) held.push_back({pid, open_pidfd(pid)});
        pending_.clear();
      }
      std::erase_if(held, [](const Held& h) {
        int status = 0;
        pid_t r = ::waitpid(h.pid, &status, WNOHANG);
        return r == h.pid || (r < 0 && errno != EINTR);
      });
      std::vector<pollfd> fds;
      fds.push_back({wake_.get(), POLLIN, 0});
      bool unwatched = !wake_;
      for (const auto& h : held) {
        if (h.pidfd)
          fds.push_back({h.pidfd.get(), POLLIN, 0});
        else
          unwatched = true;
      }
      ::poll(fds.data(), fds.size(), unwatched ? 250 : -1);
      std::uint64_t count = 0;
      [[maybe_unused]] auto ignored = ::read(wake_.get(), &count, sizeof count);
    }
  }

  UniqueFd wake_;
  std::mutex lock_;
  std::vector<pid_t> pending_;
  std::once_flag started_;
};

// The running children that end with the program. A child stays unreaped while it is held here, so
// a signal sent to its group under the lock cannot reach a stranger that took its number.
class ProgramChildren {
 public:
  static ProgramChildren& instance() {
    // Never destroyed: a blocking job may still wait for its tool while statics are torn down.
    static ProgramChildren& children = *new ProgramChildren;
    return children;
  }

  // Starts the child under the lock, so that it is either refused or seen by end_all.
  Result<pid_t> start_held(const std::function<Result<pid_t>()>& start_one) {
    std::lock_guard guard(lock_);
    if (ending_) return fail("Lumavrik se ferme : outil non lancé");
    auto pid = start_one();
    if (pid) running_.insert(*pid);
    return pid;
  }

  void forget(pid_t pid) {
    std::lock_guard guard(lock_);
    running_.erase(pid);
    changed_.notify_all();
  }

  void end_all(std::chrono::milliseconds grace) {
    std::unique_lock guard(lock_);
    if (!ending_) {
      ending_ = true;
      std::uint64_t one = 1;
      [[maybe_unused]] auto ignored = ::write(ending_fd_.get(), &one, sizeof one);
    }
    for (pid_t pid : running_) ::kill(-pid, SIGTERM);
    if (changed_.wait_for(guard, grace, [this] { return running_.empty(); })) return;
    for (pid_t pid : running_) ::kill(-pid, SIGKILL);
  }

  // Readable once end_all began; never read, so it stays readable.
  int ending_fd() const { return ending_fd_.get(); }

 private:
  ProgramChildren() : ending_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  std::mutex lock_;
  std::condition_variable changed_;
  std::set<pid_t> running_;
  bool ending_ = false;
  UniqueFd ending_fd_;
};

// A child that ends with the program runs in its own group and is held by ProgramChildren.
Result<pid_t> start_child(const SpawnOptions& options, Redirection redirection, ProcessGroup group,
                          Lifetime lifetime) {
  if (lifetime == Lifetime::Independent) return start(options, redirection, group);
  return ProgramChildren::instance().start_held(
      [&] { return start(options, redirection, ProcessGroup::OwnGroup); });
}

Result<UniqueFd> open_output_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

}  // namespace

Environment current_environment() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ends_with_program_(std::exchange(other.ends_with_program_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    let_go();
    pid_ = std::exchange(other.pid_, -1);
    ends_with_program_ = std::exchange(other.ends_with_program_, false);
  }
  return *this;
}

Child::~Child() {
  let_go();
}

Result<ExitOutcome> Child::wait() {
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  if (ends_with_program_) {
    // Forgotten only once it has ended, and reaped only once forgotten; its outcome is the waitpid's
    // below.
    (void)wait_until_exit();
    ProgramChildren::instance().forget(pid_);
    ends_with_program_ = false;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  int err = errno;
  pid_ = -1;
  if (r < 0) return fail(os_error_text(err));
  return outcome_of_status(status);
}

Result<ExitOutcome> Child::wait_until_exit() {
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(os_error_text(errno));
  ExitOutcome outcome;
  if (info.si_code == CLD_EXITED) {
    outcome.code = info.si_status;
  } else {
    outcome.signal = info.si_status;
    outcome.code = 128 + info.si_status;
  }
  outcome.success = !outcome.signal && outcome.code == 0;
  return outcome;
}

void Child::let_go() {
  if (pid_ <= 0) return;
  if (std::exchange(ends_with_program_, false)) ProgramChildren::instance().forget(pid_);
  Reaper::instance().adopt(std::exchange(pid_, -1));
}

Result<Child> spawn(const SpawnOptions& options) {
  UniqueFd output;
  if (options.output_file) {
    auto opened = open_output_file(*options.output_file);
    if (!opened) return fail(opened.error());
    output = std::move(*opened);
  }
  auto pid = start_child(options, {output.get(), output.get()}, options.group, options.lifetime);
  if (!pid) return fail(pid.error());
  return Child(*pid, options.lifetime);
}

void end_program_children(std::chrono::milliseconds grace) {
  ProgramChildren::instance().end_all(grace);
}

Status kill_process_group(pid_t pid) {
  // kill(0) and kill(-1) would reach this process's own group or every process we may signal.
  if (pid <= 1) return fail(os_error_text(ESRCH));
  if (::kill(-pid, SIGKILL) != 0) return fail(os_error_text(errno));
  return {};
}

namespace {

// Keeps the last kCapturedOutputLimit bytes of a stream; trimming only past twice the limit keeps
// the cost of the copies linear.
void keep_tail(std::string& text, bool& cut, std::size_t slack) {
  if (text.size() <= kCapturedOutputLimit + slack) return;
  text.erase(0, text.size() - kCapturedOutputLimit);
  cut = true;
}

// A stream that was cut starts at its first whole line when it has one.
void start_at_line(std::string& text, bool cut) {
  if (!cut) return;
  auto line_end = text.find('\n');
  if (line_end != std::string::npos && line_end + 1 < text.size()) text.erase(0, line_end + 1);
}

}  // namespace

Result<CapturedOutput> run_captured(const SpawnOptions& options,
                                    std::optional<std::chrono::milliseconds> timeout) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  auto pid = start_child(options, {out_write.get(), err_write.get()}, ProcessGroup::OwnGroup,
                         Lifetime::EndsWithProgram);
  if (!pid) return fail(pid.error());
  Child child(*pid, Lifetime::EndsWithProgram);
  out_write.reset();
  err_write.reset();

  CapturedOutput captured;
  using SteadyClock = std::chrono::steady_clock;
  std::optional<SteadyClock::time_point> deadline;
  if (timeout) deadline = SteadyClock::now() + *timeout;
  bool ending = false;
  std::array<char, 65536> buffer;
  std::string* texts[2] = {&captured.stdout_text, &captured.stderr_text};
  bool* cuts[2] = {&captured.stdout_cut, &captured.stderr_cut};
  UniqueFd* reads[2] = {&out_read, &err_read};
  const int ending_fd = ProgramChildren::instance().ending_fd();

  while (out_read || err_read) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
      if (left <= 0) {
        // Killed and still not closed: a stray holds the pipes.
        if (captured.timed_out || ending) break;
        captured.timed_out = true;
        // A group already gone has nothing left to kill.
        (void)kill_process_group(child.pid());
        // Give the killed group a moment to close its ends so the output written so far is kept.
        deadline = SteadyClock::now() + std::chrono::seconds(2);
        continue;
      }
      wait_ms = static_cast<int>(left);
    }
    std::vector<pollfd> fds;
    std::vector<int> which;
    for (int i = 0; i < 2; ++i) {
      if (*reads[i]) {
        fds.push_back({reads[i]->get(), POLLIN, 0});
        which.push_back(i);
      }
    }
    if (!ending && ending_fd >= 0) {
      fds.push_back({ending_fd, POLLIN, 0});
      which.push_back(-1);
    }
    int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::kill(-child.pid(), SIGKILL);
      // Reaped only: the read's error is the one to report.
      (void)child.wait();
      return fail(os_error_text(err));
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      int i = which[k];
      if (i < 0) {
        // The program is quitting: end_program_children ends the group; whatever still holds the
        // pipes a few seconds later is not waited for.
        ending = true;
        auto give_up = SteadyClock::now() + std::chrono::seconds(3);
        if (!deadline || *deadline > give_up) deadline = give_up;
        continue;
      }
      ssize_t n = ::read(reads[i]->get(), buffer.data(), buffer.size());
      if (n > 0) {
        texts[i]->append(buffer.data(), static_cast<std::size_t>(n));
        keep_tail(*texts[i], *cuts[i], kCapturedOutputLimit);
      } else if (n == 0 || errno != EINTR) {
        reads[i]->reset();
      }
    }
  }
  out_read.reset();
  err_read.reset();
  for (int i = 0; i < 2; ++i) {
    keep_tail(*texts[i], *cuts[i], 0);
    start_at_line(*texts[i], *cuts[i]);
  }
  auto outcome = child.wait();
  if (!outcome) return fail(outcome.error());
  captured.outcome = *outcome;
  return captured;
}

Status open_with_desktop(const std::string& target) {
  auto child = spawn({.argv = {"xdg-open", target}});
  if (!child) return fail(child.error());
  child->let_go();
  return {};
}

}  // namespace lumavrik::platform
