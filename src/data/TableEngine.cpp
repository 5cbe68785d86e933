#include "data/TableEngine.h"

#include <sqlite3.h>
#include <unistd.h>

#include "base/ProgramFolder.h"
#include "data/LogCheckpointer.h"
#include "data/LogWriteGathering.h"
#include "data/TableEngineInternal.h"

namespace quarvel {

using engine::AcquireLock;
using engine::BusyHandler;
using engine::CheckTables;
using engine::CountTable;
using engine::FieldList;
using engine::FileText;
using engine::IsDamaged;
using engine::kDamaged;
using engine::KeyName;
using engine::kHeld;
using engine::MarkDamaged;
using engine::Quoted;
using engine::ReleaseLock;

// ---------------------------------------------------------------------------

Table::Table(Database& database, TableKind kind) : database_(database), kind_(kind) {}

Table::~Table() {
  Close();
}

void Table::Fail(const std::string& what) const {
  const std::filesystem::path file = Active() ? openPath_ : FilePath();
  throw EngineError(FileText(file) + ": " + what);
}

void Table::FailSql(const std::string& what, int rc) const {
  const int primary = rc & 0xff;
  std::string reason;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    reason = kHeld;
  } else if (primary == SQLITE_READONLY) {
    reason = "the file is read-only";
  } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    MarkDamaged(Active() ? openPath_ : FilePath());
    reason = kDamaged;
  } else if (primary == SQLITE_FULL) {
    reason = "the disk is full";
  } else if (primary == SQLITE_IOERR) {
    reason = "an input/output error";
  } else {
    reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  }
  Fail(what + ": " + reason);
}

void Table::RequireOpen(const char* operation) const {
  if (!Active()) Fail(std::string(operation) + ": the table is not open");
}

void Table::RequireWritable(const char* operation) {
  RequireOpen(operation);
  if (IsDamaged(openPath_)) Fail(std::string(operation) + ": " + kDamaged);
  if (workFailure_) Fail(std::string(operation) + ": an earlier write failed: " + *workFailure_);
}

void Table::FailWrite(const std::string& what, int rc) {
  try {
    FailSql(what, rc);
  } catch (const EngineError& e) {
    // The open work is gone with SQLite's own rollback or is no longer whole:
    // the commit reports it, and no later write of the work slips in alone.
    if (inWork_) workFailure_ = e.what();
    throw;
  }
}

void Table::SetDatabaseName(const std::string& name) {
  if (Active()) Fail("cannot change the database name: the table is open");
  databaseName_ = name;
}

void Table::SetTableName(const std::string& fileName) {
  if (Active()) Fail("cannot change the table name: the table is open");
  tableName_ = fileName;
}

std::filesystem::path Table::FilePath() const {
  return ResolveInFolder(database_.Directory(), tableName_);
}

void Table::SetExclusive(bool exclusive) {
  if (Active()) Fail("cannot change exclusive use: the table is open");
  exclusive_ = exclusive;
}

sqlite3_stmt* Table::Prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) FailSql("cannot open", rc);
  return statement;
}

void Table::Reset(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

bool Table::StepRow(sqlite3_stmt* statement, const char* what, std::optional<Record>& out) {
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    Record record;
    const int columns = sqlite3_column_count(statement);
    record.values.reserve(columns);
    for (int i = 0; i < columns; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      const int bytes = sqlite3_column_bytes(statement, i);
      record.values.emplace_back(text ? std::string(text, bytes) : std::string());
    }
    Reset(statement);
    out = std::move(record);
    return true;
  }
  Reset(statement);
  if (rc != SQLITE_DONE) FailSql(what, rc);
  out.reset();
  return false;
}

void Table::StepDone(sqlite3_stmt* statement, const char* what) {
  const int rc = sqlite3_step(statement);
  Reset(statement);
  if (rc != SQLITE_DONE) FailSql(what, rc);
}

void Table::Exec(const char* sql, const char* what) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) FailSql(what, rc);
}

void Table::CheckSchema() {
  int rc = SQLITE_OK;
  const std::string problem = CheckTables(db_, Schema(), &rc);
  if (rc != SQLITE_OK) FailSql("cannot open", rc);
  if (!problem.empty()) {
    Fail("cannot open: not a " + std::string(Schema().table) + " table file (" + problem + ")");
  }
}

