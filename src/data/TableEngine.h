#pragma once

// The table engine: each table lives in a SQLite file of its own, holding one
// data table with a unique key on one text field (BINARY collation, so records
// come back in byte order of the key) and a one-row side table with the record
// count, kept by triggers so that counting never scans.
//
// A Table is a cursor in the order of its key: First, Next and FindKey move it,
// fields are read from the current record, and Delete removes that record. The
// key order makes every step of the crawl's hot path (take the first record,
// delete it, look an address up, append one) a single index seek.
//
// A table that is open in this or another process holds an advisory flock(2)
// lock on its file: shared while open, exclusive while it is emptied or open
// for exclusive use. So emptying fails with an EngineError instead of pulling
// records from under another instance of the program. A process inside a write
// transaction on the file (the sqlite3 shell, say) holds it too: emptying then
// fails once SQLite's busy retries run out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quarvel {

struct FileLock;
struct RepairResult;  // data/TableRepair.h

// A failed table operation. The message names the file and what failed.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An append refused because the table already holds its key. Callers that
// add addresses skip such a record silently; every other EngineError is a
// write that did not happen and is reported.
class KeyViolation : public EngineError {
 public:
  using EngineError::EngineError;
};

// The three kinds of table file.
enum class TableKind {
  Database,  // "Pages": Title, Description, Keywords, URL, LastModified, FileSize, Email
  Que,       // "Que": URL
  Track,     // "Track": TRACK
  // "Responses": URL, LinkedFrom, State, Status, FinalURL, ContentType, ETag,
  // LastModified, Bytes, Millis, RequestedAt, Outcome
  Responses,
};

struct TableSchema {
  std::string_view table;                // the data table's name
  std::vector<std::string_view> fields;  // in record order
  int keyField;                          // index into fields of the unique key
};
const TableSchema& SchemaOf(TableKind kind);

// Creates an empty table file of `kind` at `file`. An existing file is never
// touched: returns false and leaves it alone. Throws EngineError when the file
// cannot be made (a file it created half-way is removed again).
bool CreateTableFile(const std::filesystem::path& file, TableKind kind);

// The kind of the table that `file` holds, read without writing anything;
// nullopt for a file that is not one of the three tables (or cannot be read).
std::optional<TableKind> TableKindOfFile(const std::filesystem::path& file);

// How often and how far apart a busy lock is retried.
struct BusyRetry {
  int retries = 15;
  std::chrono::milliseconds interval{100};
};

// A table database: a folder and a name. Tables open only while their
// database is connected. Connecting checks nothing; a missing folder shows up
// as a missing file when a table opens.
class Database {
 public:
  void SetDirectory(const std::filesystem::path& directory) { directory_ = directory; }
  const std::filesystem::path& Directory() const { return directory_; }
  void SetDatabaseName(const std::string& name) { name_ = name; }
  const std::string& DatabaseName() const { return name_; }
  void Connect() { connected_ = true; }
  void Disconnect() { connected_ = false; }
  bool Connected() const { return connected_; }

 private:
  std::filesystem::path directory_;
  std::string name_;
  bool connected_ = false;
};

class LogCheckpointer;

class Table {
 public:
  Table(Database& database, TableKind kind);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  TableKind Kind() const { return kind_; }
  const TableSchema& Schema() const { return SchemaOf(kind_); }

  // Set while closed. The table file name is matched to an existing entry of
  // the database's folder without regard to case when the table opens.
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetTableName(const std::string& fileName);
  const std::string& TableName() const { return tableName_; }
  // The file the table opens: the database folder + the table name, matched
  // without regard to case.
  std::filesystem::path FilePath() const;

  // Exclusive use: while set, Open takes the file for this table alone and
  // fails while anyone else has it open. Settable while closed.
  void SetExclusive(bool exclusive);
  bool Exclusive() const { return exclusive_; }
  // Gathered log writes (LogWriteGathering.h): while set, Open makes the
  // connection write its write-ahead log in fewer, larger writes. Takes
  // effect at the next Open.
  void SetGatherLogWrites(bool gather) { gatherLog_ = gather; }
  bool GatherLogWrites() const { return gatherLog_; }

  // The retries of a busy lock, SQLite's and the file lock's (15 x 100 ms).
  void SetBusyRetry(BusyRetry retry) { busyRetry_ = retry; }
  const BusyRetry& GetBusyRetry() const { return busyRetry_; }

