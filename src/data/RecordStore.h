#pragma once

// One view of the program's tables, whichever store holds them: the SQLite
// files of a folder (FileTables.h) or the tables of a PostgreSQL server
// (ServerTables.h). A RecordTable is one table of a store, reached by its
// key: the operations are the ones the crawl and the data commands do on a
// table (count, the first record or take it, find, append when absent,
// delete, read in key order in bounded runs, empty). Records are their
// fields' values in the order of the table's schema; every value is bytes,
// kept exactly, and every store hands records back in byte order of the key.
//
// A TableStore groups its tables' writes into one piece of work: BeginWork,
// then CommitWork, which fails with EngineError when the work did not reach
// the store whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/TableEngine.h"

namespace quarvel {

// The fourth table, the record of every request: the same fields in the
// same order as the responses table file of a folder.
const TableSchema& ResponsesSchema();

// The tables a store can hold, by the data table's name: Pages, Que, Track,
// Responses.
const std::vector<const TableSchema*>& StoreSchemas();
// nullptr for a name that is none of them.
const TableSchema* StoreSchemaNamed(std::string_view table);

using Record = std::vector<std::string>;

class RecordTable {
 public:
  virtual ~RecordTable() = default;

  virtual const TableSchema& Schema() const = 0;
  virtual std::int64_t Count() = 0;
  // The record with the lowest key, left in the table; nullopt when empty.
  virtual std::optional<Record> First() = 0;
  // The record with the lowest key, removed from the table in the same step.
  virtual std::optional<Record> Take() = 0;
  virtual std::optional<Record> Find(std::string_view key) = 0;
  // Adds `values` (field order; missing trailing fields are empty) when the
  // key is not in the table yet; false, and nothing changed, when it is.
  virtual bool AppendIfAbsent(const Record& values) = 0;
  // AppendIfAbsent of each record in turn; returns how many were added. A
  // store may do it in fewer round trips.
  virtual std::int64_t AppendAllIfAbsent(const std::vector<Record>& records) {
    std::int64_t added = 0;
    for (const Record& record : records) added += AppendIfAbsent(record) ? 1 : 0;
    return added;
  }
  // Writes `values` (field order; missing trailing fields are empty) under
  // their key: added when the key is new, else the record takes these
  // values except in the fields at the positions `keep`, which stay as
  // they were. One statement, inside the open work when there is some.
  virtual void Put(const Record& values, const std::vector<int>& keep) = 0;
  // AppendIfAbsent of each record in turn; whether each was added, in the
  // records' order (of records with one key, only the first can be). A
  // store may do it in fewer round trips.
  virtual std::vector<bool> AppendEachIfAbsent(const std::vector<Record>& records) {
    std::vector<bool> added;
    added.reserve(records.size());
    for (const Record& record : records) added.push_back(AppendIfAbsent(record));
    return added;
  }
  // False when the key was not there.
  virtual bool Delete(std::string_view key) = 0;
  // The records after `afterKey` (from the first when nullopt), at most
  // `limit`, in key order, each handed to `visit` as the values of
  // `fields` (positions, in that order; every field when empty), valid
  // during the call only. Returns the last key visited, nullopt at the end.
  using ScanVisit = std::function<void(const std::vector<std::string_view>&)>;
  virtual std::optional<std::string> Scan(const std::optional<std::string>& afterKey,
                                          std::int64_t limit, const ScanVisit& visit,
                                          const std::vector<int>& fields) = 0;
  std::optional<std::string> Scan(const std::optional<std::string>& afterKey, std::int64_t limit,
                                  const ScanVisit& visit) {
    return Scan(afterKey, limit, visit, {});
  }
  // Removes every record.
  virtual void Empty() = 0;
};

// What a bounded, selective read of a table did (see ScanSelected).
struct SelectedScan {
  // The key of the last record looked at (a next read goes on after it);
  // the `after` it began with when nothing was looked at.
  std::optional<std::string> lastKey;
  std::int64_t looked = 0;  // records looked at, taken or not
  bool end = false;         // the end of the table was reached
};

// The records of `table` after `after` (from the first when nullopt) in key
// order, read in runs of at most `chunk`, each handed to `take`, which says
// whether it took it; the read stops once `limit` were taken or `scanBound`
// looked at, so that a choice that matches rarely does not read the whole
// table in one call. Records of a run past the one that filled the limit
// are not looked at: the next read finds them again. `keyField` is the
// position of the key in the records handed over.
SelectedScan ScanSelected(RecordTable& table, const std::optional<std::string>& after,
                          std::int64_t limit, std::int64_t scanBound, std::int64_t chunk,
                          int keyField,
                          const std::function<bool(const std::vector<std::string_view>&)>& take);

class TableStore {
 public:
  virtual ~TableStore() = default;

  // What the store is, for messages and the status bar: the folder, or the
  // database, host and user of the server (never a password).
  virtual std::string Describe() const = 0;
  // Whether the store holds the table named `table` (a folder may lack the
  // responses file).
  virtual bool Has(std::string_view table) const = 0;
  // The table named `table`; throws EngineError when the store lacks it.
  virtual RecordTable& Table(std::string_view table) = 0;

  virtual void BeginWork() = 0;
  virtual void CommitWork() = 0;
  virtual void RollbackWork() noexcept = 0;
  // Whether work begun is still open.
  virtual bool InWork() const = 0;

  // False for a store that looks after its own soundness (a server), where
  // the program's repair of damaged files does not apply.
  virtual bool Repairable() const = 0;
};

}  // namespace quarvel
