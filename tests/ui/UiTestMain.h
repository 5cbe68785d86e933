#pragma once

// The one QApplication of the window tests. The tests run on the offscreen
// platform unless QUARVEL_SHOTS names a folder for screenshots, which needs a
// real display (xvfb-run).

#include <string>

namespace quarvel::testing {

// The folder screenshots go to, or empty.
std::string ShotsFolder();
// Lets posted events and zero timers run.
void ProcessEvents();

}  // namespace quarvel::testing
