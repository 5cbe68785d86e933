#pragma once

#include <string>
#include <vector>

namespace quarvel {

// A run without a display: no window is shown; message boxes go to standard
// error with their default answer. Runs the command line, then either the
// unattended session ("/start") or prints the three counts, and returns the
// exit status: non-zero when something failed that the window would show in
// its error box.
int RunHeadless(const std::vector<std::string>& arguments);

// True when there is no display to show a window on.
bool NoDisplay();

}  // namespace quarvel
