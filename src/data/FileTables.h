#pragma once

// The table files (harvik.dat, que.dat, track.dat, or the files a program
// folder's settings name) seen through the store interface of
// RecordStore.h, over the table engine as it is: what the data commands
// that work on either store (harvik-tables copy) use for the file side.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/RecordStore.h"
#include "data/TableEngine.h"

namespace quarvel {

class DataFiles;
class FileTable;

class FileStore : public TableStore {
 public:
  // Both open each table (for writing when `forWriting`) and throw
  // EngineError as Table::Open does (a missing file, one of another kind,
  // one held exclusively), closing the tables opened before it.
  // The installed file names in `folder`.
  FileStore(const std::filesystem::path& folder, bool forWriting);
  // The three tables of `data` as it is bound (BindDataFiles); they are
  // closed again when the store goes.
  FileStore(DataFiles& data, bool forWriting);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  std::string Describe() const override;
  bool Has(std::string_view table) const override;
  RecordTable& Table(std::string_view table) override;
  // The work of each file, committed in the session's order: the database,
  // then the que, then the track table.
  void BeginWork() override;
  void CommitWork() override;
  void RollbackWork() noexcept override;
  bool InWork() const override;
  bool Repairable() const override { return true; }

 private:
  void Add(quarvel::Table& table, bool forWriting);
  void CloseAll() noexcept;

  Database database_;  // of the installed names
  std::vector<std::unique_ptr<quarvel::Table>> owned_;
  std::map<std::string, std::unique_ptr<FileTable>, std::less<>> tables_;
  std::vector<quarvel::Table*> order_;
};

}  // namespace quarvel
