// The table as a cursor in key order: the record count, the moves (First,
// Next, FindKey, Refresh, the step left behind by Delete), the fields of the
// current record, and the runs of records read in one statement (Scan).

#include <sqlite3.h>

#include <memory>

#include "base/TextSearch.h"
#include "data/TableEngine.h"
#include "data/TableEngineInternal.h"

namespace quarvel {

using engine::KeyName;
using engine::Quoted;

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

}  // namespace quarvel
