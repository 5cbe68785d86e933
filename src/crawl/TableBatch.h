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
// server answers. Readers never wait. The commit order is que, track,
// database throughout.

#include <chrono>
#include <initializer_list>
#include <vector>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "ports/Clock.h"

namespace quarvel {

// Commits the open work of `tables` in their order. When a commit fails, the
// work of the tables after it is rolled back: a link whose que record was
// lost must not stay marked as known in the track table. False then.
bool CommitInOrder(const std::vector<Table*>& tables);

// Groups a step's table operations into one transaction per table (see
// Table::BeginWork) and commits them when the step is over, in the order
// given (see CommitInOrder). A table already inside the session's batch is
// left to it. When a commit fails, the step's appends are lost, as a failed
// append's would be.
class TableWork {
 public:
  explicit TableWork(std::initializer_list<Table*> tables);
  TableWork(const TableWork&) = delete;
  TableWork& operator=(const TableWork&) = delete;
  ~TableWork() { Commit(); }

  // Commits now; false when a commit failed.
  bool Commit();

 private:
  std::vector<Table*> tables_;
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
  std::chrono::milliseconds Interval() const { return interval_; }

  // Opens the batch on all three tables and starts its interval; when a
  // table refuses, none is in the batch and every step commits on its own.
  void Begin();
  // Commits an open batch in the order que, track, database; with `again`,
  // opens the next one after a successful commit. True when there was
  // nothing to commit or the commit succeeded; false when it failed (the
  // batch's work is then gone, and no batch is open).
  bool Commit(bool again);
  bool IsOpen() const { return open_; }
  // True when the interval has passed since the last Begin.
  bool Due() const;

 private:
  DataFiles& data_;
  const Clock& clock_;
  std::chrono::milliseconds interval_{100};
  bool open_ = false;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace quarvel
