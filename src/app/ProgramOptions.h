#pragma once

// The options of the command line in the form programs on Linux take them
// ("--help", "-h", "--version"), looked at before anything else runs: before
// the display is chosen, the settings are loaded or a table is opened. The
// program's own switches start with "/" and are left to the start-up
// sequence (Program::ProcessArgument), exactly as before.
//
// Header-only and plain C++, so that the tests can check it without a
// library of the program's folder.

#include <string>
#include <string_view>
#include <vector>

#include "crawl/Program.h"

namespace quarvel {

// The exit statuses of harvik, as the usage text lists them. When several
// hold, the reason is reported in the order 2, 1, 4, 3: a bad command line
// stops the program before anything else can fail, a failure of the program
// itself says more than a lost connection, and a lost connection more than
// pages that were not reached.
inline constexpr int kExitOk = 0;              // the run ended normally (the windows: always)
inline constexpr int kExitFailed = 1;          // a table, a file or the settings failed
inline constexpr int kExitBadCommandLine = 2;  // an unknown option
inline constexpr int kExitNothingReached = 3;  // pages were attempted, every request failed
inline constexpr int kExitConnectionLost = 4;  // the session ended on a lost connection

enum class ProgramAction {
  Run,      // no option: the program starts
  Help,     // print the usage on standard output, exit 0
  Version,  // print the version on standard output, exit 0
  Bad,      // an option the program does not know: usage on standard error, exit 2
};

struct ProgramOptions {
  ProgramAction action = ProgramAction::Run;
  std::string badOption;  // the first unknown option, for the message (Bad only)
};

// "/buildque" (in any case): the que builder runs on the search engines and
// the targeted keywords of the settings file, after the other switches of
// the start-up sequence and before the session of "/start". The run is
// always one without windows, with a display or without: it is meant for
// unattended use, and its status texts go to standard error.
inline constexpr const char* kBuildQueSwitch = "/buildque";
inline constexpr const char* kBuildQueText =
    "Build the que from the search engines and targeted keywords of the settings";

inline bool BuildQueRequested(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.size() != std::string_view(kBuildQueSwitch).size()) continue;
    bool same = true;
    for (size_t i = 0; i < argument.size() && same; ++i) {
      char c = argument[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      same = c == kBuildQueSwitch[i];
    }
    if (same) return true;
  }
  return false;
}

// The usage text of the start-up sequence (UsageText) with the row of
// "/buildque" after its switches: "/buildque" is a switch of this program,
// not of the start-up sequence, so it is added here rather than in the
// parameters window's rows.
inline std::string BuildQueUsageText() {
  return UsageText({{kBuildQueSwitch, kBuildQueText}});
}

// An argument in the form of an option: "--" and anything after it, or "-"
// followed by a letter. Other arguments ("/start", "http://...", "-", "-5")
// are the start-up sequence's to judge.
inline bool LooksLikeOption(std::string_view argument) {
  if (argument.size() >= 2 && argument[0] == '-' && argument[1] == '-') return true;
  return argument.size() >= 2 && argument[0] == '-' &&
         ((argument[1] >= 'a' && argument[1] <= 'z') || (argument[1] >= 'A' && argument[1] <= 'Z'));
}

// An unknown option anywhere wins, so that a mistyped option never starts a
// crawl or is taken for a request of help; else the first of "--help", "-h"
// and "--version" decides; else the program runs.
inline ProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  for (const std::string& argument : arguments) {
    if (!LooksLikeOption(argument)) continue;
    if (argument == "--help" || argument == "-h") {
      if (options.action == ProgramAction::Run) options.action = ProgramAction::Help;
    } else if (argument == "--version") {
      if (options.action == ProgramAction::Run) options.action = ProgramAction::Version;
    } else {
      return ProgramOptions{ProgramAction::Bad, argument};
    }
  }
  return options;
}

}  // namespace quarvel
