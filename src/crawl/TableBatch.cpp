#include "crawl/TableBatch.h"

namespace quarvel {

bool CommitInOrder(const std::vector<Table*>& tables) {
  bool ok = true;
  for (Table* table : tables) {
    if (!ok) {
      table->RollbackWork();
      continue;
    }
    try {
      table->CommitWork();
    } catch (const EngineError&) {
      ok = false;
    }
  }
  return ok;
}

TableWork::TableWork(std::initializer_list<Table*> tables) {
  for (Table* table : tables) {
    try {
      if (table->BeginWork()) tables_.push_back(table);
    } catch (const EngineError&) {
      // Without the transaction each statement commits on its own.
    }
  }
}

bool TableWork::Commit() {
  const bool ok = CommitInOrder(tables_);
  tables_.clear();
  return ok;
}

TableBatch::TableBatch(DataFiles& data, const Clock& clock) : data_(data), clock_(clock) {}

void TableBatch::Begin() {
  open_ = false;
  start_ = clock_.Monotonic();
  if (interval_.count() <= 0) return;
  try {
    // Que, track, database: the order the batch commits in.
    data_.Que().BeginWork();
    data_.Track().BeginWork();
    data_.Pages().BeginWork();
    open_ = true;
  } catch (const EngineError&) {
    // Without the batch every step commits its own work.
    data_.Que().RollbackWork();
    data_.Track().RollbackWork();
    data_.Pages().RollbackWork();
  }
}

bool TableBatch::Commit(bool again) {
  if (!open_) return true;
  open_ = false;
  if (!CommitInOrder({&data_.Que(), &data_.Track(), &data_.Pages()})) return false;
  if (again) Begin();
  return true;
}

bool TableBatch::Due() const {
  return clock_.Monotonic() - start_ >= interval_;
}

}  // namespace quarvel
