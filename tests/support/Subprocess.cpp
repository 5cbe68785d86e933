/*
 * Starts child processes, feeds them input and collects their output and exit status under a
 * deadline. One-shot runs go through RunTool, which redirects the standard streams to files, calls
 * Spawn, waits in WaitUntil and only then reads the captures. RunningTool connects pipes instead,
 * so its caller can alternate Send and ReadLine before Finish or Kill; both finish in End, which
 * closes the input and marks the child as gone. RunUnprivileged forks rather than spawns, because
 * it runs a function and not a program.
 */
#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quarvel::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.env) {
      // The "=" is part of the comparison, so only a whole name matches: an override of HOME drops
      // "HOME=/root" but keeps "HOMEDIR=/x".
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// Starts `program` with `args` and the standard streams `actions` sets up
// (plus the current directory of `options`); returns the child's id, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options, posix_spawn_file_actions_t& actions) {
  // The string vectors own the bytes that envp and argv point into, so they must not change once
  // the pointers are taken. Both pointer arrays have to end with a null entry.
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string workDir = options.workDir.string();
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  return spawned == 0 ? pid : -1;
}

// Reads from `fd` until its end or `deadline`, appending to `out`; returns
// false when the deadline came first.
bool ReadUntilEnd(int fd, SteadyClock::time_point deadline, std::string& out) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The wait is cut into slices of at most 100 ms, which also keeps the value within int: with
    // 250 ms left it polls for 100, 100 and 50 ms, computing the remainder anew each time.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means that every writer has closed its end; a read error is treated as the end
    // too.
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  // waitpid takes no timeout, so the child is polled with WNOHANG, which returns 0 while it still
  // runs. After SIGKILL the blocking waitpid collects the child, so that no zombie is left.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The exit code has a meaning only after a normal exit: exit 3 gives 3, death by a signal gives
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& input, const RunOptions& options) {
  // Standard input and the captures are files in a folder of the run's own,
  // so a child that writes a lot can never block on a full pipe.
  const TempFolder io;
  io.Write("stdin.bin", input);
  const std::string in = (io / "stdin.bin").string();
  const std::string out = (io / "stdout.bin").string();
  const std::string err = (io / "stderr.bin").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = Spawn(program, args, options, actions);
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  if (pid < 0) return run;
  run.status = WaitUntil(pid, SteadyClock::now() + options.timeout);
  // Read only after the wait, when the child has stopped writing. After a timeout these hold what
  // it wrote before it was killed.
  run.out = io.Read("stdout.bin");
  run.err = io.Read("stderr.bin");
  return run;
}

ToolRun RunShell(const std::string& line, const std::string& input, const RunOptions& options) {
  return RunTool("/bin/sh", {"-c", line}, input, options);
}

// With exec the shell turns into the program, so the id that WaitUntil watches and kills is the
// program's own and not that of a shell in front of it.
ToolRun RunToolShell(const std::string& program, const std::string& shellArgs,
                     const std::string& input, const RunOptions& options) {
  // The tests quote no program path that holds a single quote.
  return RunShell("exec '" + program + "' " + shellArgs, input, options);
}

// --- RunningTool ------------------------------------------------------------------

RunningTool::RunningTool(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options)
    : timeout_(options.timeout) {
  int in[2], out[2];
  // Close-on-exec keeps the test's pipe ends out of the child. If the child inherited the write
  // end of its own input, closing toChild_ would never show it an end of file. The copies that
  // dup2 makes on 0 and 1 lack the flag and survive.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  const std::string err = (io_ / "stderr.bin").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = Spawn(program, args, options, actions);
  // After the spawn the test gives up its copies of the child's ends; while it held out[1],
  // reading the child's output could never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  // The destructor does not run when a constructor throws, so the pipes are closed by hand here.
  if (pid_ < 0) {
    ::close(toChild_);
    ::close(fromChild_);
    throw std::runtime_error("cannot start " + program);
  }
}

RunningTool::~RunningTool() {
  if (pid_ > 0) End(true);
  if (toChild_ >= 0) ::close(toChild_);
  if (fromChild_ >= 0) ::close(fromChild_);
}

void RunningTool::Send(const std::string& bytes) {
  // A child that has gone makes the write fail with EPIPE instead of ending
  // the test program with SIGPIPE.
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  std::size_t sent = 0;
  bool broken = toChild_ < 0;
  while (!broken && sent < bytes.size()) {
    const ssize_t n = ::write(toChild_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The failed write left a SIGPIPE pending on this thread. It is taken off with a zero
      // timeout before the old mask returns, since unblocking would otherwise deliver it.
      if (errno == EPIPE) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
      }
      broken = true;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (broken) throw std::runtime_error("write to child failed");
}

std::string RunningTool::ReadLine(std::chrono::milliseconds wait) {
  const auto deadline = SteadyClock::now() + wait;
  // One read may bring several lines, so the pipe is touched only when pending_ holds no whole
  // line.
  while (pending_.find('\n') == std::string::npos && fromChild_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd p{fromChild_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the output
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  // With "ab\ncd" pending this returns "ab" and keeps "cd". Without a newline, end is npos, so
  // everything is returned and pending_ becomes empty.
  const std::size_t end = pending_.find('\n');
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  return line;
}

ToolRun RunningTool::Finish() {
  return End(false);
}

ToolRun RunningTool::Kill() {
  return End(true);
}

// Closes the input first, which is the end of file a finishing child waits for. The output is then
// drained before the wait, because a child blocked on a full pipe would never exit. Draining and
// waiting share one deadline. A second call finds no child and returns an empty run with status
// -1.
ToolRun RunningTool::End(bool kill) {
  ToolRun run;
  if (toChild_ >= 0) {
    ::close(toChild_);
    toChild_ = -1;
  }
  if (pid_ <= 0) return run;
  const auto deadline = SteadyClock::now() + timeout_;
  if (kill) {
    ::kill(pid_, SIGKILL);
  } else if (fromChild_ >= 0) {
    // Output already read but not yet returned by ReadLine comes before what is still in the pipe.
    run.out = pending_;
    pending_.clear();
    ReadUntilEnd(fromChild_, deadline, run.out);
  }
  run.status = WaitUntil(pid_, deadline);
  // Keeps a later End or the destructor from signalling an id the system may have given to another
  // process.
  pid_ = -1;
  run.err = io_.Read("stderr.bin");
  return run;
}

// --- Other processes --------------------------------------------------------------

std::string RunUnprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    // The group has to change first: once the user id is dropped, the process no longer has the
    // right to change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      result = "setuid failed";
    } else {
      // An exception must not travel up into the forked copy of the test program, so it goes back
      // to the parent as text.
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("uncaught: ") + e.what();
      }
    }
    (void)!::write(fds[1], result.data(), result.size());
    ::close(fds[1]);
    // _exit skips the exit handlers and the flushing of stdio buffers, both copied from the
    // parent, which would otherwise take effect twice.
    _exit(0);
  }
  ::close(fds[1]);
  // One deadline covers reading and waiting. Reading comes first, so a long result cannot block
  // the child on a full pipe.
  const auto deadline = SteadyClock::now() + std::chrono::minutes(1);
  std::string result;
  ReadUntilEnd(fds[0], deadline, result);
  ::close(fds[0]);
  WaitUntil(pid, deadline);
  return result;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (true) {
    // Checked before the deadline, so the condition is tested at least once even with a limit of
    // zero.
    if (condition()) return true;
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string InstalledProgram(const std::string& name) {
  // The first folder with an executable match wins; PATH is not consulted.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

}  // namespace quarvel::testing
