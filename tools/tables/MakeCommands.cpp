// harvik-tables create, fill and hold: the empty tables of a program folder,
// and the two commands that tests and benchmarks use to fill a table fast and
// to hold one open from another process.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "TablesCommands.h"
#include "data/DataFiles.h"
#include "data/TableEngine.h"

namespace {

using quarvel::tables::UsageError;

int Create(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "harvik-tables: not a folder: " << folder.string() << "\n";
    return 1;
  }
  std::vector<quarvel::CreatedTable> tables = quarvel::CreateProgramTables(folder);
  tables.push_back(quarvel::CreateResponsesTable(folder));
  for (const auto& table : tables) {
    if (table.created) {
      std::cout << "created " << table.file.string() << "\n";
    } else {
      std::cout << "exists, left alone: " << table.file.string() << "\n";
    }
  }
  return 0;
}

// The numbered address `i` of a fill: equal widths, so byte order is number
// order.
std::string FillAddress(const std::string& prefix, long long i) {
  // Zero-padded to nine digits: 42 gives "000000042/" after the prefix. Widths stay equal up to
  // 999999999.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%09lld", i);
  return prefix + digits + "/";
}

// Writes through SQLite directly, setting the key column alone. All inserts share one transaction,
// so a failure on the way leaves none of them in the file.
int Fill(const std::filesystem::path& file, long long count, const std::string& prefix) {
  const auto kind = quarvel::TableKindOfFile(file);
  if (!kind) {
    std::cerr << "harvik-tables: not a table file: " << file.string() << "\n";
    return 1;
  }
  const quarvel::TableSchema& schema = quarvel::SchemaOf(*kind);
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::cerr << "harvik-tables: cannot open " << file.string() << ": " << sqlite3_errmsg(db)
              << "\n";
    // SQLite usually hands back a handle even when the open fails; it carries the message and must
    // still be closed.
    sqlite3_close(db);
    return 1;
  }
  const std::string key(schema.fields[schema.keyField]);
  // Table and column names cannot be bound as parameters, so they come from the schema; the
  // address is bound as ?1.
  const std::string sql =
      "INSERT INTO \"" + std::string(schema.table) + "\" (\"" + key + "\") VALUES (?1)";
  sqlite3_stmt* insert = nullptr;
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not midway. From
  // here rc gates each step: after a failure the prepare, the loop and the COMMIT are skipped.
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
  for (long long i = 0; rc == SQLITE_OK && i < count; ++i) {
    const std::string address = FillAddress(prefix, i);
    sqlite3_bind_text(insert, 1, address.data(), static_cast<int>(address.size()),
                      SQLITE_TRANSIENT);
    rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    // A finished insert returns SQLITE_DONE, which is mapped to OK to keep the loop going; any
    // other code ends it.
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  // Must precede sqlite3_close, which refuses a connection with live statements. A null statement
  // is accepted.
  sqlite3_finalize(insert);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::cerr << "harvik-tables: fill failed on " << file.string() << ": " << sqlite3_errmsg(db)
              << "\n";
    // Closing rolls back the open transaction, and comes after sqlite3_errmsg has read the handle.
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);
  std::cout << "added " << count << " records to " << file.string() << "\n";
  return 0;
}

int Hold(const std::filesystem::path& file) {
  const auto kind = quarvel::TableKindOfFile(file);
  if (!kind) {
    std::cerr << "harvik-tables: not a table file: " << file.string() << "\n";
    return 1;
  }
  quarvel::Database database;
  database.SetDirectory(file.parent_path());
  database.Connect();
  quarvel::Table table(database, *kind);
  table.SetTableName(file.filename().string());
  table.Open();
  // std::endl flushes, so a process waiting on a pipe sees the line while the table is still open.
  std::cout << "held " << table.RecordCount() << std::endl;
  std::string line;
  // The lines' content is ignored; the loop only blocks until end of input.
  while (std::getline(std::cin, line)) {
  }
  table.Close();
  return 0;
}

int RunCreate(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--server") {
    if (args.size() != 2) throw UsageError("create --server takes a connection string");
    return quarvel::tables::CreateOnServer(args[1]);
  }
  if (args.size() != 1) throw UsageError("create takes one folder");
  return Create(args[0]);
}

int RunFill(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) {
    throw UsageError("fill takes a file, a count and a prefix");
  }
  char* end = nullptr;
  const long long count = std::strtoll(args[1].c_str(), &end, 10);
  // Empty text needs its own test, since strtoll leaves end at the terminator as for a good
  // number. "12x" fails on *end; 0 is accepted and adds nothing.
  if (args[1].empty() || !end || *end || count < 0) {
    throw UsageError("the count must be a whole number");
  }
  return Fill(args[0], count, args.size() == 3 ? args[2] : "http://www.example.com/");
}

int RunHold(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("hold takes one file");
  return Hold(args[0]);
}

const quarvel::tables::Registrar createCommand(
    "create", {"create DIR | create --server CONNINFO",
               "the three empty tables and the responses table in DIR, or the tables on a "
               "PostgreSQL server (a libpq connection string without a password); existing "
               "tables stay",
               RunCreate});
const quarvel::tables::Registrar fillCommand("fill",
                                             {"fill FILE COUNT [PREFIX]",
                                              "appends COUNT numbered addresses in one transaction",
                                              RunFill, true});
const quarvel::tables::Registrar holdCommand(
    "hold", {"hold FILE",
             "opens FILE through the engine, prints \"held\" and keeps it open until standard "
             "input ends",
             RunHold, true});

}  // namespace
