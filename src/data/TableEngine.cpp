#include "data/TableEngine.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "data/FaultSeam.h"
#include "data/LogCheckpointer.h"
#include "data/TableRepair.h"

namespace quarvel {

namespace {

const TableSchema kPages{
    "Pages", {"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"}, 3};
const TableSchema kQue{"Que", {"URL"}, 0};
const TableSchema kTrack{"Track", {"TRACK"}, 0};
const TableSchema kResponses{"Responses",
                             {"URL", "LinkedFrom", "State", "Status", "FinalURL", "ContentType",
                              "ETag", "LastModified", "Bytes", "Millis", "RequestedAt", "Outcome"},
                             0};

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  out += name;
  out += "\"";
  return out;
}

std::string CountTable(const TableSchema& schema) {
  return std::string(schema.table) + "Count";
}

std::string FieldList(const TableSchema& schema) {
  std::string out;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (i) out += ", ";
    out += Quoted(schema.fields[i]);
  }
  return out;
}

std::string KeyName(const TableSchema& schema) {
  return Quoted(schema.fields[schema.keyField]);
}

std::string DeleteTriggerName(const TableSchema& schema) {
  return Quoted(CountTable(schema) + "Delete");
}

std::string DeleteTriggerSql(const TableSchema& schema) {
  return "CREATE TRIGGER " + DeleteTriggerName(schema) + " AFTER DELETE ON " +
         Quoted(schema.table) + " BEGIN UPDATE " + Quoted(CountTable(schema)) +
         " SET n = n - 1; END;\n";
}

// The schema of a table file. Every field is text that is never NULL, so an
// unset field reads as "" and the key orders by its bytes. The count side
// table has exactly one row; the triggers keep it right for every writer,
// the sqlite3 shell included.
std::string SchemaSql(const TableSchema& schema) {
  const std::string table = Quoted(schema.table);
  const std::string count = Quoted(CountTable(schema));
  std::string sql = "CREATE TABLE " + table + " (";
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += Quoted(schema.fields[i]) + " TEXT NOT NULL DEFAULT '' COLLATE BINARY";
    if (static_cast<int>(i) == schema.keyField) sql += " PRIMARY KEY";
  }
  // The que and track tables are their key and nothing else: without a rowid
  // the table is its own index, so an append writes one b-tree, not two.
  sql += schema.fields.size() == 1 ? ") WITHOUT ROWID;\n" : ");\n";
  sql +=
      "CREATE TABLE " + count + " (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);\n";
  sql += "INSERT INTO " + count + " VALUES (1, 0);\n";
  sql += "CREATE TRIGGER " + Quoted(CountTable(schema) + "Insert") + " AFTER INSERT ON " + table +
         " BEGIN UPDATE " + count + " SET n = n + 1; END;\n";
  sql += DeleteTriggerSql(schema);
  return sql;
}

// "" when `db` holds the tables of `schema` with its fields in order, else
// what is wrong. Reads only.
std::string CheckTables(sqlite3* db, const TableSchema& schema, int* rcOut = nullptr) {
  auto columns = [&](const std::string& table, std::vector<std::string>& out) -> int {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "PRAGMA table_info(" + Quoted(table) + ")";
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(st, 1);
      out.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
      rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  std::vector<std::string> fields, countFields;
  int rc = columns(std::string(schema.table), fields);
  if (rc == SQLITE_OK) rc = columns(CountTable(schema), countFields);
  if (rcOut) *rcOut = rc;
  if (rc != SQLITE_OK) return sqlite3_errmsg(db);
  if (fields.empty()) return "it holds no table \"" + std::string(schema.table) + "\"";
  if (countFields.empty()) return "it holds no count table \"" + CountTable(schema) + "\"";
  bool same = fields.size() == schema.fields.size();
  for (size_t i = 0; same && i < fields.size(); ++i) same = fields[i] == schema.fields[i];
  if (!same) return "its table \"" + std::string(schema.table) + "\" has other fields";
  return "";
}

std::string FileText(const std::filesystem::path& file) {
  return "Table file \"" + file.string() + "\"";
}

int BusyHandler(void* retry, int count) {
  const auto* r = static_cast<const BusyRetry*>(retry);
  if (count >= r->retries) return 0;
  std::this_thread::sleep_for(r->interval);
  return 1;
}

}  // namespace

