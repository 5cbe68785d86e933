// harvik: the program. "--help", "-h" and "--version" are answered first,
// with a display or without, and nothing else runs; an unknown option ends
// the program with status 2. Otherwise, with a display it becomes the window
// program harvik-window (beside it); without one it runs headless on the
// console ports: no window, message boxes on standard error (see Headless.h).
//
// This executable links no Qt at all: a run on a server loads neither the
// window toolkit nor the libraries it pulls in (about a third of the memory
// of a headless crawl was their mapped code).

#include <string>
#include <vector>

#include "app/Headless.h"
#include "app/LargeBuffers.h"
#include "app/ProgramOptions.h"

int main(int argc, char** argv) {
  quarvel::GiveLargeBuffersBack();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto status = quarvel::AnswerProgramOptions(arguments)) return *status;
  // Returns only when the window program cannot be started (it says why).
  // "/buildque" is an unattended run: never with the windows.
  if (!quarvel::NoDisplay() && !quarvel::BuildQueRequested(arguments)) {
    quarvel::StartWindowProgram(argv);
  }
  return quarvel::RunHeadless(arguments);
}
