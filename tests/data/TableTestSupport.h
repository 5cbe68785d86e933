#pragma once

// Helpers of the table tests (raw access to a table file is in
// support/RawTable.h): a child process with pipes to its standard input
// and output, and running a piece of code as an unprivileged user.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/RawTable.h"

extern char** environ;

namespace quarvel::testing {

// A child process whose standard input and output are pipes of ours. The
// child ends when its input is closed (Finish) or is killed at destruction.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(const std::string& text) {
    if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to child failed");
    }
  }
  // One line of the child's output, without its end; "" at end of output.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Closes the child's input and waits for it; returns its exit status.
  int Finish() {
    if (toChild_ >= 0) {
      ::close(toChild_);
      toChild_ = -1;
    }
    return Wait();
  }

 private:
  int Wait() {
    int status = 0;
    if (pid_ <= 0) return -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// Waits up to five seconds for `condition`.
inline bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The path of a program of the build (harvik-tables, ...).
inline std::string BuiltProgram(const std::string& name) {
  return (std::filesystem::path(QUARVEL_BIN_DIR) / name).string();
}

// The sqlite3 shell, or "" when it is not installed.
inline std::string SqliteShell() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / "sqlite3";
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// Runs `body` in a child process as the unprivileged user "nobody" when the
// tests run as root (root may write any file), else in this process. Returns
// the text `body` returned.
inline std::string RunUnprivileged(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      result = "setuid failed";
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("uncaught: ") + e.what();
      }
    }
    (void)!::write(fds[1], result.data(), result.size());
    ::close(fds[1]);
    _exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

}  // namespace quarvel::testing
