#include "data/RecordStore.h"

#include <algorithm>

namespace quarvel {

const TableSchema& ResponsesSchema() {
  static const TableSchema schema{
      "Responses",
      {"URL", "LinkedFrom", "State", "Status", "FinalURL", "ContentType", "ETag", "LastModified",
       "Bytes", "Millis", "RequestedAt", "Outcome"},
      0};
  return schema;
}

const std::vector<const TableSchema*>& StoreSchemas() {
  static const std::vector<const TableSchema*> schemas = {
      &SchemaOf(TableKind::Database), &SchemaOf(TableKind::Que), &SchemaOf(TableKind::Track),
      &ResponsesSchema()};
  return schemas;
}

const TableSchema* StoreSchemaNamed(std::string_view table) {
  for (const TableSchema* schema : StoreSchemas()) {
    if (schema->table == table) return schema;
  }
  return nullptr;
}

SelectedScan ScanSelected(RecordTable& table, const std::optional<std::string>& after,
                          std::int64_t limit, std::int64_t scanBound, std::int64_t chunk,
                          int keyField,
                          const std::function<bool(const std::vector<std::string_view>&)>& take) {
  SelectedScan scan;
  scan.lastKey = after;
  std::int64_t taken = 0;
  std::optional<std::string> from = after;
  while (taken < limit && scan.looked < scanBound) {
    bool full = false;
    const std::optional<std::string> next =
        table.Scan(from, std::min(chunk, scanBound - scan.looked),
                   [&](const std::vector<std::string_view>& values) {
                     if (full) return;
                     ++scan.looked;
                     scan.lastKey.emplace(values[static_cast<std::size_t>(keyField)]);
                     if (take(values)) full = ++taken >= limit;
                   });
    if (full) break;
    if (!next) {
      scan.end = true;
      break;
    }
    from = next;
  }
  return scan;
}

}  // namespace quarvel
