#include "data/TableRepair.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "data/InteriorPages.h"
#include "data/TableRepairInternal.h"

namespace quarvel {

namespace repair {

std::string Quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

}  // namespace repair

namespace {

using repair::Quoted;
using repair::Statement;

std::string FileText(const std::filesystem::path& file) {
  return "Table file \"" + file.string() + "\"";
}

[[noreturn]] void FailRepair(const std::filesystem::path& file, const std::string& why) {
  throw EngineError(FileText(file) + ": cannot repair: " + why);
}

int WaitWhileBusy(void* retry, int count) {
  const auto* r = static_cast<const BusyRetry*>(retry);
  if (count >= r->retries) return 0;
  std::this_thread::sleep_for(r->interval);
  return 1;
}

// A connection closed on every path out.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Close(); }
  void Close() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

// Reports progress: never backwards, and each call also lets the caller's
// window run its messages.
class Progress {
 public:
  explicit Progress(const RepairProgressHandler& handler) : handler_(handler) {}
  void To(std::uint16_t value) {
    value_ = std::max(value_, std::min<std::uint16_t>(value, 100));
    if (handler_) handler_(value_);
  }
  void Again() { To(value_); }

 private:
  const RepairProgressHandler& handler_;
  std::uint16_t value_ = 0;
};

int OnSqliteProgress(void* progress) {
  static_cast<Progress*>(progress)->Again();
  return 0;
}

std::optional<std::int64_t> KeptCount(sqlite3* db, const TableSchema& schema) {
  Statement st;
  const std::string sql = "SELECT n FROM " + Quoted(std::string(schema.table) + "Count");
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.st, nullptr) != SQLITE_OK) return std::nullopt;
  if (sqlite3_step(st.st) != SQLITE_ROW || sqlite3_column_type(st.st, 0) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return sqlite3_column_int64(st.st, 0);
}

// SQLite's integrity check: "ok" as its one row means sound. A check that
// cannot run at all (the file is no database, its schema page is damaged)
// counts as damage.
bool PassesIntegrityCheck(sqlite3* db) {
  Statement st;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st.st, nullptr) != SQLITE_OK) {
    return false;
  }
  bool ok = false;
  int rows = 0;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.st, 0));
    ok = ++rows == 1 && text != nullptr && std::strcmp(text, "ok") == 0;
  }
  return rc == SQLITE_DONE && ok;
}

std::int64_t RowCount(sqlite3* db, const TableSchema& schema) {
  Statement st;
  const std::string sql = "SELECT count(*) FROM " + Quoted(schema.table);
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.st, nullptr) != SQLITE_OK) return 0;
  return sqlite3_step(st.st) == SQLITE_ROW ? sqlite3_column_int64(st.st, 0) : 0;
}

// The root page of the table's b-tree, from the schema; 0 when unreadable.
std::int64_t RootPage(sqlite3* db, const TableSchema& schema) {
  Statement st;
  if (sqlite3_prepare_v2(db,
                         "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?1",
                         -1, &st.st, nullptr) != SQLITE_OK) {
    return 0;
  }
  sqlite3_bind_text(st.st, 1, schema.table.data(), static_cast<int>(schema.table.size()),
                    SQLITE_STATIC);
  return sqlite3_step(st.st) == SQLITE_ROW ? sqlite3_column_int64(st.st, 0) : 0;
}

// Copies the records of the table's interior pages that SQLite's cursors
// could not reach (see InteriorPages.h): only for a table of text keys, whose
// interior pages hold records, and only when the file's bytes are its
// committed state (no log with frames beside it). A record the copy already
// holds is dropped by it.
void CopyInteriorRecords(sqlite3* db, const std::filesystem::path& file, const TableSchema& schema,
                         const std::function<void()>& pump,
                         const std::function<void(sqlite3_stmt*)>& add) {
  if (schema.fields.size() != 1) return;
  std::error_code ec;
  const std::uintmax_t logSize = std::filesystem::file_size(file.string() + "-wal", ec);
  if (!ec && logSize > 0) return;
  const std::vector<std::string> keys = InteriorPageKeys(file, RootPage(db, schema), pump);
  // A row of the shape the salvage hands on: the key, then the one field.
  Statement row;
  if (sqlite3_prepare_v2(db, "SELECT ?1, ?1", -1, &row.st, nullptr) != SQLITE_OK) return;
  for (const std::string& key : keys) {
    sqlite3_reset(row.st);
    sqlite3_bind_text(row.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(row.st) == SQLITE_ROW) add(row.st);
  }
}

