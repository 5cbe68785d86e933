#include "crawl/Program.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/FileWriter.h"
#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "base/WebScheme.h"
#include "crawl/ServerSession.h"
#include "data/DataFiles.h"
#include "data/QueFile.h"
#include "data/ServerTables.h"
#include "data/StoreQueFile.h"
#include "data/TrackMark.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace quarvel {

const std::vector<UsageRow>& UsageRows() {
  static const std::vector<UsageRow> rows = {
      {"/start", "Automatically start indexing and close when finished"},
      {"/flush:que", "Clear the que database"},
      {"/flush:track", "Clear the track database"},
      {"/flush:database", "Clear the database of indexed web pages"},
      {"/flush:all", "Clear all three database files"},
      {"/importque:(file)", "Import new que"},
  };
  return rows;
}

std::string UsageText(const std::vector<UsageRow>& moreRows) {
  std::string text = "Usage: harvik [options]\n";
  std::vector<UsageRow> rows = UsageRows();
  rows.insert(rows.end(), moreRows.begin(), moreRows.end());
  // The switches the window does not list, which the start-up sequence
  // takes all the same.
  rows.insert(rows.end(),
              {{"/flush:responses", "Clear the responses table (also done by /flush:all)"},
               {"/savefilesfound", "Keep every link found while crawling in found.txt"},
               {"/force",
                "Let the /flush: switches after it empty a server's tables while "
                "other robots crawl them"},
               {"/refresh", "Fetch the saved pages again and update or remove their records"},
               {"/?", "Show the switches (with a display in the parameters window)"},
               {"http://ADDRESS", "Add the address to the que (https:// too with HTTPS=1)"}});
  size_t width = 0;
  for (const UsageRow& row : rows) width = std::max(width, std::string(row.parameter).size());
  for (const UsageRow& row : rows) {
    const std::string parameter = row.parameter;
    text += "  " + parameter + std::string(width - parameter.size() + 2, ' ') + row.text + "\n";
  }
  // Beyond the window's rows: the options every Linux program takes, what a
  // run without a display shows, and the exit statuses (src/app).
  text +=
      "\n"
      "Options:\n"
      "  -h, --help  Show this text and exit\n"
      "  --version   Show the version and exit\n"
      "\n"
      "The switches act in the order given, compared without regard to case.\n"
      "\n"
      "Without a display the program runs headless: \"/start\" shows the progress on\n"
      "standard error (one line per page, or one status line on a terminal) and the\n"
      "record counts on standard output.\n"
      "The progress gives the pages done, left, saved, the errors, the time since the\n"
      "crawl began and the pages per second of the last five seconds.\n"
      "\n"
      "Exit status:\n"
      "  0  the run ended normally\n"
      "  1  a table, a file or the settings could not be read or written\n"
      "  2  an unknown option\n"
      "  3  pages were attempted and the request of every one failed\n"
      "  4  the session ended on a lost connection (the addresses not reached stay in\n"
      "     the que)\n";
  return text;
}

void PrepareUserDataFolder(const std::filesystem::path& folder,
                           const std::filesystem::path& startingSettings) {
  std::error_code ec;
  if (std::filesystem::exists(ResolveInFolder(folder, "harvik.ini"), ec)) return;
  std::ifstream in(startingSettings, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!in.is_open() || in.bad()) {
    throw std::runtime_error("The starting settings file " + startingSettings.string() +
                             " cannot be read, so the program folder " + folder.string() +
                             " cannot be made. Reinstall the program, or set HARVIK_HOME.");
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    throw std::system_error(ec, "The program folder " + folder.string() + " cannot be made");
  }
  CreateProgramTables(folder);
  // Starting settings that name a responses table of the program's folder
  // (a bare name, as the starting file ships it) get its empty file too;
  // without the key nothing is recorded, and nothing is made.
  const std::string responses = IniFile(bytes).ReadString("PATHS", "RESPONSES");
  if (!responses.empty() && responses.find_first_of("\\/") == std::string::npos) {
    CreateResponsesTable(folder);
  }
  // The settings file comes last: a folder that holds it is a finished one,
  // so a first start cut short is done again on the next start.
  ReplaceFileContents(folder / "harvik.ini", bytes);
}

Program::Program(ProgramPorts ports, std::filesystem::path folder)
    : Program(ports, folder.empty()
                         ? ChooseProgramFolder()
                         : ProgramFolderChoice{std::move(folder), FolderOrigin::HarvikHome}) {}

Program::Program(ProgramPorts ports, ProgramFolderChoice folder)
    : ports_(ports),
      programFolder_(std::move(folder.folder)),
      folderOrigin_(folder.origin),
      data_(ports_.view, ports_.prompter, ports_.pump, programFolder_),
      // The error log lives in the program's folder, wherever the program
      // was started from.
      log_(stats_, ports_.clock, ports_.pump, programFolder_),
      crawl_(settings_, data_, stats_, log_,
             CrawlPorts{ports_.view, ports_.prompter, ports_.pump, ports_.clock}) {}

MainFlags Program::CurrentMainFlags() const {
  return MainFlags{settings_.FollowLinks == 1, settings_.ObeyNoIndex == 1,
                   settings_.InternalOnly == 1};
}

