#include "app/Headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "crawl/Program.h"
#include "ports/ConsolePorts.h"

namespace quarvel {

bool NoDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::strncmp(platform, "offscreen", 9) == 0) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

int RunHeadless(const std::vector<std::string>& arguments) {
  ConsoleView view;
  ConsolePrompter prompter;
  NullPump pump;
  ConsoleDesktop desktop;
  SystemClock clock;
  Program program(ProgramPorts{view, prompter, pump, desktop, clock});
  int status = 0;
  try {
    program.StartUp(arguments);
    if (program.ShowUsage) {
      std::fputs(UsageText().c_str(), stdout);
    } else {
      program.FirstActivation();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  if (!program.ShowUsage) {
    std::printf("%s\n%s\n%s\n", view.StatusPanel(0).c_str(), view.StatusPanel(1).c_str(),
                view.StatusPanel(2).c_str());
  }
  program.ShutDown();
  return status;
}

}  // namespace quarvel
