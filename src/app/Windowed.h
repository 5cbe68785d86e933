#pragma once

namespace quarvel {

// The program with its windows: creates the application and the windows,
// wires the main window's commands to the program's operations and runs the
// event loop until the main window closes. Returns the exit status. Only
// with a display (see NoDisplay): the windows have no headless mode.
int RunWindowed(int argc, char** argv);

}  // namespace quarvel
