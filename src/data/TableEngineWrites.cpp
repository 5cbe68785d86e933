// The writes of a table: grouped work (one transaction for many writes) and
// its commit, the write-ahead log's checkpoints, appends and puts of records,
// deletes, and emptying the table.

#include <sqlite3.h>

#include <algorithm>

#include "data/FaultSeam.h"
#include "data/LogCheckpointer.h"
#include "data/TableEngine.h"
#include "data/TableEngineInternal.h"

namespace quarvel {

using engine::BusyHandler;
using engine::CountTable;
using engine::DeleteTriggerName;
using engine::DeleteTriggerSql;
using engine::DowngradeLock;
using engine::FieldList;
using engine::FileText;
using engine::KeyName;
using engine::kHeld;
using engine::Quoted;
using engine::UpgradeLock;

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

}  // namespace quarvel