  // Opens an existing table file: never creates one. Fails when the database
  // is not connected, the file is missing, is not a table of this kind, or is
  // held exclusively by someone else. After Open the cursor is on the first
  // record. A read-only file opens and fails at its first write.
  void Open();
  // Open for an operation that writes (a session, an import, Add To Que, a
  // flush): fails with "... cannot be written: <why>" before anything starts
  // when the file or its folder is read-only for this process or the file
  // was found damaged in this run. Counting and exporting use Open.
  void OpenForWriting();
  void Close();  // never throws; closing a closed table does nothing
  bool Active() const { return db_ != nullptr; }

  std::int64_t RecordCount();

  // Cursor in key order. Next past the last record leaves the cursor on it
  // and sets Eof; on an empty table Eof is set at once, and on a closed
  // table Eof is true.
  void First();
  void Next();
  bool Eof();

  // Bulk reading in key order without the cursor: the records after
  // `afterKey` (from the first when it is empty), at most `limit` of them,
  // each handed to `visit` as the values of `fields` (positions, in that
  // order; every field when empty), all in one running statement (a seek per
  // record, as Next does, costs several times an export's own work). The
  // values are valid during the call only; `visit` must neither change the
  // table nor scan it again. Returns the key of the last record visited, or nullopt when the
  // end of the table was reached. One call is one read transaction, so a
  // caller that reads a large table in calls of a bounded size never holds a
  // snapshot for long; the cursor is left where it was.
  using ScanVisit = std::function<void(const std::vector<std::string_view>&)>;
  std::optional<std::string> Scan(const std::optional<std::string>& afterKey, std::int64_t limit,
                                  const ScanVisit& visit, const std::vector<int>& fields = {});

  // The current record's field as text, by position (0 = first) or name.
  // Throws when there is no current record or no such field.
  std::string FieldAsText(int index);
  std::string FieldAsText(std::string_view name);

  // Append a blank record, set fields by name, post it. After a post the
  // cursor is on the new record. Fields not set are stored empty.
  void Append();
  void SetField(std::string_view name, std::string_view value);
  void Post();
  void Cancel();  // drops an appended record that was not posted

  // Appends one record from values given in field order; the fields after
  // the last given value stay empty.
  void AppendRecord(const std::vector<std::string>& values);
  // AppendRecord in one statement when the key is not in the table yet (true,
  // the cursor on the new record); when it is, nothing changes and the
  // result is false. Every other failure throws as AppendRecord does.
  bool AppendRecordIfAbsent(std::vector<std::string> values);

  // Writes one record from values given in field order, in one statement:
  // appended when the key is not in the table yet, else the stored record's
  // fields are replaced, except those whose positions `keep` names (the key
  // always stays). Fails as AppendRecord does. The cursor is left on the
  // values as given (a kept field shows its stored value after Refresh).
  void PutRecord(std::vector<std::string> values, const std::vector<int>& keep = {});

  // Exact match of `key` on the key field; on a hit the cursor moves to it,
  // otherwise it stays where it was.
  bool FindKey(std::string_view key);

  // Deletes the current record; the cursor moves to the record after it.
  void Delete();
  // Re-reads the current record from the file (others may have changed it).
  void Refresh();

  // Groups the operations that follow into one transaction of the file until
  // CommitWork: one lock and one commit instead of one per statement, which
  // is what makes a page cycle's many lookups and appends cheap. Writers in
  // other programs wait meanwhile (with their busy retries), so a caller
  // keeps the work short and shows no dialog inside it. A statement refused
  // for its key fails alone and the work goes on; a full disk or an I/O error
  // rolls the whole work back, which CommitWork then reports (so does a
  // failed write that a caller swallowed: the work is rolled back whole, and
  // further writes of it are refused until then). A table error that says the
  // file is damaged (SQLITE_CORRUPT, SQLITE_NOTADB) marks the file: it is not
  // written again in this run. Close commits
  // open work. True when this call began the work, false when work was
  // already open (it then goes on as one).
  bool BeginWork();
  // Commits the work begun; throws EngineError when the commit fails or the
  // work was rolled back (its changes are then gone). Does nothing without
  // open work.
  void CommitWork();
  // Drops the work begun. Does nothing without open work.
  void RollbackWork() noexcept;
  bool InWork() const { return inWork_; }
  // A key that open work appended and then deleted again (a link queued and
  // taken within one batch of the crawl) leaves no trace in the file once
  // the work commits. While `keep` is set, such keys are handed to it just
  // before the commit; it must not throw. The track mark lists them (see
  // data/TrackMark.h). Unset by an empty function.
  using KeysHandler = std::function<void(const std::vector<std::string>&)>;
  void SetOnCommitPassedThrough(KeysHandler keep) { onPassedThrough_ = std::move(keep); }
  // Called right after work has committed; must not throw.
  void SetOnCommitted(std::function<void()> done) { onCommitted_ = std::move(done); }
  // Outside work: copies the write-ahead log into the table file and cuts
  // the log to nothing. A long import calls it between its batches once the
  // log has outgrown its share (LogOutgrown), so the log stays a small part
  // of the file instead of growing towards the automatic checkpoint's 32 MB. Without waiting: while
  // another connection reads or writes the file, the log stays as it is for now.
  void CheckpointLog() noexcept;
  // Bounds the page cache of the open table's connection to about `kib`
  // KiB (SQLite's default is 2 MiB per connection): for a table a session
  // only appends to, whose pages it seldom reads again.
  void LimitCache(int kib) noexcept;
  // While set, the log's automatic checkpoint runs on `checkpointer`'s
  // thread instead of inside the commit that passes its threshold; null
  // gives it back to the commit. Kept across Close and Open; the caller
  // unsets it before `checkpointer` ends.
  void SetLogCheckpointer(LogCheckpointer* checkpointer);
  // True when the open table's write-ahead log has grown past a quarter of
  // its file and past 1 MiB. A long import ends its batch then: one batch of
  // addresses in random order touches nearly every page of the key's index,
  // and the log holds each of those pages until the commit.
  bool LogOutgrown() const noexcept;

