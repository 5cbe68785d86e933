#pragma once

// How a crawl session commits its table work. A page cycle's takes, lookups,
// appends and saves change pages of three table files; one commit per
// statement, or even per step, wrote the same pages to the write-ahead log
// again and again. So each step groups its work into one transaction per
// table (TableWork), and the session holds all three tables in one batch
// (TableBatch) that stays open at most its interval (100 ms), so a crash
// loses at most that much work, and the URLs it had taken return to the que
// with it. The batch holds the tables' write locks, so the session commits
// it before every request and begins the next one after it: writers in other
// programs wait only while a page is taken, analysed and saved, never while a
// server answers. Readers never wait.
//
// The responses table, when the session records, commits after the track
// table: a crash may lose the last batch's answers, never a page.
//
// The commit order is database, que, track throughout, so that a crash
// between two commits never loses a page: while the database commit is not
// through, the page's URL is still in the que (the take's delete is part of
// the same work as the save, see Crawler::PageCycle); after it, the page is
// saved, and crawling its URL again is refused by the database's key. The
// que comes before the track table because a link known in the track table
// is never queued again: it must not be there while it is missing from the
// que.

#include <chrono>
#include <initializer_list>
#include <vector>

#include "data/DataFiles.h"
#include "data/RecordStore.h"
#include "data/TableEngine.h"
#include "ports/Clock.h"

namespace quarvel {

// The opens of `tables` made while this lives gather their log writes
// (Table::SetGatherLogWrites) when `gather` is set; at its end the tables
// are set back, so that their later opens, by other operations, write as
// they did. The connections opened meanwhile keep gathering until closed.
class GatheredOpens {
 public:
  GatheredOpens(std::initializer_list<Table*> tables, bool gather);
  ~GatheredOpens();
  GatheredOpens(const GatheredOpens&) = delete;
  GatheredOpens& operator=(const GatheredOpens&) = delete;

 private:
  std::vector<Table*> tables_;
  std::vector<bool> before_;
};

// Commits the open work of `tables` in their order. When a commit fails, the
// work of the tables after it is rolled back (a link whose que record was
// lost must not stay marked as known in the track table) and the failure is
// thrown (EngineError).
void CommitInOrder(const std::vector<Table*>& tables);

// Groups a step's table operations into one transaction per table (see
// Table::BeginWork) and commits them when the step is over, in the order
// given (see CommitInOrder). A table already inside the session's batch is
// left to it. Work that is not committed (a step left by an exception) is
// rolled back: a step's changes land whole or not at all.
class TableWork {
 public:
  explicit TableWork(std::initializer_list<Table*> tables);
  // With a store (the tables on a server), the step is one piece of the
  // store's work instead, begun here unless the batch has it open already;
  // `tables` are then left alone. A null store is the tables' own work.
  TableWork(TableStore* store, std::initializer_list<Table*> tables);
  TableWork(const TableWork&) = delete;
  TableWork& operator=(const TableWork&) = delete;
  ~TableWork();

  // Commits now; throws EngineError when a commit failed.
  void Commit();

 private:
  void BeginTables(std::initializer_list<Table*> tables);

  std::vector<Table*> tables_;
  TableStore* store_ = nullptr;  // the store's work this step began
};

// The session's batch over the que, track and database tables of `data`.
class TableBatch {
 public:
  TableBatch(DataFiles& data, const Clock& clock);
  TableBatch(const TableBatch&) = delete;
  TableBatch& operator=(const TableBatch&) = delete;

  // How long the work may stay uncommitted; 0 or less opens no batch, so
  // every step commits its own work.
  void SetInterval(std::chrono::milliseconds interval) { interval_ = interval; }
  // The batch is the work of `store` instead of the files' (null: the files).
  void UseStore(TableStore* store) { store_ = store; }
  std::chrono::milliseconds Interval() const { return interval_; }

  // Opens the batch on all three tables and starts its interval; when a
  // table refuses, none is in the batch and every step commits on its own.
  void Begin();
  // Commits an open batch in the order database, que, track; with `again`,
  // opens the next one after a successful commit. Throws EngineError when a
  // commit failed (the work of that table and those after it is then gone,
  // and no batch is open).
  void Commit(bool again);
  // Drops the open batch's work (after a failure inside it).
  void Rollback() noexcept;
  bool IsOpen() const { return open_; }
  // True when the interval has passed since the last Begin.
  bool Due() const;

 private:
  DataFiles& data_;
  TableStore* store_ = nullptr;
  const Clock& clock_;
  std::chrono::milliseconds interval_{100};
  bool open_ = false;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace quarvel
