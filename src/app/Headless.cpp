#include "app/Headless.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "app/ProgramOptions.h"
#include "crawl/Program.h"
#include "ports/ConsolePorts.h"

namespace quarvel {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// No display: neither DISPLAY nor WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM
// names the "offscreen" or the "minimal" platform (the first of a list
// separated by ';', without its options after ':'). Both platforms count as
// no display: they draw nowhere and take no input, so a window's message box
// would wait for an answer nobody can give, where the console ports answer
// it at once.
bool NoDisplay() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
    const std::string_view first(platform, std::strcspn(platform, ":;"));
    if (first == "offscreen" || first == "minimal") return true;
  }
  return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}

int RunHeadless(const std::vector<std::string>& arguments) {
  SystemClock clock;
  // The progress goes to standard error, so that standard output holds the
  // three counts alone for scripts to read.
  ConsoleView view(ConsoleProgress{stderr, isatty(fileno(stderr)) == 1, &clock});
  ConsolePrompter prompter;
  NullPump pump;
  ConsoleDesktop desktop;
  Program program(ProgramPorts{view, prompter, pump, desktop, clock});
  view.SetErrorCount(
      [&stats = program.Stats()] { return stats.SessionErrors(stats.SessionCount()); });
  int status = kExitOk;
  try {
    program.StartUp(arguments);
    if (program.ShowUsage()) {
      std::fputs(UsageText().c_str(), stdout);
    } else {
      program.FirstActivation();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = kExitFailed;
  }
  // A failure of the program says more than pages that were not reached.
  if (status == kExitOk && program.Stats().EveryRequestFailed(program.Stats().SessionCount())) {
    status = kExitNothingReached;
  }
  if (!program.ShowUsage()) {
    std::printf("%s\n%s\n%s\n", view.StatusPanel(0).c_str(), view.StatusPanel(1).c_str(),
                view.StatusPanel(2).c_str());
  }
  program.ShutDown();
  return status;
}

}  // namespace quarvel
