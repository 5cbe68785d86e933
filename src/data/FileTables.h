#pragma once

// The tables of a program folder (harvik.dat, que.dat, track.dat) seen
// through the store interface of RecordStore.h, over the table engine as it
// is: what the data commands that work on either store (harvik-tables copy)
// use for the folder side.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "data/RecordStore.h"
#include "data/TableEngine.h"

namespace quarvel {

class FileTable;

class FileStore : public TableStore {
 public:
  // Opens the three table files of `folder` (for writing when `forWriting`);
  // throws EngineError as Table::Open does (a missing file, one of another
  // kind, one held exclusively).
  FileStore(const std::filesystem::path& folder, bool forWriting);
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
  bool Repairable() const override { return true; }

 private:
  std::filesystem::path folder_;
  Database database_;
  std::map<std::string, std::unique_ptr<FileTable>, std::less<>> tables_;
  std::vector<FileTable*> order_;
};

}  // namespace quarvel
