#pragma once

// Runs the page inspector as a user would from a shell.

#include <string>

#include "support/Subprocess.h"

namespace quarvel::testing {

// harvik-inspect with `arguments` (already quoted for the shell) and `input`
// on its standard input.
inline ToolRun Inspect(const std::string& arguments, const std::string& input = "") {
  return RunToolShell(BinPath("harvik-inspect"), arguments, input);
}

}  // namespace quarvel::testing