const TableSchema& SchemaOf(TableKind kind) {
  switch (kind) {
    case TableKind::Database:
      return kPages;
    case TableKind::Que:
      return kQue;
    case TableKind::Responses:
      return kResponses;
    case TableKind::Track:
      break;
  }
  return kTrack;
}

bool CreateTableFile(const std::filesystem::path& file, TableKind kind) {
  // O_EXCL makes "never overwrite" atomic: whoever made the file first wins.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw EngineError(FileText(file) + ": cannot create: " + std::strerror(errno));
  }
  ::close(fd);
  sqlite3* db = nullptr;
  std::string error;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    // WAL is kept in the file: every later connection uses it.
    const std::string sql =
        "PRAGMA journal_mode=WAL;\nBEGIN;\n" + SchemaSql(SchemaOf(kind)) + "COMMIT;\n";
    char* message = nullptr;
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
  } else {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  sqlite3_close(db);
  if (!error.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.string() + "-wal", ec);
    std::filesystem::remove(file.string() + "-shm", ec);
    throw EngineError(FileText(file) + ": cannot create: " + error);
  }
  return true;
}

std::optional<TableKind> TableKindOfFile(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::optional<TableKind> result;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (TableKind kind :
         {TableKind::Database, TableKind::Que, TableKind::Track, TableKind::Responses}) {
      if (CheckTables(db, SchemaOf(kind)).empty()) {
        result = kind;
        break;
      }
    }
  }
  sqlite3_close(db);
  return result;
}

// ---------------------------------------------------------------------------
// Advisory locks between instances of the program.
//
// One descriptor per table file per process carries the flock(2) lock, shared
// by every Table of this process that has the file open. Closing a descriptor
// drops all of this process's POSIX (fcntl) locks on the file, which SQLite
// uses, so the descriptor is closed only when the last Table of the process
// has closed the file, after its SQLite connection is gone.

struct FileLock {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  int sharedUsers = 0;
  bool exclusiveUser = false;
};

namespace {

std::mutex gLockMutex;
std::vector<std::unique_ptr<FileLock>> gLocks;

// Takes the flock, retrying a busy lock. False when it stays held.
bool FlockWithRetry(int fd, int operation, const BusyRetry& retry) {
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= retry.retries) return false;
    std::this_thread::sleep_for(retry.interval);
  }
}

const char* kHeld = "the file is in use by another program";

