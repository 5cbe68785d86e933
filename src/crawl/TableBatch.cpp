#include "crawl/TableBatch.h"

#include <cstddef>
#include <utility>

namespace quarvel {

GatheredOpens::GatheredOpens(std::initializer_list<Table*> tables, bool gather) : tables_(tables) {
  for (Table* table : tables_) {
    before_.push_back(table->GatherLogWrites());
    if (gather) table->SetGatherLogWrites(true);
  }
}

GatheredOpens::~GatheredOpens() {
  for (std::size_t i = 0; i < tables_.size(); ++i) tables_[i]->SetGatherLogWrites(before_[i]);
}

void CommitInOrder(const std::vector<Table*>& tables) {
  for (size_t i = 0; i < tables.size(); ++i) {
    try {
      tables[i]->CommitWork();
    } catch (const EngineError&) {
      // With three tables and a failure at i = 1, table 0 stays committed and only table 2 is
      // rolled back here.
      for (size_t j = i + 1; j < tables.size(); ++j) tables[j]->RollbackWork();
      throw;
    }
  }
}

TableWork::TableWork(std::initializer_list<Table*> tables) {
  BeginTables(tables);
}

void TableWork::BeginTables(std::initializer_list<Table*> tables) {
  for (Table* table : tables) {
    try {
      if (table->BeginWork()) tables_.push_back(table);
    } catch (const EngineError&) {
      // Without the transaction each statement commits on its own.
    }
  }
}

TableWork::TableWork(TableStore* store, std::initializer_list<Table*> tables) {
  if (store == nullptr) {
    BeginTables(tables);
    return;
  }
  // A store without its work open (no batch) begins it for this step.
  if (store->InWork()) return;
  store->BeginWork();
  store_ = store;
}

TableWork::~TableWork() {
  if (store_) store_->RollbackWork();
  for (Table* table : tables_) table->RollbackWork();
}

void TableWork::Commit() {
  if (TableStore* store = std::exchange(store_, nullptr)) store->CommitWork();
  const std::vector<Table*> tables = std::move(tables_);
  tables_.clear();
  CommitInOrder(tables);
}

TableBatch::TableBatch(DataFiles& data, const Clock& clock) : data_(data), clock_(clock) {}

void TableBatch::Begin() {
  open_ = false;
  start_ = clock_.Monotonic();
  if (interval_.count() <= 0) return;
  if (store_) {
    // A store that refuses to begin has lost its server: that ends the
    // session at its next step, with the server's words.
    store_->BeginWork();
    open_ = true;
    return;
  }
  try {
    // Database, que, track: the order the batch commits in.
    data_.Pages().BeginWork();
    data_.Que().BeginWork();
    data_.Track().BeginWork();
    // The responses table, when the session records, commits last: what a
    // request got is worth less than the page and its links.
    if (data_.Responses().Active()) data_.Responses().BeginWork();
    open_ = true;
  } catch (const EngineError&) {
    // Without the batch every step commits its own work.
    Rollback();
  }
}

void TableBatch::Commit(bool again) {
  if (!open_) return;
  open_ = false;
  if (store_) {
    store_->CommitWork();
    if (again) Begin();
    return;
  }
  std::vector<Table*> tables = {&data_.Pages(), &data_.Que(), &data_.Track()};
  if (data_.Responses().InWork()) tables.push_back(&data_.Responses());
  CommitInOrder(tables);
  if (again) Begin();
}

void TableBatch::Rollback() noexcept {
  open_ = false;
  if (store_) store_->RollbackWork();
  data_.Pages().RollbackWork();
  data_.Que().RollbackWork();
  data_.Track().RollbackWork();
  data_.Responses().RollbackWork();
}

bool TableBatch::Due() const {
  // With the 100 ms interval and a start at 250 ms, this turns true at 350 ms.
  return clock_.Monotonic() - start_ >= interval_;
}

}  // namespace quarvel
