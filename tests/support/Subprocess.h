#pragma once

// Runs one of the programs under test as a subprocess, the way a user runs
// it from a shell: bytes on standard input, standard output and standard
// error captured whole, the exit status returned.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
  // A run that takes longer than this is killed (and reports status -1).
  std::chrono::milliseconds timeout = std::chrono::minutes(1);
};

// Runs `program` with `args` (no shell involved) and `input` on standard
// input.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "", const RunOptions& options = {});

// Runs `program` with `shellArgs`, a command-line tail already quoted for
// /bin/sh (so tests can write "links --url 'http://...'" as a user would).
ToolRun RunToolShell(const std::string& program, const std::string& shellArgs,
                     const std::string& input = "", const RunOptions& options = {});

// The path of one of the built programs (harvik, harvik-inspect, ...).
// Inline: QUARVEL_BIN_DIR is defined for the test programs only.
#ifdef QUARVEL_BIN_DIR
inline std::string BinPath(const std::string& name) {
  return (std::filesystem::path(QUARVEL_BIN_DIR) / name).string();
}
#endif

}  // namespace quarvel::testing