// What a file that is not a regular one is, for the message that refuses it.
const char* KindOfEntry(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

FileLock* AcquireLock(const std::filesystem::path& file, bool exclusive, const BusyRetry& retry) {
  // The kind of file is checked before it is opened: opening a FIFO for
  // reading waits for a writer that never comes. O_NONBLOCK covers a file
  // swapped for one between the two calls.
  struct stat before {};
  if (::stat(file.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    throw EngineError(FileText(file) + ": cannot open: it is " + KindOfEntry(before.st_mode) +
                      ", not a table file");
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) {
      throw EngineError(FileText(file) +
                        ": cannot open: the file is missing (empty tables are made with "
                        "harvik-tables create DIR)");
    }
    throw EngineError(FileText(file) + ": cannot open: " + std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EngineError(FileText(file) + ": cannot open: it is " + KindOfEntry(st.st_mode) +
                      ", not a table file");
  }
  std::lock_guard<std::mutex> guard(gLockMutex);
  for (auto& lock : gLocks) {
    if (lock->dev == st.st_dev && lock->ino == st.st_ino) {
      ::close(fd);
      if (exclusive || lock->exclusiveUser) {
        throw EngineError(FileText(file) + ": cannot open: " + kHeld);
      }
      ++lock->sharedUsers;
      return lock.get();
    }
  }
  if (!FlockWithRetry(fd, exclusive ? LOCK_EX : LOCK_SH, retry)) {
    ::close(fd);
    throw EngineError(FileText(file) + ": cannot open: " + kHeld);
  }
  auto lock = std::make_unique<FileLock>();
  lock->fd = fd;
  lock->dev = st.st_dev;
  lock->ino = st.st_ino;
  if (exclusive) {
    lock->exclusiveUser = true;
  } else {
    lock->sharedUsers = 1;
  }
  gLocks.push_back(std::move(lock));
  return gLocks.back().get();
}

void ReleaseLock(FileLock* lock, bool exclusive) {
  std::lock_guard<std::mutex> guard(gLockMutex);
  if (exclusive) {
    lock->exclusiveUser = false;
  } else {
    --lock->sharedUsers;
  }
  if (lock->exclusiveUser || lock->sharedUsers > 0) return;
  ::close(lock->fd);
  for (auto it = gLocks.begin(); it != gLocks.end(); ++it) {
    if (it->get() == lock) {
      gLocks.erase(it);
      break;
    }
  }
}

// Turns this process's only shared hold into an exclusive one. Linux drops
// the shared lock before it tries the exclusive one, so a failed attempt takes
// the shared lock back.
bool UpgradeLock(FileLock* lock, const BusyRetry& retry) {
  std::lock_guard<std::mutex> guard(gLockMutex);
  if (lock->exclusiveUser || lock->sharedUsers != 1) return false;
  if (!FlockWithRetry(lock->fd, LOCK_EX, retry)) {
    ::flock(lock->fd, LOCK_SH | LOCK_NB);
    return false;
  }
  lock->sharedUsers = 0;
  lock->exclusiveUser = true;
  return true;
}

// The table files found damaged in this run. A damaged file is written no
// more until it is repaired: a write into a broken b-tree can spread the damage
// over pages that are still whole.
std::mutex gDamagedMutex;
std::set<std::string> gDamaged;

std::string DamageKey(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return (ec ? file : absolute).lexically_normal().string();
}

void MarkDamaged(const std::filesystem::path& file) {
  const std::lock_guard<std::mutex> guard(gDamagedMutex);
  gDamaged.insert(DamageKey(file));
}

bool IsDamaged(const std::filesystem::path& file) {
  const std::lock_guard<std::mutex> guard(gDamagedMutex);
  return gDamaged.contains(DamageKey(file));
}

const char* kDamaged = "the table file is damaged; repair it with Database > Repair";

void DowngradeLock(FileLock* lock) {
  std::lock_guard<std::mutex> guard(gLockMutex);
  ::flock(lock->fd, LOCK_SH);
  lock->exclusiveUser = false;
  lock->sharedUsers = 1;
}

}  // namespace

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
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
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

bool Table::BeginWork() {
  RequireOpen("cannot begin a transaction");
  if (inWork_) return false;
  workFailure_.reset();
  workAppended_.clear();
  workPassedThrough_.clear();
  RequireWritable("cannot begin a transaction");
  Exec("BEGIN IMMEDIATE", "cannot begin a transaction");
  inWork_ = true;
  return true;
}

void Table::RollbackWork() noexcept {
  if (!inWork_ || !db_) return;
  inWork_ = false;
  workFailure_.reset();
  workAppended_.clear();
  workPassedThrough_.clear();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Table::CommitWork() {
  if (!inWork_ || !db_) return;
  inWork_ = false;
  // A write of the work that failed for another reason than its key (a full
  // disk, an I/O error) leaves the work incomplete even where SQLite kept
  // the transaction: it is rolled back whole and reported with that reason,
  // also when the caller swallowed the failed write itself.
  if (workFailure_) {
    const std::string failure = std::move(*workFailure_);
    workFailure_.reset();
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw EngineError(failure + " (the changes since the last commit are rolled back)");
  }
  // A full disk, an I/O error or lack of memory inside the work makes SQLite
  // roll the whole transaction back by itself: then there is nothing to
  // commit, and the work is lost.
  if (sqlite3_get_autocommit(db_)) Fail("cannot commit the changes: they were rolled back");
  if (!workPassedThrough_.empty() && onPassedThrough_) onPassedThrough_(workPassedThrough_);
  workAppended_.clear();
  workPassedThrough_.clear();
#ifdef QUARVEL_FAULT_SEAM
  if (FaultStrikes(FaultPoint::FailCommit, openPath_.filename().string())) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    FailSql("cannot commit the changes", SQLITE_FULL);
  }
#endif
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    FailSql("cannot commit the changes", rc);
  }
  if (onCommitted_) onCommitted_();
#ifdef QUARVEL_FAULT_SEAM
  FaultStrikes(FaultPoint::AfterCommit, openPath_.filename().string());
#endif
}

