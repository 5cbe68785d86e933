#include "data/FileTables.h"

#include <utility>
#include <vector>

#include "data/DataFiles.h"

namespace quarvel {

class FileTable : public RecordTable {
 public:
  explicit FileTable(quarvel::Table& table) : table_(table) {}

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

  void Put(const Record& values, const std::vector<int>& keep) override {
    table_.PutRecord(values, keep);
  }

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

  quarvel::Table& table_;
};

FileStore::FileStore(const std::filesystem::path& folder, bool forWriting) {
  database_.SetDirectory(folder);
  database_.Connect();
  const std::pair<const char*, TableKind> files[] = {
      {kDatabaseFileName, TableKind::Database},
      {kQueFileName, TableKind::Que},
      {kTrackFileName, TableKind::Track},
  };
  try {
    for (const auto& [name, kind] : files) {
      owned_.push_back(std::make_unique<quarvel::Table>(database_, kind));
      owned_.back()->SetTableName(name);
      Add(*owned_.back(), forWriting);
    }
  } catch (...) {
    CloseAll();
    throw;
  }
}

FileStore::FileStore(DataFiles& data, bool forWriting) {
  try {
    Add(data.Pages(), forWriting);
    Add(data.Que(), forWriting);
    Add(data.Track(), forWriting);
  } catch (...) {
    CloseAll();
    throw;
  }
}

FileStore::~FileStore() {
  RollbackWork();
  CloseAll();
}

void FileStore::Add(quarvel::Table& table, bool forWriting) {
  if (forWriting) {
    table.OpenForWriting();
  } else {
    table.Open();
  }
  order_.push_back(&table);
  tables_.emplace(std::string(table.Schema().table), std::make_unique<FileTable>(table));
}

void FileStore::CloseAll() noexcept {
  for (quarvel::Table* table : order_) table->Close();
}

std::string FileStore::Describe() const {
  std::string text = "the table files";
  for (size_t i = 0; i < order_.size(); ++i) {
    text += (i ? ", " : " ") + order_[i]->FilePath().string();
  }
  return text;
}

bool FileStore::Has(std::string_view table) const {
  return tables_.find(table) != tables_.end();
}

RecordTable& FileStore::Table(std::string_view table) {
  const auto found = tables_.find(table);
  if (found == tables_.end()) {
    throw EngineError(Describe() + " hold no table \"" + std::string(table) + "\"");
  }
  return *found->second;
}

void FileStore::BeginWork() {
  for (quarvel::Table* table : order_) table->BeginWork();
}

void FileStore::CommitWork() {
  for (quarvel::Table* table : order_) table->CommitWork();
}

bool FileStore::InWork() const {
  for (const quarvel::Table* table : order_) {
    if (table->InWork()) return true;
  }
  return false;
}

void FileStore::RollbackWork() noexcept {
  for (quarvel::Table* table : order_) table->RollbackWork();
}

}  // namespace quarvel