void RemoveWithSidecars(const std::filesystem::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ec);
  }
}

bool Exists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
}

// Where the damaged file is kept: NAME.damaged, or the first of
// NAME.damaged.1, NAME.damaged.2, ... that is free with its sidecars, so an
// earlier repair's damaged file is never overwritten.
std::filesystem::path DamagedName(const std::filesystem::path& file) {
  for (int n = 0;; ++n) {
    std::string name = file.string() + ".damaged";
    if (n > 0) name += "." + std::to_string(n);
    if (!Exists(name) && !Exists(name + "-wal") && !Exists(name + "-shm") &&
        !Exists(name + "-journal")) {
      return name;
    }
  }
}

void SyncPath(const std::filesystem::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) FailRepair(path, std::string("cannot sync: ") + std::strerror(errno));
  const bool synced = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!synced) FailRepair(path, std::string("cannot sync: ") + std::strerror(e));
}

// The new file: the table's schema (CreateTableFile: key, BINARY collation,
// the count table and its triggers, WAL kept in the file) with the records
// read. It is filled in one transaction without a journal (until it takes
// the damaged file's place it is only a scratch file, removed on failure) and
// then switched back to WAL.
class NewTable {
 public:
  NewTable(std::filesystem::path file, TableKind kind) : file_(std::move(file)) {
    RemoveWithSidecars(file_);  // a scratch file of a repair that was cut short
    CreateTableFile(file_, kind);
    created_ = true;
    const TableSchema& schema = SchemaOf(kind);
    if (sqlite3_open_v2(file_.c_str(), &conn_.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Fail("cannot open the new file");
    }
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("BEGIN");
    std::string fields, params;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      fields += (i ? ", " : "") + Quoted(schema.fields[i]);
      params += i ? ", ?" : "?";
    }
    const std::string sql = "INSERT OR IGNORE INTO " + Quoted(schema.table) + " (" + fields +
                            ") VALUES (" + params + ")";
    if (sqlite3_prepare_v2(conn_.db, sql.c_str(), -1, &insert_.st, nullptr) != SQLITE_OK) {
      Fail("cannot write the new file");
    }
    fields_ = static_cast<int>(schema.fields.size());
  }
  NewTable(const NewTable&) = delete;
  NewTable& operator=(const NewTable&) = delete;
  ~NewTable() {
    sqlite3_finalize(insert_.st);
    insert_.st = nullptr;
    conn_.Close();
    if (created_ && !kept_) RemoveWithSidecars(file_);
  }

  // Copies one record: column 0 of `row` is its key, the fields follow. A
  // second record with a key already copied is dropped.
  void Add(sqlite3_stmt* row) {
    for (int i = 0; i < fields_; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i + 1));
      const int bytes = sqlite3_column_bytes(row, i + 1);
      sqlite3_bind_text(insert_.st, i + 1, text ? text : "", text ? bytes : 0, SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(insert_.st);
    sqlite3_reset(insert_.st);
    if (rc != SQLITE_DONE) Fail("cannot write the new file");
  }

  // Commits, switches to WAL, closes and syncs the file; the records it holds.
  std::int64_t Finish(const TableSchema& schema) {
    sqlite3_finalize(insert_.st);
    insert_.st = nullptr;
    Exec("COMMIT");
    Exec("PRAGMA journal_mode=WAL");
    const std::int64_t count = KeptCount(conn_.db, schema).value_or(-1);
    if (count != RowCount(conn_.db, schema)) Fail("the new file's record count is wrong");
    if (sqlite3_close(conn_.db) != SQLITE_OK) Fail("cannot close the new file");
    conn_.db = nullptr;
    SyncPath(file_, false);
    return count;
  }