  // Removes every record. On an open table all records go at once; on a
  // closed one the file is opened for exclusive use, emptied and closed.
  // Fails while another program holds the file.
  void EmptyTable();

  // Repairs a closed table file in place, reporting progress 0..100 (see
  // data/TableRepair.h). Takes the file for exclusive use first: a file that
  // another program holds fails before anything is touched. A sound file is
  // left as it was; a damaged one is rebuilt from every record that can be
  // read, and the damaged file is kept beside it.
  void SetOnRepairProgress(std::function<void(std::uint16_t)> handler);
  RepairResult RepairTable();

 private:
  struct Record {
    std::vector<std::string> values;
  };

  [[noreturn]] void Fail(const std::string& what) const;
  [[noreturn]] void FailSql(const std::string& what, int rc) const;
  void RequireOpen(const char* operation) const;
  // RequireOpen, and refuses a write into a file found damaged in this run
  // or into work whose earlier write failed.
  void RequireWritable(const char* operation);
  // FailSql for a failed write: inside work, records the failure for
  // CommitWork.
  [[noreturn]] void FailWrite(const std::string& what, int rc);
  void Recount();
  sqlite3_stmt* Prepare(const std::string& sql);
  void Reset(sqlite3_stmt* statement);
  bool StepRow(sqlite3_stmt* statement, const char* what, std::optional<Record>& out);
  void StepDone(sqlite3_stmt* statement, const char* what);
  void Exec(const char* sql, const char* what);
  void Settle();  // moves a cursor left behind by Delete to the next record
  void InsertValues(const std::vector<std::string>& values);
  // With `statement` (insert_ or insertIfAbsent_); false when the latter
  // found the key already there.
  bool InsertValues(const std::vector<std::string>& values, sqlite3_stmt* statement);
  int FieldIndex(std::string_view name) const;
  void CheckSchema();
  void DeleteAll();
  void FinalizeStatements();

  Database& database_;
  TableKind kind_;
  std::string databaseName_;
  std::string tableName_;
  bool exclusive_ = false;
  bool gatherLog_ = false;
  BusyRetry busyRetry_;
  std::function<void(std::uint16_t)> onRepairProgress_;

  std::filesystem::path openPath_;  // the file while open
  sqlite3* db_ = nullptr;
  LogCheckpointer* checkpointer_ = nullptr;
  void ApplyLogCheckpointer();
  FileLock* lock_ = nullptr;
  bool lockExclusive_ = false;
  bool inWork_ = false;
  std::optional<std::string> workFailure_;  // a failed write of the open work
  KeysHandler onPassedThrough_;
  std::function<void()> onCommitted_;
  // While onPassedThrough_ is set: the keys the open work appended, and
  // those of them it deleted again.
  std::set<std::string> workAppended_;
  std::vector<std::string> workPassedThrough_;
  sqlite3_stmt* first_ = nullptr;
  sqlite3_stmt* next_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insertIfAbsent_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  // PutRecord's statements, by their SQL text.
  std::map<std::string, sqlite3_stmt*> puts_;
  // Scan's statements, by their SQL text.
  std::map<std::string, sqlite3_stmt*> scans_;

  std::optional<Record> current_;
  bool eof_ = true;
  std::optional<std::string> deletedKey_;  // set by Delete until Settle
  std::optional<std::vector<std::string>> appending_;
};

}  // namespace quarvel
