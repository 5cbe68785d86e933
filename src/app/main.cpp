// harvik: the program. "--help", "-h" and "--version" are answered first,
// with a display or without, and nothing else runs; an unknown option ends
// the program with status 2. Otherwise, with a display it shows its windows;
// without one it runs headless on the console ports: no window, message
// boxes on standard error (see Headless.h).

#include <cstdio>
#include <string>
#include <vector>

#include "app/Headless.h"
#include "app/ProgramOptions.h"
#include "crawl/Program.h"
#ifndef QUARVEL_NO_UI
#include "app/Windowed.h"
#endif

// The project's version, from project() in the top CMakeLists.txt.
#ifndef QUARVEL_VERSION
#error "QUARVEL_VERSION is defined by src/app/CMakeLists.txt"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const quarvel::ProgramOptions options = quarvel::ParseProgramOptions(arguments);
  switch (options.action) {
    case quarvel::ProgramAction::Help:
      std::fputs(quarvel::UsageText().c_str(), stdout);
      return 0;
    case quarvel::ProgramAction::Version:
      // The program's name, the product in brackets, the version: the form
      // of other Linux programs ("harvik (Quarvel) 1.8"), without the "b"
      // that the window's caption adds to it.
      std::printf("harvik (Quarvel) %s\n", QUARVEL_VERSION);
      return 0;
    case quarvel::ProgramAction::Bad:
      std::fprintf(stderr, "harvik: unknown option '%s'\n%s", options.badOption.c_str(),
                   quarvel::UsageText().c_str());
      return quarvel::kExitBadCommandLine;
    case quarvel::ProgramAction::Run:
      break;
  }
#ifndef QUARVEL_NO_UI
  if (!quarvel::NoDisplay()) return quarvel::RunWindowed(argc, argv);
#endif
  return quarvel::RunHeadless(arguments);
}