  const std::filesystem::path& File() const { return file_; }
  void Keep() { kept_ = true; }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    std::string why = what;
    if (conn_.db) why += std::string(": ") + sqlite3_errmsg(conn_.db);
    FailRepair(file_, why);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(conn_.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(std::string("cannot write the new file (") + sql + ")");
    }
  }

  std::filesystem::path file_;
  Connection conn_;
  Statement insert_;
  int fields_ = 0;
  bool created_ = false;
  bool kept_ = false;
};

// Puts the repaired file in place of the damaged one. At every moment the
// table's name holds a whole file, and no write-ahead log of the damaged file
// stays beside the new one (SQLite would replay it into the new file):
//   1. the damaged file gets its second name (a hard link, NAME.damaged);
//   2. its write-ahead log and shared-memory index follow it
//      (NAME.damaged-wal, NAME.damaged-shm), so the kept copy opens with the
//      records that were still in its log;
//   3. the new file is renamed over NAME, and the folder is synced.
void SwapIn(const std::filesystem::path& file, const std::filesystem::path& repaired,
            const std::filesystem::path& damaged) {
  if (::link(file.c_str(), damaged.c_str()) != 0) {
    // A file system without hard links: rename instead (a moment without
    // NAME, never a moment with half a file).
    if (::rename(file.c_str(), damaged.c_str()) != 0) {
      FailRepair(file, "cannot keep the damaged file as " + damaged.string() + ": " +
                           std::strerror(errno));
    }
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string from = file.string() + suffix;
    if (!Exists(from)) continue;
    if (::rename(from.c_str(), (damaged.string() + suffix).c_str()) != 0) {
      FailRepair(file, "cannot move " + from + ": " + std::strerror(errno));
    }
  }
  if (::rename(repaired.c_str(), file.c_str()) != 0) {
    FailRepair(file, "cannot put the repaired file in place: " + std::string(std::strerror(errno)));
  }
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  SyncPath(folder, true);
}

}  // namespace

std::string RepairResult::Summary() const {
  const std::string name = file.filename().string();
  if (sound) return name + ": sound, " + std::to_string(recovered) + " records, left as it was";
  std::string line = name + ": " + std::to_string(recovered);
  line += kept ? " of " + std::to_string(*kept) + " records recovered"
               : " records recovered (the record count kept in the file was unreadable)";
  return line + "; the damaged file is kept as " + damagedCopy.filename().string();
}