void Table::CheckpointLog() noexcept {
  if (!db_ || inWork_) return;
  // The busy retries are off for the checkpoint: an import does not wait on
  // another program for what only saves space.
  sqlite3_busy_handler(db_, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_handler(db_, BusyHandler, &busyRetry_);
}

void Table::SetLogCheckpointer(LogCheckpointer* checkpointer) {
  checkpointer_ = checkpointer;
  if (db_) ApplyLogCheckpointer();
}

void Table::ApplyLogCheckpointer() {
  if (!checkpointer_) {
    // SQLite's own automatic checkpoint, inside the commit.
    sqlite3_wal_autocheckpoint(db_, LogCheckpointer::kDefaultPages);
    return;
  }
  // The hook replaces the automatic checkpoint: it runs after every commit
  // with the log's size in pages and only asks for the checkpoint.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        const Table& table = *static_cast<Table*>(self);
        if (table.checkpointer_ && pages >= table.checkpointer_->Pages()) {
          table.checkpointer_->Request(table.openPath_);
        }
        return SQLITE_OK;
      },
      this);
}

bool Table::LogOutgrown() const noexcept {
  if (!db_) return false;
  constexpr std::uintmax_t kLeast = 1U << 20;
  std::error_code ec;
  const std::uintmax_t log = std::filesystem::file_size(openPath_.string() + "-wal", ec);
  if (ec || log <= kLeast) return false;
  const std::uintmax_t file = std::filesystem::file_size(openPath_, ec);
  return !ec && log > file / 4;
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

std::int64_t Table::RecordCount() {
  RequireOpen("cannot count the records");
  const int rc = sqlite3_step(count_);
  std::int64_t n = 0;
  const bool row = rc == SQLITE_ROW;
  if (row) n = sqlite3_column_int64(count_, 0);
  Reset(count_);
  if (!row) {
    if (rc == SQLITE_DONE) Fail("cannot count the records: the count table is empty");
    FailSql("cannot count the records", rc);
  }
  return n;
}

void Table::Settle() {
  if (!deletedKey_) return;
  const std::string key = std::move(*deletedKey_);
  deletedKey_.reset();
  sqlite3_bind_text(next_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  eof_ = !StepRow(next_, "cannot move to the next record", current_);
}

void Table::First() {
  RequireOpen("cannot go to the first record");
  deletedKey_.reset();
  eof_ = !StepRow(first_, "cannot go to the first record", current_);
}

void Table::Next() {
  RequireOpen("cannot go to the next record");
  Settle();
  if (!current_) {
    eof_ = true;
    return;
  }
  const std::string& key = current_->values[Schema().keyField];
  sqlite3_bind_text(next_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::optional<Record> next;
  if (StepRow(next_, "cannot go to the next record", next)) {
    current_ = std::move(next);
    eof_ = false;
  } else {
    eof_ = true;
  }
}

bool Table::Eof() {
  if (!Active()) return true;
  Settle();
  return eof_;
}

std::optional<std::string> Table::Scan(const std::optional<std::string>& afterKey,
                                       std::int64_t limit, const ScanVisit& visit,
                                       const std::vector<int>& fields) {
  RequireOpen("cannot read the records");
  if (limit <= 0) return afterKey;
  const TableSchema& schema = Schema();
  const int fieldCount = static_cast<int>(schema.fields.size());
  std::vector<int> wanted = fields;
  if (wanted.empty()) {
    for (int i = 0; i < fieldCount; ++i) wanted.push_back(i);
  }
  // The statement reads the wanted fields and then the key, which says
  // where the next run starts; only the wanted ones reach `visit`.
  std::string columns;
  for (const int index : wanted) {
    if (index < 0 || index >= fieldCount) {
      Fail("cannot read the records: there is no field number " + std::to_string(index));
    }
    columns += Quoted(schema.fields[static_cast<size_t>(index)]) + ", ";
  }
  const std::string key = KeyName(schema);
  std::string sql = "SELECT " + columns + key + " FROM " + Quoted(schema.table);
  if (afterKey) sql += " WHERE " + key + " > ?1";
  sql += " ORDER BY " + key;
  // Prepared once per open and form of the query: a caller that reads in
  // many short runs (the que walk of the fetch scheduling) pays no parse per
  // run.
  sqlite3_stmt*& scan = scans_[sql];
  if (!scan) scan = Prepare(sql);
  // Reset on every way out, a throwing visit included, which ends the run's
  // read transaction.
  std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt*)> running(scan, [](sqlite3_stmt* st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  });
  if (afterKey) {
    sqlite3_bind_text(scan, 1, afterKey->data(), static_cast<int>(afterKey->size()), SQLITE_STATIC);
  }
  const int keyColumn = static_cast<int>(wanted.size());
  std::vector<std::string_view> values(wanted.size());
  auto column = [scan](int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(scan, i));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(scan, i)))
                : std::string_view();
  };
  std::optional<std::string> last;
  for (std::int64_t done = 0; done < limit; ++done) {
    const int rc = sqlite3_step(scan);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) FailSql("cannot read the records", rc);
    for (int i = 0; i < keyColumn; ++i) values[static_cast<size_t>(i)] = column(i);
    visit(values);
    if (done + 1 == limit) last.emplace(column(keyColumn));
  }
  // The limit was reached: the end is known only when no record follows.
  if (sqlite3_step(scan) == SQLITE_DONE) return std::nullopt;
  return last;
}

