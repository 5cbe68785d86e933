#pragma once

// The life of the program from start-up to exit, without the window: the
// start-up sequence with the command line, the unattended run, and shutdown.
// The main window (or a run without a display) owns one Program and calls
// StartUp, FirstActivation and ShutDown from its own handlers.

#include <filesystem>
#include <string>
#include <vector>

#include "base/ProgramFolder.h"
#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "ports/Clock.h"
#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

namespace quarvel {

struct ProgramPorts {
  MainView& view;
  Prompter& prompter;
  EventPump& pump;
  Desktop& desktop;
  const Clock& clock;
};

// The switches of the command line with their descriptions, as the
// parameters window lists them. The window's table keeps exactly these rows:
// the options of src/app ("--help", "--version") and the exit statuses are
// not switches of the start-up sequence and appear in UsageText only.
struct UsageRow {
  const char* parameter;
  const char* text;
};
const std::vector<UsageRow>& UsageRows();

// The first start of an installed program, whose folder is the user's data
// folder: when `folder` holds no harvik.ini yet, makes the folder, the three
// empty tables (an existing one is left alone) and, last, harvik.ini as a
// copy of `startingSettings`. A folder that holds harvik.ini is left as it
// is. Throws when the starting file cannot be read or a file cannot be made;
// nothing is made when the starting file is missing.
void PrepareUserDataFolder(const std::filesystem::path& folder,
                           const std::filesystem::path& startingSettings);
// The parameters window as plain text, with `moreRows` after its rows (the
// switches of a caller above the start-up sequence), followed by the
// options, the headless progress and the exit statuses ("/?" without a
// display, "--help").
std::string UsageText(const std::vector<UsageRow>& moreRows = {});

class Program {
 public:
  // `programFolder` empty: the folder ChooseProgramFolder finds. A folder
  // handed in is used as it is, like $HARVIK_HOME.
  explicit Program(ProgramPorts ports, std::filesystem::path programFolder = {});
  // A folder of a known origin: StartUp makes a user data folder on the
  // first start (see PrepareUserDataFolder).
  Program(ProgramPorts ports, ProgramFolderChoice programFolder);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The parts of the program, for the windows that show them and for tests.
  const ProgramPorts& Ports() const { return ports_; }
  const std::filesystem::path& Folder() const { return programFolder_; }
  CrawlSettings& Settings() { return settings_; }
  const CrawlSettings& Settings() const { return settings_; }
  DataFiles& Data() { return data_; }
  SessionStats& Stats() { return stats_; }
  ErrorLog& Log() { return log_; }
  Crawler& Crawl() { return crawl_; }
  // "/?" was given: the caller shows the parameters and the program ends.
  bool ShowUsage() const { return showUsage_; }

  // The start-up sequence: the user data folder on its first start, then
  // settings, data files, counts, then the command line. Throws what a table or a flush switch
  // raised; the caller shows it (the rest of the sequence does not run).
  void StartUp(const std::vector<std::string>& arguments);
  // The first activation: with AutoRun, one session as Daziv-Iv! runs it.
  // True when the program should close now (AutoRun still set after it).
  bool FirstActivation();
  // Shutdown: stores the three main-window flags, releases the lists.
  void ShutDown() noexcept;

  // The three main-window flags as the check boxes show them.
  MainFlags CurrentMainFlags() const;

 private:
  void ProcessArgument(const std::string& original);

  ProgramPorts ports_;
  const std::filesystem::path programFolder_;
  const FolderOrigin folderOrigin_;
  CrawlSettings settings_;
  DataFiles data_;
  SessionStats stats_;
  ErrorLog log_;
  Crawler crawl_;
  bool showUsage_ = false;
  bool activated_ = false;
  // "/force" was given: the /flush: switches after it empty a server's
  // tables even while other robots crawl them.
  bool forceFlush_ = false;
  // The settings file holds no settings: it is named to the user at start-up
  // and not written into at the end.
  bool foreignSettings_ = false;
  // The start-up sequence stopped before the tables were found.
  bool tablesMissingAtStart_ = false;
};

}  // namespace quarvel
