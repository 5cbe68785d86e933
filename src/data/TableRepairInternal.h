#pragma once

// What the files of the repair of a table file share: the quoting of SQL
// names, the statement holder, and the salvage of the records that SQLite's
// cursors can still read (TableSalvage.cpp), which the repair copies into
// the new file (TableRepair.cpp).

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>

#include "data/TableEngine.h"

namespace quarvel::repair {

std::string Quoted(std::string_view name);

struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(st); }
};

// Hands every record of the table of `schema` that the forward and backward
// scans and the bisecting seeks reach in `db` to `sink` (a row: the key, then
// the fields). False when the table cannot even be looked up (its schema page
// is damaged, or the file is no database): nothing was read.
bool SalvageRecords(sqlite3* db, const TableSchema& schema,
                    std::function<void(sqlite3_stmt* row)> sink);

}  // namespace quarvel::repair
