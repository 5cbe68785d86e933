// harvik-tables repair DIR: the Database menu's Repair Database for a server
// without a window. The three tables of the program folder DIR are repaired
// in the window's order (database, que, track, and the responses table when
// its file is there); the first one that cannot be
// repaired ends the command, and the tables after it are left as they are.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "TablesCommands.h"
#include "base/ProgramFolder.h"
#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "data/TableRepair.h"
#include "ports/ConsolePorts.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

namespace {

using quarvel::tables::UsageError;

// The name of the table's file as it is in its folder (que.dat for the
// bound "Que.dat"), or the bound name when that cannot be told.
std::string FileName(const quarvel::Table& table) {
  try {
    return table.FilePath().filename().string();
  } catch (const std::exception&) {
    return table.TableName();
  }
}

int Repair(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "harvik-tables: not a folder: " << folder.string() << "\n";
    return 1;
  }
  // The tables as the program binds them: DIR/harvik.ini may name files
  // elsewhere; without it, harvik.dat, que.dat and track.dat of DIR.
  const quarvel::CrawlSettings settings = quarvel::tables::FolderSettings(folder);
  quarvel::ConsoleView view;
  quarvel::ConsolePrompter prompter;
  quarvel::NullPump pump;
  quarvel::DataFiles data(view, prompter, pump, folder);
  data.BindDataFiles(settings);
  std::vector<quarvel::Table*> targets = {&data.Pages(), &data.Que(), &data.Track()};
  // The responses table after them, when its file is there.
  if (data.ResponsesFilePresent()) targets.push_back(&data.Responses());
  // The progress goes to a terminal only; a log or a pipe gets the results.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  for (size_t i = 0; i < targets.size(); ++i) {
    quarvel::Table& table = *targets[i];
    const std::string name = FileName(table);
    int shown = -1;
    if (terminal) {
      table.SetOnRepairProgress([&](std::uint16_t value) {
        if (value == shown) return;
        shown = value;
        std::fprintf(stderr, "\rrepairing %s... %3u%%", name.c_str(), value);
        std::fflush(stderr);
      });
    }
    quarvel::RepairResult result;
    try {
      result = table.RepairTable();
    } catch (const quarvel::EngineError& e) {
      if (terminal) std::fputc('\n', stderr);
      std::cerr << "harvik-tables: " << e.what() << "\n";
      std::string rest;
      for (size_t j = i + 1; j < targets.size(); ++j) {
        rest += std::string(rest.empty() ? "" : ", ") + FileName(*targets[j]);
      }
      if (!rest.empty()) std::cerr << "harvik-tables: not repaired: " << rest << "\n";
      return 1;
    }
    if (terminal) std::fputc('\n', stderr);
    std::cout << result.Summary() << std::endl;
  }
  return 0;
}

int RunRepair(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--server") {
    if (args.size() != 2) throw UsageError("repair --server takes a connection string");
    return quarvel::tables::RepairOnServer(args[1]);
  }
  if (args.size() != 1) throw UsageError("repair takes one folder");
  return Repair(args[0]);
}

const quarvel::tables::Registrar repairCommand(
    "repair", {"repair DIR | repair --server CONNINFO",
               "repairs harvik.dat, que.dat and track.dat of DIR (or the files its harvik.ini "
               "names) in that order, then responses.dat when it is there; a damaged file is "
               "kept as NAME.damaged (on a table server repair does not apply: the server has "
               "its own tools)",
               RunRepair});

}  // namespace