RepairResult RepairTableFile(const std::filesystem::path& named, TableKind kind,
                             const BusyRetry& retry, const RepairProgressHandler& progress) {
  const TableSchema& schema = SchemaOf(kind);
  // A table file reached through a symbolic link is repaired where it is,
  // so the link keeps leading to the table (and the damaged copy lies
  // beside the file itself).
  std::error_code linkError;
  std::filesystem::path file = named;
  if (std::filesystem::is_symlink(named, linkError)) {
    const std::filesystem::path target = std::filesystem::canonical(named, linkError);
    if (!linkError) file = target;
  }
  Progress report(progress);
  report.To(0);
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (::access(folder.c_str(), W_OK) != 0) {
    FailRepair(file, "its folder " + folder.string() + " is read-only");
  }

  // The damaged file is read through a connection that writes nothing
  // (query_only) while it reads: the committed records still in the
  // write-ahead log are read through it and copied, and the log is folded
  // into the damaged file when the reading is done. A hot rollback journal is rolled back by SQLite
  // on the first read, as on any open: that is the file's last committed state.
  const bool hadLog = Exists(file.string() + "-wal");
  const bool hadIndex = Exists(file.string() + "-shm");
  Connection reader;
  if (sqlite3_open_v2(file.c_str(), &reader.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    FailRepair(file, reader.db ? sqlite3_errmsg(reader.db) : "cannot open");
  }
  sqlite3_extended_result_codes(reader.db, 1);
  sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_handler(reader.db, WaitWhileBusy, const_cast<BusyRetry*>(&retry));
  // A writer that bypasses the engine's lock (the sqlite3 shell inside a
  // transaction) would write into the file while it is copied and swapped:
  // wait for it like any busy lock, then give up before anything is touched.
  const int probe = sqlite3_exec(reader.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if ((probe & 0xff) == SQLITE_BUSY || (probe & 0xff) == SQLITE_LOCKED) {
    FailRepair(file, "the file is in use by another program");
  }
  if (!sqlite3_get_autocommit(reader.db)) {
    sqlite3_exec(reader.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // writable_schema lets SQLite read a file shorter than its header says
  // (cut off by a crash or a full disk) instead of refusing it whole;
  // query_only keeps every write out all the same.
  sqlite3_exec(reader.db, "PRAGMA writable_schema=1", nullptr, nullptr, nullptr);
  sqlite3_exec(reader.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  sqlite3_progress_handler(reader.db, 200000, OnSqliteProgress, &report);

  RepairResult result;
  result.file = named;
  result.kept = KeptCount(reader.db, schema);

  // A sound file is left alone: rebuilding it would gain nothing and only
  // cost the time of a copy. (A drifted record count is set right by the
  // engine when the table next opens.) A sound database of another kind is
  // not ours to rebuild.
  if (PassesIntegrityCheck(reader.db)) {
    const std::optional<TableKind> found = TableKindOfFile(file);
    if (found != kind) {
      FailRepair(file, "it is not a " + std::string(schema.table) + " table file");
    }
    result.sound = true;
    result.recovered = RowCount(reader.db, schema);
    // Closed as the engine closes a table: the log is checkpointed and
    // removed.
    sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    reader.Close();
    report.To(100);
    return result;
  }
  report.To(5);

  // Records still in the write-ahead log are folded into the file first (a
  // checkpoint copies whole pages and walks no b-tree), so that the file's
  // own bytes are its committed state when its interior pages are read
  // below; the records read are the same either way.
  if (hadLog) {
    sqlite3_exec(reader.db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(reader.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_exec(reader.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  }

  NewTable repaired(file.string() + ".repairing", kind);
  std::int64_t copied = 0;
  const std::int64_t expected = result.kept.value_or(0);
  const auto add = [&](sqlite3_stmt* row) {
    repaired.Add(row);
    if (++copied % 1024 == 0) {
      if (expected > 0) {
        report.To(
            static_cast<std::uint16_t>(5 + std::min<std::int64_t>(89, 89 * copied / expected)));
      } else {
        report.Again();
      }
    }
  };
  {
    // The salvage's statements end with it, so that the reader really closes
    // below (a connection with live statements only closes when they end).
    if (repair::SalvageRecords(reader.db, schema, add)) {
      CopyInteriorRecords(
          reader.db, file, schema, [&] { report.Again(); }, add);
    }
  }
  sqlite3_progress_handler(reader.db, 0, nullptr, nullptr);
  // The committed records of the log are copied; now the log is folded into
  // the damaged file itself (a checkpoint copies whole pages from the log
  // and walks no b-tree) and removed with its index when the reader closes,
  // so the kept copy is one file that holds what was committed, not a file
  // with a NAME.damaged-wal and -shm beside it. This also leaves no moment in
  // the swap below where NAME is the damaged file without its log. Should
  // the checkpoint fail, the log and its index stay and go with the kept
  // copy.
  sqlite3_exec(reader.db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
  sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  reader.Close();
  // The reading made an empty log and its index where there were none; they
  // hold nothing and would only block the names of a later kept copy.
  std::error_code ignored;
  if (!hadLog) std::filesystem::remove(file.string() + "-wal", ignored);
  if (!hadIndex) std::filesystem::remove(file.string() + "-shm", ignored);
  report.To(95);

  result.recovered = repaired.Finish(schema);
  // The repaired file keeps the damaged one's permissions.
  struct stat original {};
  if (::stat(file.c_str(), &original) == 0) {
    ::chmod(repaired.File().c_str(), original.st_mode & 07777);
  }
  result.damagedCopy = DamagedName(file);
  SwapIn(file, repaired.File(), result.damagedCopy);
  repaired.Keep();
  report.To(100);
  return result;
}

}  // namespace quarvel