int Table::FieldIndex(std::string_view name) const {
  const auto& fields = Schema().fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (text::EqualsNoCase(fields[i], name)) return static_cast<int>(i);
  }
  return -1;
}

std::string Table::FieldAsText(int index) {
  RequireOpen("cannot read a field");
  Settle();
  if (index < 0 || index >= static_cast<int>(Schema().fields.size())) {
    Fail("cannot read a field: there is no field number " + std::to_string(index));
  }
  if (!current_) Fail("cannot read a field: there is no current record");
  return current_->values[index];
}

std::string Table::FieldAsText(std::string_view name) {
  const int index = FieldIndex(name);
  if (index < 0) {
    RequireOpen("cannot read a field");
    Fail("cannot read a field: there is no field \"" + std::string(name) + "\"");
  }
  return FieldAsText(index);
}

void Table::Append() {
  RequireOpen("cannot append a record");
  appending_.emplace(Schema().fields.size());
}

void Table::SetField(std::string_view name, std::string_view value) {
  RequireOpen("cannot set a field");
  if (!appending_) Fail("cannot set a field: no record is being appended");
  const int index = FieldIndex(name);
  if (index < 0) Fail("cannot set a field: there is no field \"" + std::string(name) + "\"");
  (*appending_)[index] = std::string(value);
}

void Table::Post() {
  RequireOpen("cannot post a record");
  if (!appending_) Fail("cannot post a record: no record is being appended");
  std::vector<std::string> values = std::move(*appending_);
  appending_.reset();
  InsertValues(values);
}

