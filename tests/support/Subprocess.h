#pragma once

// The one way the tests start another process. A program under test runs the
// way a user runs it from a shell: bytes on standard input, standard output
// and standard error captured whole, the exit status returned (RunTool,
// RunShell). A program can also be left running with its standard input
// open, so that a test acts while it holds a file, and be finished or killed
// later (RunningTool). Every wait is bounded: a child that outlives its time
// is killed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.h"

namespace quarvel::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when killed, ended by a signal or not started
  std::string out;
  std::string err;
};

struct RunOptions {
  // The child's current directory; empty keeps the test's own.
  std::filesystem::path workDir;
  // Variables set for the child (replacing any inherited value of the same
  // name); the rest of the test's environment is passed on unchanged.
  std::vector<std::pair<std::string, std::string>> env;
  // A child that takes longer than this (to end, or to end after its input
  // was closed) is killed and reports status -1.
  std::chrono::milliseconds timeout = std::chrono::minutes(1);
};

// Runs `program` (a path, or a name looked up in PATH) with `args`, no shell
// involved, and `input` on standard input.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "", const RunOptions& options = {});

// Runs the command line `line` with /bin/sh -c.
ToolRun RunShell(const std::string& line, const std::string& input = "",
                 const RunOptions& options = {});

// Runs `program` with `shellArgs`, a command-line tail already quoted for
// /bin/sh (so tests can write "links --url 'http://...'" as a user would).
ToolRun RunToolShell(const std::string& program, const std::string& shellArgs,
                     const std::string& input = "", const RunOptions& options = {});

// Waits for the child `pid` until `deadline`, then kills it; returns its
// exit status, or -1 when it was killed or ended by a signal.
int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline);

// A program left running: its standard input and output are pipes of the
// test, its standard error is captured whole. It ends when its input is
// closed (Finish) or is killed (Kill, or at destruction).
class RunningTool {
 public:
  // Starts `program` with `args`; throws std::runtime_error when it cannot.
  RunningTool(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Writes `bytes` to the child's standard input; throws std::runtime_error
  // when the child no longer reads it.
  void Send(const std::string& bytes);
  // One line of the child's standard output without its end. At the end of
  // the output, or when no whole line comes within `wait`, whatever arrived
  // of the line ("" for nothing).
  std::string ReadLine(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Closes the child's standard input and waits for it to end: its exit
  // status, the rest of its standard output and its standard error.
  ToolRun Finish();
  // Kills the child and waits for it (status -1 unless it had ended).
  ToolRun Kill();

 private:
  ToolRun End(bool kill);

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;  // output read past the last line returned
  TempFolder io_;        // holds the capture of standard error
  std::chrono::milliseconds timeout_;
};

// Runs `body` in a forked child process as the unprivileged user "nobody"
// when the tests run as root (root may write any file), else in this
// process. Returns the text `body` returned; a child that does not end
// within a minute is killed.
std::string RunUnprivileged(const std::function<std::string()>& body);

// Waits up to `limit` for `condition` (something another process brings
// about), checking every 10 ms; returns whether it came true.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(5));

// The path of an installed program found in /usr/bin, /usr/local/bin or
// /bin (sqlite3, ...), or "" when it is not installed.
std::string InstalledProgram(const std::string& name);

// The path of one of the built programs (harvik, harvik-inspect, ...).
// Inline: QUARVEL_BIN_DIR is defined for the test programs only.
#ifdef QUARVEL_BIN_DIR
inline std::string BinPath(const std::string& name) {
  return (std::filesystem::path(QUARVEL_BIN_DIR) / name).string();
}
#endif

}  // namespace quarvel::testing
