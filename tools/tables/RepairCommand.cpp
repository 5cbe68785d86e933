// harvik-tables repair DIR: the Database menu's Repair Database for a server
// without a window. The three tables of the program folder DIR are repaired
// in the window's order (database, que, track); the first one that cannot be
// repaired ends the command, and the tables after it are left as they are.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "TablesCommands.h"
#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "data/TableRepair.h"

namespace {

using quarvel::tables::UsageError;

struct Target {
  const char* fileName;
  quarvel::TableKind kind;
};

int Repair(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "harvik-tables: not a folder: " << folder.string() << "\n";
    return 1;
  }
  const std::vector<Target> targets = {
      {quarvel::kDatabaseFileName, quarvel::TableKind::Database},
      {quarvel::kQueFileName, quarvel::TableKind::Que},
      {quarvel::kTrackFileName, quarvel::TableKind::Track},
  };
  // The progress goes to a terminal only; a log or a pipe gets the results.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  quarvel::Database database;
  database.SetDirectory(folder);
  database.Connect();
  for (size_t i = 0; i < targets.size(); ++i) {
    quarvel::Table table(database, targets[i].kind);
    table.SetTableName(targets[i].fileName);
    int shown = -1;
    if (terminal) {
      table.SetOnRepairProgress([&](std::uint16_t value) {
        if (value == shown) return;
        shown = value;
        std::fprintf(stderr, "\rrepairing %s... %3u%%", targets[i].fileName, value);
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
        rest += std::string(rest.empty() ? "" : ", ") + targets[j].fileName;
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
  if (args.size() != 1) throw UsageError("repair takes one folder");
  return Repair(args[0]);
}

const quarvel::tables::Registrar repairCommand(
    "repair", {"repair DIR",
               "repairs harvik.dat, que.dat and track.dat of DIR in that order; a damaged file "
               "is kept as NAME.damaged",
               RunRepair});

}  // namespace
