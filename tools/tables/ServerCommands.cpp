// harvik-tables on a table server: create --server (from the create
// command), copy between a folder and a server either way, and the counts
// of either store.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "TablesCommands.h"
#include "base/ProgramFolder.h"
#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "data/ServerTables.h"
#include "data/StoreCopy.h"
#include "ports/ConsolePorts.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

namespace quarvel::tables {

int CreateOnServer(const std::string& conninfo) {
  for (const CreatedServerTable& table : CreateServerTables(conninfo)) {
    if (table.created) {
      std::cout << "created \"" << table.table << "\"\n";
    } else {
      std::cout << "exists, left alone: \"" << table.table << "\"\n";
    }
  }
  return 0;
}

int RepairOnServer(const std::string& conninfo) {
  // Connecting first: a server that cannot be reached, or lacks the
  // tables, says so.
  const ServerStore store(conninfo);
  if (!store.Repairable()) {
    std::cout << "repair does not apply to " << store.Describe()
              << ": the server keeps its tables sound itself, and its own tools check and mend "
                 "them (VACUUM, REINDEX, pg_amcheck)\n";
  }
  return 0;
}

}  // namespace quarvel::tables

namespace {

using quarvel::tables::UsageError;

std::string Records(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

// One side of a command: a folder, or "--server CONNINFO".
struct StoreArgument {
  bool server = false;
  std::string text;
};

// Reads one side from args[at...]; moves `at` past it.
StoreArgument ReadStore(const std::vector<std::string>& args, size_t& at) {
  if (at >= args.size()) throw UsageError("a folder or --server CONNINFO is missing");
  if (args[at] == "--server") {
    if (at + 1 >= args.size()) throw UsageError("--server takes a connection string");
    at += 2;
    return {true, args[at - 1]};
  }
  return {false, args[at++]};
}

// One side, open: a server, or a program folder's tables as its
// harvik.ini binds them (the installed files when it has none), as import
// and export bind them.
class OpenedStore {
 public:
  OpenedStore(const StoreArgument& store, bool forWriting) {
    if (store.server) {
      server_ = std::make_unique<quarvel::ServerStore>(store.text);
      return;
    }
    const std::filesystem::path folder = store.text;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      throw quarvel::EngineError("not a folder: " + folder.string());
    }
    const quarvel::CrawlSettings settings = quarvel::tables::FolderSettings(folder);
    data_ = std::make_unique<quarvel::DataFiles>(view_, prompter_, pump_, folder);
    data_->BindDataFiles(settings);
    files_ = std::make_unique<quarvel::FileStore>(*data_, forWriting);
  }

  quarvel::TableStore& operator*() const {
    return server_ ? static_cast<quarvel::TableStore&>(*server_) : *files_;
  }
  quarvel::TableStore* operator->() const { return &**this; }

 private:
  quarvel::ConsoleView view_;
  quarvel::ConsolePrompter prompter_;
  quarvel::NullPump pump_;
  std::unique_ptr<quarvel::DataFiles> data_;
  std::unique_ptr<quarvel::FileStore> files_;
  std::unique_ptr<quarvel::ServerStore> server_;
};

int RunCopy(const std::vector<std::string>& args) {
  quarvel::CopyOptions options;
  size_t at = 0;
  if (!args.empty() && args[0] == "--resume") {
    options.resume = true;
    ++at;
  }
  const StoreArgument fromArg = ReadStore(args, at);
  const StoreArgument toArg = ReadStore(args, at);
  if (at != args.size()) throw UsageError("copy takes a source and a target");
  if (!fromArg.server && !toArg.server) throw UsageError("copy needs a server on one side");
  const OpenedStore from(fromArg, false);
  const OpenedStore to(toArg, true);
  std::cout << "copying " << from->Describe() << " into " << to->Describe() << std::endl;
  std::int64_t reported = 0;
  options.progress = [&](std::string_view table, std::int64_t done, std::int64_t total) {
    if (done - reported < 100000 && done < total) return;
    reported = done >= total ? 0 : done;
    std::cerr << table << ": " << done << " of " << total << std::endl;
  };
  std::vector<quarvel::CopiedTable> copied;
  try {
    copied = quarvel::CopyTables(*from, *to, options);
  } catch (const quarvel::EngineError& e) {
    std::cerr << "harvik-tables: " << e.what() << "\n";
    std::cerr << "harvik-tables: what a copy committed stays; when it ended half-way, the same "
                 "copy with --resume adds the rest\n";
    return 1;
  }
  for (const quarvel::CopiedTable& table : copied) {
    std::cout << table.table << ": " << Records(table.copied) << " copied";
    if (table.present > 0) std::cout << ", " << table.present << " there already";
    std::cout << "; the source holds " << table.sourceCount << ", the target " << table.targetCount
              << "\n";
  }
  std::cout << "the counts agree\n";
  return 0;
}

int RunCounts(const std::vector<std::string>& args) {
  size_t at = 0;
  const StoreArgument storeArg = ReadStore(args, at);
  if (at != args.size()) throw UsageError("counts takes a folder or --server CONNINFO");
  const OpenedStore store(storeArg, false);
  for (const quarvel::TableSchema* schema : quarvel::StoreSchemas()) {
    if (!store->Has(schema->table)) continue;
    std::cout << schema->table << " " << store->Table(schema->table).Count() << "\n";
  }
  return 0;
}

const quarvel::tables::Registrar copyCommand(
    "copy", {"copy [--resume] DIR|--server CONNINFO DIR|--server CONNINFO",
             "copies every record of every table from the first store into the empty tables of "
             "the second (a program folder's tables, bound by its harvik.ini, or a table "
             "server), then checks that the counts agree; --resume goes on with a copy that "
             "ended half-way",
             RunCopy});
const quarvel::tables::Registrar countsCommand(
    "counts", {"counts DIR|--server CONNINFO",
               "prints the record count of each table of a folder or a table server", RunCounts});

}  // namespace
