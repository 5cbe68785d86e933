// A table's open work that outgrows the page cache: without HoldChanges its
// changed pages go to the log before the commit (and again at it); with it
// they stay in memory until the commit, which lands the same records.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "data/TableEngine.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::TempFolder;

std::uintmax_t LogSize(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file.string() + "-wal", error);
  return error ? 0 : size;
}

TEST(HoldChangesTest, AWorkOutgrowingTheCacheReachesTheLogOnlyAtItsCommit) {
  constexpr int kRecords = 3000;  // about 3 MB of addresses, over the 2 MiB cache
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold);
    TempFolder folder;
    const std::filesystem::path file = folder / "que.dat";
    CreateTableFile(file, TableKind::Que);
    Database database;
    database.SetDirectory(folder.path());
    database.Connect();
    Table table{database, TableKind::Que};
    table.SetTableName("que.dat");
    table.OpenForWriting();
    if (hold) table.HoldChanges(16 * 1024);
    table.BeginWork();
    for (int i = 0; i < kRecords; ++i) {
      table.AppendRecord({"http://a.org/" + std::to_string(100000 + i) + std::string(1000, 'x')});
    }
    const std::uintmax_t before = LogSize(file);
    if (hold) {
      EXPECT_LT(before, 64U * 1024);
    } else {
      EXPECT_GT(before, 512U * 1024);
    }
    table.CommitWork();
    EXPECT_GT(LogSize(file), 1024U * 1024);
    table.Close();
    table.Open();
    EXPECT_EQ(table.RecordCount(), kRecords);
    table.Close();
  }
}

}  // namespace
}  // namespace quarvel
