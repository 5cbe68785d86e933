#include "data/FileTables.h"

#include <utility>
#include <vector>

#include "data/DataFiles.h"

namespace quarvel {

class FileTable : public RecordTable {
 public:
  FileTable(Database& database, TableKind kind, const char* fileName, bool forWriting)
      : table_(database, kind) {
    table_.SetTableName(fileName);
    if (forWriting) {
      table_.OpenForWriting();
    } else {
      table_.Open();
    }
  }

  quarvel::Table& Engine() { return table_; }

  using RecordTable::Scan;
  const TableSchema& Schema() const override { return table_.Schema(); }
  std::int64_t Count() override { return table_.RecordCount(); }

  std::optional<Record> First() override {
    table_.First();
    return Current();
  }

  std::optional<Record> Take() override {
    table_.First();
    std::optional<Record> record = Current();
    if (record) table_.Delete();
    return record;
  }

  std::optional<Record> Find(std::string_view key) override {
    if (!table_.FindKey(key)) return std::nullopt;
    return Current();
  }

  bool AppendIfAbsent(const Record& values) override { return table_.AppendRecordIfAbsent(values); }

  bool Delete(std::string_view key) override {
    if (!table_.FindKey(key)) return false;
    table_.Delete();
    return true;
  }

  std::optional<std::string> Scan(const std::optional<std::string>& afterKey, std::int64_t limit,
                                  const ScanVisit& visit, const std::vector<int>& fields) override {
    return table_.Scan(afterKey, limit, visit, fields);
  }

  void Empty() override { table_.EmptyTable(); }

 private:
  std::optional<Record> Current() {
    if (table_.Eof()) return std::nullopt;
    Record record;
    const auto fields = static_cast<int>(table_.Schema().fields.size());
    for (int i = 0; i < fields; ++i) record.push_back(table_.FieldAsText(i));
    return record;
  }

  quarvel::Table table_;
};

FileStore::FileStore(const std::filesystem::path& folder, bool forWriting) : folder_(folder) {
  database_.SetDirectory(folder);
  database_.Connect();
  const std::pair<const char*, TableKind> files[] = {
      {kDatabaseFileName, TableKind::Database},
      {kQueFileName, TableKind::Que},
      {kTrackFileName, TableKind::Track},
  };
  for (const auto& [name, kind] : files) {
    auto table = std::make_unique<FileTable>(database_, kind, name, forWriting);
    order_.push_back(table.get());
    tables_.emplace(std::string(SchemaOf(kind).table), std::move(table));
  }
}

FileStore::~FileStore() {
  RollbackWork();
  for (FileTable* table : order_) table->Engine().Close();
}

std::string FileStore::Describe() const {
  return "the table files in " + folder_.string();
}

bool FileStore::Has(std::string_view table) const {
  return tables_.find(table) != tables_.end();
}

RecordTable& FileStore::Table(std::string_view table) {
  const auto found = tables_.find(table);
  if (found == tables_.end()) {
    throw EngineError("the folder " + folder_.string() + " holds no table \"" + std::string(table) +
                      "\"");
  }
  return *found->second;
}

void FileStore::BeginWork() {
  for (FileTable* table : order_) table->Engine().BeginWork();
}

void FileStore::CommitWork() {
  for (FileTable* table : order_) table->Engine().CommitWork();
}

void FileStore::RollbackWork() noexcept {
  for (FileTable* table : order_) table->Engine().RollbackWork();
}

}  // namespace quarvel