void Program::StartUp(const std::vector<std::string>& arguments) {
  crawl_.Files().ClearRecentUrls();
  crawl_.Options().autoRun = false;
  crawl_.Options().refresh = false;
  if (folderOrigin_ == FolderOrigin::UserData) {
    PrepareUserDataFolder(programFolder_, StartingSettingsFile());
  }
  tablesMissingAtStart_ = true;
  const std::filesystem::path settingsFile = ResolveInFolder(programFolder_, "harvik.ini");
  foreignSettings_ = LoadSettings(settings_, settingsFile, true) == SettingsFileKind::Foreign;
  if (foreignSettings_) ports_.view.ShowNotice(ForeignSettingsText(settingsFile));
  data_.BindDataFiles(settings_);
  data_.CheckTableFilesExist();
  tablesMissingAtStart_ = false;
  try {
    // After a crash the counts shown are already those of a whole track table.
    ReconcileTrack(data_);
  } catch (const EngineError&) {
    // A table that cannot be written now: the next writer reconciles, or
    // reports why it cannot.
  }
  crawl_.Options().saveFoundLinks = false;
  showUsage_ = false;
  forceFlush_ = false;
  data_.RefreshQueCount();
  data_.RefreshTableCounts();
  bool foundLinksLoaded = false;
  for (const std::string& argument : arguments) {
    ProcessArgument(argument);
    if (crawl_.Options().saveFoundLinks && !foundLinksLoaded) {
      foundLinksLoaded = true;
      crawl_.Files().LoadFoundLinks();
    }
  }
  data_.RefreshTableCounts();
  // With the tables on a server, the counts shown are the server's. A
  // server that cannot be reached now is named in a notice: the window
  // still opens, and a session says again why it cannot begin.
  if (!settings_.TableServer.empty()) {
    try {
      ShowServerCounts(settings_.TableServer, ports_.view, ports_.pump);
    } catch (const EngineError& e) {
      ports_.view.ShowNotice(std::string("The tables on the server cannot be counted: ") +
                             e.what());
    }
  }
}

void Program::ProcessArgument(const std::string& original) {
  const std::string argument = text::LowerAZ(original);
  if (argument == "/?") {
    showUsage_ = true;
  } else if (argument == "/start") {
    crawl_.Options().autoRun = true;
  } else if (argument.rfind("/importque:", 0) == 0) {
    // Only the switch is compared lower-cased: the file name keeps the
    // spelling the user gave, since two files may differ in case alone.
    const QueImportPorts importPorts{ports_.view, ports_.prompter, ports_.pump, ports_.clock};
    if (!settings_.TableServer.empty()) {
      ServerStore store(settings_.TableServer);
      LoadQueFileInto(store, data_.FollowsHttps(), importPorts,
                      std::string_view(original).substr(11), std::filesystem::current_path());
      return;
    }
    LoadQueFile(data_, importPorts, std::string_view(original).substr(11),
                std::filesystem::current_path());
  } else if (argument == "/refresh") {
    crawl_.Options().refresh = true;
  } else if (argument == "/savefilesfound") {
    crawl_.Options().saveFoundLinks = true;
  } else if (argument == "/force") {
    forceFlush_ = true;
  } else if (!settings_.TableServer.empty() && argument.rfind("/flush:", 0) == 0 &&
             FlushServerTables(settings_.TableServer, argument.substr(7), forceFlush_)) {
    // The tables on the server were emptied; the files are left alone.
  } else if (argument == "/flush:database") {
    data_.EmptyDatabaseTable();
  } else if (argument == "/flush:que") {
    data_.EmptyQueTable();
  } else if (argument == "/flush:track") {
    data_.EmptyTrackTable();
  } else if (argument == "/flush:responses") {
    data_.EmptyResponsesTable();
  } else if (argument == "/flush:all") {
    data_.EmptyDatabaseTable();
    data_.EmptyQueTable();
    data_.EmptyTrackTable();
    data_.EmptyResponsesTable();
    ports_.pump.Pump();
  } else if (argument.rfind("http://", 0) == 0 ||
             (settings_.FollowHttps == 1 && IsWebAddress(argument, true))) {
    // No duplicate test: a record the tables refuse is skipped silently. The
    // address is stored as given: only the switches are compared lower-cased,
    // since the path of a web address is case-sensitive on most servers.
    if (!settings_.TableServer.empty()) {
      AddStartAddress(settings_.TableServer, original);
      return;
    }
    {
      OpenTables open;
      open.OpenForWriting(data_.Que());
      open.OpenForWriting(data_.Track());
      const TrackMark mark(data_);
      try {
        data_.Que().AppendRecord({original});
        data_.Track().AppendRecord({original});
        data_.Que().Refresh();
        data_.Track().Refresh();
      } catch (const KeyViolation&) {
        // An address the tables already hold is skipped without a word; any
        // other failure is a lost write and reaches the caller's error box
        // (and the headless run's exit status).
        return;
      }
    }
    try {
      data_.RefreshQueCount();
    } catch (const std::exception&) {
    }
  }
}

bool Program::FirstActivation() {
  if (activated_) return false;
  activated_ = true;
  if (crawl_.Options().refresh) crawl_.RunRefresh();
  if (!crawl_.Options().autoRun) return false;
  crawl_.RunSession();
  return crawl_.Options().autoRun;
}

void Program::ShutDown() noexcept {
  try {
    data_.DisconnectDataFiles();
    // A start that stopped before its tables were found makes no settings
    // file: one holding only the three flags would later be read in place
    // of the starting settings. A file that holds no settings is not
    // written into.
    const std::filesystem::path settingsFile = ResolveInFolder(programFolder_, "harvik.ini");
    std::error_code ec;
    if (!foreignSettings_ &&
        (!tablesMissingAtStart_ || std::filesystem::exists(settingsFile, ec))) {
      SaveMainFlags(CurrentMainFlags(), settingsFile);
    }
  } catch (...) {
  }
  crawl_.Files().ClearFoundLinks();
  crawl_.Files().ClearRecentUrls();
}

}  // namespace quarvel
