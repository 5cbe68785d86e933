// harvik-tables: makes and fills the program's table files.
//
//   harvik-tables create DIR          the three empty tables in DIR; existing files stay
//   harvik-tables fill FILE COUNT [PREFIX]
//                                     appends COUNT numbered addresses in one transaction
//   harvik-tables hold FILE           opens FILE through the engine, prints "held" and keeps
//                                     it open until standard input ends
//
// fill and hold serve tests and benchmarks. A bad command line exits with 2.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "data/DataFiles.h"
#include "data/TableEngine.h"

namespace {

using quarvel::EngineError;

int Usage(const char* message) {
  std::cerr << "harvik-tables: " << message << "\n"
            << "usage: harvik-tables create DIR\n"
            << "       harvik-tables fill FILE COUNT [PREFIX]\n"
            << "       harvik-tables hold FILE\n";
  return 2;
}

int Create(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "harvik-tables: not a folder: " << folder.string() << "\n";
    return 1;
  }
  for (const auto& table : quarvel::CreateProgramTables(folder)) {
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
  char digits[32];
  std::snprintf(digits, sizeof digits, "%09lld", i);
  return prefix + digits + "/";
}

int Fill(const std::filesystem::path& file, long long count, const std::string& prefix) {
  const auto kind = quarvel::TableKindOfFile(file);
  if (!kind) {
    std::cerr << "harvik-tables: not a table file: " << file.string() << "\n";
    return 1;
  }
  const quarvel::TableSchema& schema = quarvel::SchemaOf(*kind);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::cerr << "harvik-tables: cannot open " << file.string() << ": " << sqlite3_errmsg(db)
              << "\n";
    sqlite3_close(db);
    return 1;
  }
  const std::string key(schema.fields[schema.keyField]);
  const std::string sql =
      "INSERT INTO \"" + std::string(schema.table) + "\" (\"" + key + "\") VALUES (?1)";
  sqlite3_stmt* insert = nullptr;
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
  for (long long i = 0; rc == SQLITE_OK && i < count; ++i) {
    const std::string address = FillAddress(prefix, i);
    sqlite3_bind_text(insert, 1, address.data(), static_cast<int>(address.size()),
                      SQLITE_TRANSIENT);
    rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(insert);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::cerr << "harvik-tables: fill failed on " << file.string() << ": " << sqlite3_errmsg(db)
              << "\n";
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
  std::cout << "held " << table.RecordCount() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  table.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  try {
    if (command == "create") {
      if (argc != 3) return Usage("create takes one folder");
      return Create(argv[2]);
    }
    if (command == "fill") {
      if (argc != 4 && argc != 5) return Usage("fill takes a file, a count and a prefix");
      char* end = nullptr;
      const long long count = std::strtoll(argv[3], &end, 10);
      if (!end || *end || count < 0) return Usage("the count must be a whole number");
      return Fill(argv[2], count, argc == 5 ? argv[4] : "http://www.example.com/");
    }
    if (command == "hold") {
      if (argc != 3) return Usage("hold takes one file");
      return Hold(argv[2]);
    }
  } catch (const std::exception& e) {
    std::cerr << "harvik-tables: " << e.what() << "\n";
    return 1;
  }
  return Usage(("unknown command: " + command).c_str());
}
