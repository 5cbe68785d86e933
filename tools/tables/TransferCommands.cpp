// harvik-tables import and export: the Database menu's six import and export
// commands on the tables of a program folder, for a robot run on a server.
// The transfer is the program's own (data/Transfer.h); on a terminal its
// gauge is one line redrawn on standard error.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "ResponsesCommands.h"
#include "ServerOption.h"
#include "TablesCommands.h"
#include "TerminalGauge.h"
#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "data/DataFiles.h"
#include "data/ServerTables.h"
#include "data/StoreTransfer.h"
#include "data/Transfer.h"
#include "ports/ConsolePorts.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

namespace {

using quarvel::TransferKind;
using quarvel::tables::UsageError;

// The messages of a run without a user go to standard error; one of them
// (the que import's "Error loading Que File.") makes the run a failure.
class ToolPrompter : public quarvel::ConsolePrompter {
 public:
  void ShowMessage(const std::string& text, quarvel::MessageIcon icon) override {
    ++shown;
    quarvel::ConsolePrompter::ShowMessage("harvik-tables: " + text, icon);
  }
  int shown = 0;
};

// Runs the transfer `run` under the terminal gauge of `kind` (ended however
// the run ends) and prints what it did: for an import its lines and the
// tables' counts that `counts` gives, for an export its records. 1 when a
// message was shown.
int RunAndReport(TransferKind kind, const std::filesystem::path& file, const ToolPrompter& prompter,
                 const quarvel::Clock& clock,
                 const std::function<quarvel::TransferResult(quarvel::TransferGauge&)>& run,
                 const std::function<std::string()>& counts) {
  quarvel::tables::TerminalGauge gauge(quarvel::OperationText(kind), clock);
  quarvel::TransferResult result;
  try {
    result = run(gauge);
  } catch (...) {
    gauge.End();
    throw;
  }
  gauge.End();
  if (prompter.shown > 0) return 1;
  if (quarvel::IsImport(kind)) {
    // Every line is accounted for: added, or skipped with its reason.
    const std::int64_t lines = result.imported.lines;
    std::cout << "imported " << lines << (lines == 1 ? " line" : " lines") << " from "
              << file.string() << ": " << result.imported.Summary() << "; " << counts() << "\n";
  } else {
    const std::int64_t count = result.exported;
    std::cout << "exported " << count << (count == 1 ? " record" : " records") << " to "
              << file.string() << "\n";
  }
  return 0;
}

int Transfer(TransferKind kind, const std::filesystem::path& file,
             const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "harvik-tables: not a folder: " << folder.string() << "\n";
    return 1;
  }
  quarvel::ConsoleView view;
  ToolPrompter prompter;
  quarvel::NullPump pump;
  quarvel::SystemClock clock;
  // The tables and follow rules of the folder's settings file, as the
  // program and `convert` bind them: DIR/harvik.ini may name table files
  // elsewhere and follow https. Without the file, the installed harvik.dat,
  // que.dat and track.dat of the folder.
  const quarvel::CrawlSettings settings = quarvel::tables::FolderSettings(folder);
  quarvel::DataFiles data(view, prompter, pump, folder);
  data.BindDataFiles(settings);
  return RunAndReport(
      kind, file, prompter, clock,
      [&](quarvel::TransferGauge& gauge) {
        return quarvel::RunTransfer(kind, data, {view, prompter, pump, clock}, file, gauge);
      },
      [&] {
        data.RefreshTableCounts();
        return view.StatusPanel(0) + ", " + view.StatusPanel(1) + ", " + view.StatusPanel(2);
      });
}

// The same transfer on the tables of a server: the same formats, line
// rules, counts and words. `https`: https:// addresses are taken too, as
// with a settings file that follows https.
int TransferOnServer(TransferKind kind, const std::filesystem::path& file,
                     const std::string& conninfo, bool https) {
  quarvel::ConsoleView view;
  ToolPrompter prompter;
  quarvel::NullPump pump;
  quarvel::SystemClock clock;
  quarvel::ServerStore store(conninfo);
  return RunAndReport(
      kind, file, prompter, clock,
      [&](quarvel::TransferGauge& gauge) {
        return quarvel::RunStoreTransfer(kind, store, https, {view, prompter, pump, clock}, file,
                                         gauge);
      },
      [&] {
        return "Database: " + quarvel::FormatCount(store.Table("Pages").Count()) +
               ", Que: " + quarvel::FormatCount(store.Table("Que").Count()) +
               ", Track: " + quarvel::FormatCount(store.Table("Track").Count());
      });
}

int Run(const char* command, const char* what, const std::map<std::string, TransferKind>& kinds,
        std::vector<std::string> args) {
  const std::optional<std::string> server = quarvel::tables::TakeServerOption(args);
  const bool https = quarvel::IsImport(kinds.begin()->second) && server &&
                     quarvel::tables::TakeFlag(args, "--https");
  if (args.size() != (server ? 2U : 3U)) {
    throw UsageError(std::string(command) + " takes " + what +
                     ", a file and a folder or --server CONNINFO");
  }
  const auto kind = kinds.find(args[0]);
  if (kind == kinds.end()) {
    throw UsageError(std::string("cannot ") + command + " \"" + args[0] + "\"");
  }
  if (server) return TransferOnServer(kind->second, args[1], *server, https);
  return Transfer(kind->second, args[1], args[2]);
}

int RunImport(const std::vector<std::string>& args) {
  return Run("import", "database, que or track",
             {{"database", TransferKind::ImportDatabase},
              {"que", TransferKind::ImportQue},
              {"track", TransferKind::ImportTrack}},
             args);
}

int RunExport(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "responses") return quarvel::tables::ExportResponses(args);
  return Run("export", "que, saved or track",
             {{"que", TransferKind::ExportQue},
              {"saved", TransferKind::ExportSaved},
              {"track", TransferKind::ExportTrack}},
             args);
}

const quarvel::tables::Registrar importCommand(
    "import", {"import database|que|track FILE DIR|--server CONNINFO [--https]",
               "adds the lines of FILE to the tables of the program folder DIR (bound by its "
               "harvik.ini), as the Import Data menu does (database: seven \"|\"-separated "
               "fields a line; que, track: one http:// address a line, https:// too when "
               "harvik.ini follows https); --server: to the tables of that server instead, "
               "https:// addresses too with --https",
               RunImport});
const quarvel::tables::Registrar exportCommand(
    "export", {"export que|saved|track FILE DIR|--server CONNINFO | export responses FILE "
               "DIR|--server CONNINFO [--format csv|jsonl] [--status 2xx|3xx|4xx|5xx|none|broken]",
               "writes the que, the saved pages' URLs or the track table of DIR (bound by its "
               "harvik.ini) to FILE, one a line in index order, as the Export Data menu does "
               "(FILE is replaced whole); responses: the responses table's records as CSV "
               "(RFC 4180, a header row) or JSON Lines; --server: the tables of that server "
               "instead of DIR's",
               RunExport});

}  // namespace
