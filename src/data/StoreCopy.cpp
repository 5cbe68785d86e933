#include "data/StoreCopy.h"

#include <algorithm>
#include <optional>

namespace quarvel {

namespace {

// The tables to copy: those the source holds; fails when the target
// cannot take one of them whole.
std::vector<const TableSchema*> TablesToCopy(TableStore& from, TableStore& to, bool resume) {
  std::vector<const TableSchema*> tables;
  std::string refused;
  for (const TableSchema* schema : StoreSchemas()) {
    if (!from.Has(schema->table)) continue;
    const std::string name(schema->table);
    if (!to.Has(schema->table)) {
      if (from.Table(schema->table).Count() == 0) continue;
      refused += "; it holds no table \"" + name + "\"";
      continue;
    }
    if (const std::int64_t count = resume ? 0 : to.Table(schema->table).Count(); count != 0) {
      refused +=
          "; its table \"" + name + "\" is not empty (" + std::to_string(count) + " records)";
      continue;
    }
    tables.push_back(schema);
  }
  if (!refused.empty()) {
    throw EngineError("cannot copy into " + to.Describe() + refused + "; nothing was copied");
  }
  return tables;
}

CopiedTable CopyOne(const TableSchema& schema, TableStore& from, TableStore& to,
                    const CopyOptions& options) {
  RecordTable& source = from.Table(schema.table);
  RecordTable& target = to.Table(schema.table);
  CopiedTable result{std::string(schema.table)};
  const std::int64_t total = source.Count();
  const std::int64_t batch = std::max<std::int64_t>(options.batch, 1);
  std::optional<std::string> after;
  std::vector<Record> records;
  bool more = true;
  while (more) {
    records.clear();
    after = source.Scan(after, batch, [&](const std::vector<std::string_view>& values) {
      records.emplace_back(values.begin(), values.end());
    });
    more = after.has_value();
    if (records.empty()) break;
    to.BeginWork();
    try {
      const std::int64_t added = target.AppendAllIfAbsent(records);
      result.copied += added;
      result.present += static_cast<std::int64_t>(records.size()) - added;
      to.CommitWork();
    } catch (...) {
      to.RollbackWork();
      throw;
    }
    if (options.progress) options.progress(result.table, result.copied, total);
  }
  result.sourceCount = source.Count();
  result.targetCount = target.Count();
  return result;
}

}  // namespace

std::vector<CopiedTable> CopyTables(TableStore& from, TableStore& to, const CopyOptions& options) {
  std::vector<CopiedTable> copied;
  for (const TableSchema* schema : TablesToCopy(from, to, options.resume)) {
    copied.push_back(CopyOne(*schema, from, to, options));
  }
  std::string disagree;
  for (const CopiedTable& table : copied) {
    if (table.sourceCount != table.targetCount ||
        table.copied + table.present != table.targetCount) {
      disagree += "; \"" + table.table + "\": source " + std::to_string(table.sourceCount) +
                  ", copied " + std::to_string(table.copied) +
                  (table.present ? ", there already " + std::to_string(table.present) : "") +
                  ", target " + std::to_string(table.targetCount);
    }
  }
  if (!disagree.empty()) {
    throw EngineError("the copy into " + to.Describe() + " does not agree with " + from.Describe() +
                      disagree);
  }
  return copied;
}

}  // namespace quarvel