void Table::Cancel() {
  appending_.reset();
}

void Table::AppendRecord(const std::vector<std::string>& values) {
  RequireOpen("cannot append a record");
  const size_t fields = Schema().fields.size();
  if (values.size() > fields) {
    Fail("cannot append a record: " + std::to_string(values.size()) + " values for " +
         std::to_string(fields) + " fields");
  }
  std::vector<std::string> record(values);
  record.resize(fields);
  InsertValues(record);
}

bool Table::AppendRecordIfAbsent(std::vector<std::string> values) {
  RequireOpen("cannot append a record");
  const size_t fields = Schema().fields.size();
  if (values.size() > fields) {
    Fail("cannot append a record: " + std::to_string(values.size()) + " values for " +
         std::to_string(fields) + " fields");
  }
  values.resize(fields);
  return InsertValues(values, insertIfAbsent_);
}

void Table::PutRecord(std::vector<std::string> values, const std::vector<int>& keep) {
  RequireOpen("cannot write a record");
  const TableSchema& schema = Schema();
  const size_t fields = schema.fields.size();
  if (values.size() > fields) {
    Fail("cannot write a record: " + std::to_string(values.size()) + " values for " +
         std::to_string(fields) + " fields");
  }
  values.resize(fields);
  std::string params;
  std::string updates;
  for (size_t i = 0; i < fields; ++i) {
    params += i ? ", ?" : "?";
    const int index = static_cast<int>(i);
    if (index == schema.keyField || std::find(keep.begin(), keep.end(), index) != keep.end()) {
      continue;
    }
    const std::string name = Quoted(schema.fields[i]);
    if (!updates.empty()) updates += ", ";
    updates += name;
    updates += " = excluded.";
    updates += name;
  }
  const std::string table = Quoted(schema.table);
  std::string sql = "INSERT INTO " + table + " (" + FieldList(schema) + ") VALUES (" + params +
                    ") ON CONFLICT (" + KeyName(schema) + ") DO ";
  sql += updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
  sqlite3_stmt*& statement = puts_[sql];
  if (!statement) statement = Prepare(sql);
  InsertValues(values, statement);
}

void Table::InsertValues(const std::vector<std::string>& values) {
  InsertValues(values, insert_);
}

bool Table::InsertValues(const std::vector<std::string>& values, sqlite3_stmt* statement) {
  RequireWritable("cannot append a record");
#ifdef QUARVEL_FAULT_SEAM
  // As on a full disk: SQLite rolls the open transaction back with the append.
  if (FaultStrikes(FaultPoint::FailAppend, openPath_.filename().string())) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    FailWrite("cannot append a record", SQLITE_FULL);
  }
#endif
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(statement, static_cast<int>(i) + 1, values[i].data(),
                      static_cast<int>(values[i].size()), SQLITE_STATIC);
  }
  const int rc = sqlite3_step(statement);
  Reset(statement);
  if (rc != SQLITE_DONE) {
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
      const std::string& key = values[Schema().keyField];
      const std::filesystem::path file = Active() ? openPath_ : FilePath();
      throw KeyViolation(FileText(file) + ": cannot append a record: the key \"" + key +
                         "\" is already in the table");
    }
    FailWrite("cannot append a record", rc);
  }
  if (statement != insert_ && sqlite3_changes(db_) == 0) return false;  // the key was there
  if (inWork_ && onPassedThrough_) workAppended_.insert(values[Schema().keyField]);
  current_ = Record{values};
  eof_ = false;
  deletedKey_.reset();
  return true;
}