void Table::Open() {
  if (Active()) return;
  if (!database_.Connected()) {
    Fail("cannot open: the database \"" + database_.DatabaseName() + "\" is not connected");
  }
  const std::filesystem::path file = FilePath();
  openPath_ = file;
  lock_ = AcquireLock(file, exclusive_, busyRetry_);
  lockExclusive_ = exclusive_;
  // Never SQLITE_OPEN_CREATE: a missing file stays missing. A file that the
  // process may not write opens read-only and fails at its first write.
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 gatherLog_ ? GatheringVfsName() : nullptr);
  db_ = db;
  try {
    if (rc != SQLITE_OK) FailSql("cannot open", rc);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, BusyHandler, &busyRetry_);
    // Checked before anything could write: a file that is not one of our
    // tables is left exactly as it was.
    CheckSchema();
    Recount();
    // The files are made in WAL mode; a file that is not (made by other
    // means) is switched when it can be. NORMAL synchronisation is safe with
    // WAL and keeps commits cheap: only checkpoints sync the file.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Outside grouped work every statement is its own transaction; a
    // checkpoint (which syncs the file) every 8192 pages instead of every 1000
    // keeps the many small commits cheap at the price of a write-ahead log of
    // up to 32 MB.
    sqlite3_exec(db_, "PRAGMA wal_autocheckpoint=8192", nullptr, nullptr, nullptr);
    ApplyLogCheckpointer();

    const TableSchema& schema = Schema();
    const std::string table = Quoted(schema.table);
    const std::string fields = FieldList(schema);
    const std::string key = KeyName(schema);
    const std::string select = "SELECT " + fields + " FROM " + table;
    first_ = Prepare(select + " ORDER BY " + key + " LIMIT 1");
    next_ = Prepare(select + " WHERE " + key + " > ?1 ORDER BY " + key + " LIMIT 1");
    find_ = Prepare(select + " WHERE " + key + " = ?1");
    std::string params;
    for (size_t i = 0; i < schema.fields.size(); ++i) params += i ? ", ?" : "?";
    insert_ = Prepare("INSERT INTO " + table + " (" + fields + ") VALUES (" + params + ")");
    // Only a conflict on the key is let pass; every other failure still fails.
    insertIfAbsent_ = Prepare("INSERT INTO " + table + " (" + fields + ") VALUES (" + params +
                              ") ON CONFLICT (" + key + ") DO NOTHING");
    delete_ = Prepare("DELETE FROM " + table + " WHERE " + key + " = ?1");
    count_ = Prepare("SELECT n FROM " + Quoted(CountTable(schema)));
    First();
  } catch (...) {
    Close();
    throw;
  }
}

void Table::Recount() {
  // The triggers keep the count for every writer that leaves them in place;
  // a writer that drops them (or the count row) makes it drift, and every
  // count shown after that would be wrong. One pass over the key index at
  // open finds it out of step, and the count is set anew where the file can
  // be written (else it stays as found, and reading goes on).
  const TableSchema& schema = Schema();
  const std::string table = Quoted(schema.table);
  const std::string count = Quoted(CountTable(schema));
  const std::string sql = "SELECT (SELECT count(*) FROM " + table + "), (SELECT count(*) FROM " +
                          count + "), (SELECT n FROM " + count + ")";
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    sqlite3_finalize(st);
    FailSql("cannot open", rc);
  }
  const std::int64_t rows = sqlite3_column_int64(st, 0);
  const bool inStep = sqlite3_column_int64(st, 1) == 1 &&
                      sqlite3_column_type(st, 2) != SQLITE_NULL &&
                      sqlite3_column_int64(st, 2) == rows;
  sqlite3_finalize(st);
  if (inStep || sqlite3_db_readonly(db_, "main") == 1) return;
  const std::string fix = "BEGIN IMMEDIATE;\nDELETE FROM " + count + ";\nINSERT INTO " + count +
                          " VALUES (1, (SELECT count(*) FROM " + table + "));\nCOMMIT;";
  if (sqlite3_exec(db_, fix.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK &&
      !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Table::OpenForWriting() {
  Open();
  // SQLite opens a file it may not write read-only without a word and fails
  // only at the first write, when a session has already fetched pages for
  // nothing. The write-ahead log and its index are made beside the file, so
  // the folder must be writable too.
  const std::filesystem::path folder =
      openPath_.parent_path().empty() ? std::filesystem::path(".") : openPath_.parent_path();
  std::string problem;
  if (IsDamaged(openPath_)) {
    problem = kDamaged;
  } else if (::access(openPath_.c_str(), W_OK) != 0 || sqlite3_db_readonly(db_, "main") == 1) {
    problem = "the file is read-only";
  } else if (::access(folder.c_str(), W_OK) != 0) {
    problem = "its folder " + folder.string() + " is read-only";
  }
  if (problem.empty()) return;
  const std::filesystem::path file = openPath_;
  Close();
  throw EngineError(FileText(file) + " cannot be written: " + problem);
}

void Table::FinalizeStatements() {
  for (sqlite3_stmt** st :
       {&first_, &next_, &find_, &insert_, &insertIfAbsent_, &delete_, &count_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  for (auto& [sql, st] : scans_) sqlite3_finalize(st);
  scans_.clear();
  for (auto& [sql, st] : puts_) sqlite3_finalize(st);
  puts_.clear();
}

void Table::LimitCache(int kib) noexcept {
  if (!db_) return;
  const std::string sql = "PRAGMA cache_size=-" + std::to_string(kib);
  sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

void Table::Close() {
  try {
    CommitWork();
  } catch (const EngineError&) {
    // Close never throws; the work is rolled back with the connection.
  }
  inWork_ = false;
  workFailure_.reset();
  FinalizeStatements();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  if (lock_) {
    ReleaseLock(lock_, lockExclusive_);
    lock_ = nullptr;
  }
  current_.reset();
  eof_ = true;
  deletedKey_.reset();
  appending_.reset();
}

}  // namespace quarvel
