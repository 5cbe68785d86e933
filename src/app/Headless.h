#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarvel {

// True when there is no display to show a window on; the program then runs
// headless (RunHeadless). The one place that decides it: the windows never
// run without a display, so they have no headless mode of their own.
bool NoDisplay();

// The usage text of "--help" and "/?" without a display: that of the
// start-up sequence with "/buildque" among the switches.
std::string ProgramUsageText();

// "--help", "-h", "--version" and unknown options (ProgramOptions.h): prints
// the answer and returns the exit status; nullopt when the program is to run.
std::optional<int> AnswerProgramOptions(const std::vector<std::string>& arguments);

// Replaces this process by the window program harvik-window from the folder
// of the running executable, with the same arguments. Returns only when that
// fails, after saying so on standard error (the caller then runs headless).
void StartWindowProgram(char** argv);

// A run without a display, on the console ports: no window is shown;
// message boxes go to standard error with their default answer, input boxes
// are cancelled, and a session's progress goes to standard error (one line
// per page, or one status line on a terminal). Runs the command line, then
// for "/?" prints the usage alone; otherwise runs the unattended session when
// "/start" was given and prints the three counts on standard output. With
// "/buildque" the que builder runs before that session, its status texts on
// standard error, so the counts printed show the new que. Returns
// the exit status (ProgramOptions.h): kExitFailed when something failed that
// the window would show in its error box, else kExitConnectionLost when the
// session ended on a lost connection, else kExitNothingReached when the
// session attempted pages and every request failed, else kExitOk.
int RunHeadless(const std::vector<std::string>& arguments);

}  // namespace quarvel
