#include "crawl/Program.h"

#include <iterator>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "data/QueFile.h"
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

std::string UsageText() {
  std::string text = "Usage: harvik [options]\n";
  size_t width = 0;
  for (const UsageRow& row : UsageRows())
    width = std::max(width, std::string(row.parameter).size());
  for (const UsageRow& row : UsageRows()) {
    const std::string parameter = row.parameter;
    text += "  " + parameter + std::string(width - parameter.size() + 2, ' ') + row.text + "\n";
  }
  return text;
}

Program::Program(ProgramPorts ports, std::filesystem::path folder)
    : ports(ports),
      programFolder(folder.empty() ? ProgramFolder() : std::move(folder)),
      Data(ports.view, ports.prompter, ports.pump, programFolder),
      Log(Stats, ports.clock, ports.pump),
      Crawl(Settings, Data, Stats, Log,
            CrawlPorts{ports.view, ports.prompter, ports.pump, ports.clock}) {}

MainFlags Program::CurrentMainFlags() const {
  return MainFlags{Settings.FollowLinks == 1, Settings.ObeyNoIndex == 1,
                   Settings.InternalOnly == 1};
}

void Program::StartUp(const std::vector<std::string>& arguments) {
  Crawl.Files().ClearRecentUrls();
  Crawl.Options().autoRun = false;
  LoadSettings(Settings, ResolveInFolder(programFolder, "harvik.ini"), true);
  Data.BindDataFiles(Settings);
  Crawl.Options().saveFoundLinks = false;
  ShowUsage = false;
  Data.RefreshQueCount();
  Data.RefreshTableCounts();
  bool foundLinksLoaded = false;
  for (const std::string& argument : arguments) {
    ProcessArgument(argument);
    if (Crawl.Options().saveFoundLinks && !foundLinksLoaded) {
      foundLinksLoaded = true;
      Crawl.Files().LoadFoundLinks();
    }
  }
  Data.RefreshTableCounts();
}

void Program::ProcessArgument(const std::string& original) {
  const std::string argument = text::LowerAZ(original);
  if (argument == "/?") {
    ShowUsage = true;
  } else if (argument == "/start") {
    Crawl.Options().autoRun = true;
  } else if (argument.rfind("/importque:", 0) == 0) {
    // The name arrives lower-cased; it is matched to an existing file
    // without regard to case.
    LoadQueFile(Data, ports.prompter, ports.pump,
                ResolvePath(argument.substr(11), std::filesystem::current_path()));
  } else if (argument == "/savefilesfound") {
    Crawl.Options().saveFoundLinks = true;
  } else if (argument == "/flush:database") {
    Data.EmptyDatabaseTable();
  } else if (argument == "/flush:que") {
    Data.EmptyQueTable();
  } else if (argument == "/flush:track") {
    Data.EmptyTrackTable();
  } else if (argument == "/flush:all") {
    Data.EmptyDatabaseTable();
    Data.EmptyQueTable();
    Data.EmptyTrackTable();
    ports.pump.Pump();
  } else if (argument.rfind("http://", 0) == 0) {
    // No duplicate test: a record the tables refuse is skipped silently. The
    // address is stored as given: only the switches are compared lower-cased,
    // since the path of a web address is case-sensitive on most servers.
    try {
      OpenTables open;
      open.Open(Data.Que());
      open.Open(Data.Track());
      Data.Que().AppendRecord({original});
      Data.Track().AppendRecord({original});
      Data.Que().Refresh();
      Data.Track().Refresh();
    } catch (const std::exception&) {
      return;
    }
    try {
      Data.RefreshQueCount();
    } catch (const std::exception&) {
    }
  }
}

bool Program::FirstActivation() {
  if (activated_) return false;
  activated_ = true;
  if (!Crawl.Options().autoRun) return false;
  Crawl.RunSession();
  return Crawl.Options().autoRun;
}

void Program::ShutDown() noexcept {
  try {
    Data.DisconnectDataFiles();
    SaveMainFlags(CurrentMainFlags(), ResolveInFolder(programFolder, "harvik.ini"));
  } catch (...) {
  }
  Crawl.Files().ClearFoundLinks();
  Crawl.Files().ClearRecentUrls();
}

}  // namespace quarvel
