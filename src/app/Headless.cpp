#include "app/Headless.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/ProgramOptions.h"
#include "crawl/Program.h"
#include "ports/ConsolePorts.h"
#include "quebuilder/QueBuilder.h"
#include "quesearch/HttpResultPages.h"

// The project's version, from project() in the top CMakeLists.txt.
#ifndef QUARVEL_VERSION
#error "QUARVEL_VERSION is defined by src/app/CMakeLists.txt"
#endif

namespace quarvel {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The que builder without its dialog: each status text of lblQue becomes a
// line on standard error; there are no buttons to disable.
class ConsoleQueBuildView : public QueBuildView {
 public:
  void SetQueStatus(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  void SetBuildRunning(bool) override {}
};

// "/buildque": the builder on the settings file's lists, then the counts.
void RunQueBuild(Program& program, Prompter& prompter, EventPump& pump, const Clock& clock) {
  ConsoleQueBuildView view;
  HttpResultPages pages(pump, clock);
  QueBuilder builder(program.Data(), pages, QueBuildPorts{view, prompter, pump});
  const CrawlSettings& settings = program.Settings();
  builder.BuildQue({settings.SearchEngines, settings.TargetedKeywords,
                    settings.RequireAllTargeted == 1, settings.FollowHttps == 1});
  program.Data().RefreshQueCount();
  program.Data().RefreshTableCounts();
}

// What a plain "harvik" with an empty que says on standard error.
constexpr const char* kEmptyQueHint =
    "The que is empty. Add a start address with\n"
    "  harvik http://www.example.com/\n"
    "or a list of them with \"harvik /importque:FILE\", then crawl with \"harvik /start\"\n"
    "(\"harvik --help\" lists the switches).\n";

}  // namespace

std::string ProgramUsageText() {
  return BuildQueUsageText();
}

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

std::optional<int> AnswerProgramOptions(const std::vector<std::string>& arguments) {
  const ProgramOptions options = ParseProgramOptions(arguments);
  switch (options.action) {
    case ProgramAction::Help:
      std::fputs(ProgramUsageText().c_str(), stdout);
      return 0;
    case ProgramAction::Version:
      // The program's name, the product in brackets, the version: the form
      // of other Linux programs ("harvik (Quarvel) 1.8"), without the "b"
      // that the window's caption adds to it.
      std::printf("harvik (Quarvel) %s\n", QUARVEL_VERSION);
      return 0;
    case ProgramAction::Bad:
      std::fprintf(stderr, "harvik: unknown option '%s'\n%s", options.badOption.c_str(),
                   ProgramUsageText().c_str());
      return kExitBadCommandLine;
    case ProgramAction::Run:
      break;
  }
  return std::nullopt;
}

void StartWindowProgram(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path window =
      (ec ? std::filesystem::path(argv[0]).parent_path() : self.parent_path()) / "harvik-window";
  ::execv(window.c_str(), argv);
  std::fprintf(stderr, "harvik: cannot start the windows (%s: %s); running without them\n",
               window.c_str(), std::strerror(errno));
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
      std::fputs(ProgramUsageText().c_str(), stdout);
    } else {
      if (BuildQueRequested(arguments)) RunQueBuild(program, prompter, pump, clock);
      program.FirstActivation();
      // What a refresh did, in one line beside the progress.
      if (program.Crawl().Options().refresh) {
        std::fprintf(stderr, "%s\n", program.Crawl().LastRefreshCounts().Text().c_str());
      }
      if (arguments.empty() && program.Data().ShownQueCount() == 0) {
        // A first run without switches does nothing visible: say what would.
        std::fputs(kEmptyQueHint, stderr);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = kExitFailed;
  }
  // A failure of the program says more than a lost connection, and that more
  // than pages that were not reached.
  const std::int32_t session = program.Stats().SessionCount();
  if (status == kExitOk && program.Stats().ConnectionLost(session)) {
    status = kExitConnectionLost;
  } else if (status == kExitOk && program.Stats().EveryRequestFailed(session)) {
    status = kExitNothingReached;
  }
  // The counts, when the tables were counted: a start that failed before
  // prints no empty lines.
  if (!program.ShowUsage() && !view.StatusPanel(0).empty()) {
    std::printf("%s\n%s\n%s\n", view.StatusPanel(0).c_str(), view.StatusPanel(1).c_str(),
                view.StatusPanel(2).c_str());
  }
  program.ShutDown();
  return status;
}

}  // namespace quarvel