bool Table::FindKey(std::string_view key) {
  RequireOpen("cannot find a key");
  sqlite3_bind_text(find_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::optional<Record> found;
  if (!StepRow(find_, "cannot find a key", found)) return false;
  current_ = std::move(found);
  eof_ = false;
  deletedKey_.reset();
  return true;
}

void Table::Delete() {
  RequireWritable("cannot delete the record");
  Settle();
  if (!current_) Fail("cannot delete the record: there is no current record");
  std::string key = current_->values[Schema().keyField];
  sqlite3_bind_text(delete_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  // A record that another program deleted first is gone all the same.
  const int rc = sqlite3_step(delete_);
  Reset(delete_);
  if (rc != SQLITE_DONE) FailWrite("cannot delete the record", rc);
  if (inWork_ && workAppended_.erase(key) > 0) workPassedThrough_.push_back(key);
  // The cursor moves to the next record when it is next used, so that the
  // crawl's take-first-and-delete costs one seek per step, not two.
  current_.reset();
  deletedKey_ = std::move(key);
  eof_ = false;
}

void Table::Refresh() {
  RequireOpen("cannot refresh the table");
  Settle();
  if (!current_) {
    First();
    return;
  }
  std::string key = current_->values[Schema().keyField];
  sqlite3_bind_text(find_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  std::optional<Record> fresh;
  if (StepRow(find_, "cannot refresh the table", fresh)) {
    current_ = std::move(fresh);
    return;
  }
  // The current record was deleted elsewhere: go on at the one after it.
  current_.reset();
  deletedKey_ = std::move(key);
  Settle();
}

void Table::DeleteAll() {
  // An immediate transaction waits (with the busy retries) for any writer in
  // another process and then keeps writers out until the records are gone.
  // A delete trigger would make SQLite delete row by row (seconds for a
  // million addresses), so inside the transaction the trigger is dropped,
  // the table cleared at once, the count set to 0 and the trigger made anew.
  CommitWork();
  RequireWritable("cannot empty the table");
  Exec("BEGIN IMMEDIATE", "cannot empty the table");
  const TableSchema& schema = Schema();
  const std::string sql = "DROP TRIGGER IF EXISTS " + DeleteTriggerName(schema) + ";\n" +
                          "DELETE FROM " + Quoted(schema.table) + ";\n" + "UPDATE " +
                          Quoted(CountTable(schema)) + " SET n = 0;\n" + DeleteTriggerSql(schema);
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    FailSql("cannot empty the table", rc);
  }
  current_.reset();
  eof_ = true;
  deletedKey_.reset();
}

void Table::EmptyTable() {
  if (Active()) {
    if (lockExclusive_) {
      DeleteAll();
      return;
    }
    if (!UpgradeLock(lock_, busyRetry_)) Fail(std::string("cannot empty the table: ") + kHeld);
    lockExclusive_ = true;
    try {
      DeleteAll();
    } catch (...) {
      DowngradeLock(lock_);
      lockExclusive_ = false;
      throw;
    }
    DowngradeLock(lock_);
    lockExclusive_ = false;
    return;
  }
  const bool wasExclusive = exclusive_;
  exclusive_ = true;
  try {
    OpenForWriting();
    DeleteAll();
  } catch (...) {
    Close();
    exclusive_ = wasExclusive;
    throw;
  }
  Close();
  exclusive_ = wasExclusive;
}

void Table::SetOnRepairProgress(std::function<void(std::uint16_t)> handler) {
  onRepairProgress_ = std::move(handler);
}

RepairResult Table::RepairTable() {
  if (Active()) Fail("cannot repair: the table is open");
  if (!database_.Connected()) {
    Fail("cannot repair: the database \"" + database_.DatabaseName() + "\" is not connected");
  }
  const std::filesystem::path file = FilePath();
  FileLock* lock = AcquireLock(file, true, busyRetry_);
  try {
    RepairResult result = RepairTableFile(file, kind_, busyRetry_, onRepairProgress_);
    ReleaseLock(lock, true);
    // The repaired file may be written again.
    const std::lock_guard<std::mutex> guard(gDamagedMutex);
    gDamaged.erase(DamageKey(file));
    return result;
  } catch (...) {
    ReleaseLock(lock, true);
    throw;
  }
}

}  // namespace quarvel
