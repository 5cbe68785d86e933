#include "data/RecordStore.h"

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

}  // namespace quarvel
