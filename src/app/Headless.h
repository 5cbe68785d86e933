#pragma once

#include <string>
#include <vector>

namespace quarvel {

// True when there is no display to show a window on; the program then runs
// headless (RunHeadless). The one place that decides it: the windows never
// run without a display, so they have no headless mode of their own.
bool NoDisplay();

// A run without a display, on the console ports: no window is shown;
// message boxes go to standard error with their default answer, input boxes
// are cancelled. Runs the command line, then either the unattended session
// ("/start") or prints the three counts, and returns the exit status:
// non-zero when something failed that the window would show in its error
// box.
int RunHeadless(const std::vector<std::string>& arguments);

}  // namespace quarvel
