// Gathered log writes: a table whose connection gathers the writes of its
// write-ahead log leaves the same records, and every commit has reached the
// system when it returns, as another connection (or what a crash leaves)
// reads it while the writer is still open.

#include "data/LogWriteGathering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::RawDb;
using testing::TempFolder;

struct PagesFixture {
  TempFolder folder;
  Database database;
  Table table{database, TableKind::Database};

  explicit PagesFixture(bool gather) {
    CreateTableFile(folder / "harvik.dat", TableKind::Database);
    database.SetDirectory(folder.path());
    database.Connect();
    table.SetTableName("harvik.dat");
    table.SetGatherLogWrites(gather);
    table.OpenForWriting();
  }
};

std::vector<std::string> Record(const std::string& url, std::size_t descriptionBytes) {
  return {"title " + url, std::string(descriptionBytes, 'd'), "k", url, "", "1", ""};
}

// What a second connection reads of the file: each URL with the size of its
// description.
std::vector<std::string> ReadBack(const TempFolder& folder) {
  RawDb raw(folder / "harvik.dat");
  return raw.Column("SELECT URL || ' ' || length(Description) FROM Pages ORDER BY URL");
}

// Work of every shape the crawl makes: many records in one transaction
// (larger than the page cache, so SQLite writes pages to the log before the
// commit and reads them back), records read back inside the work, a record
// far larger than the buffer, single-statement commits and deletes.
void DoWork(Table& table, std::vector<std::string>& expected,
            const std::vector<std::size_t>& sizes) {
  table.LimitCache(256);
  table.BeginWork();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string url = "http://h/" + std::to_string(1000 + i);
    table.AppendRecord(Record(url, sizes[i]));
    if (i % 7 == 3) {
      const std::string earlier = "http://h/" + std::to_string(1000 + i / 2);
      ASSERT_TRUE(table.FindKey(earlier)) << earlier;
    }
  }
  table.CommitWork();
  table.AppendRecord(Record("http://h/single", 100));
  ASSERT_TRUE(table.FindKey("http://h/1001"));
  table.Delete();
  expected.clear();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i == 1) continue;
    expected.push_back("http://h/" + std::to_string(1000 + i) + " " + std::to_string(sizes[i]));
  }
  expected.push_back("http://h/single 100");
}

TEST(LogWriteGathering, CommitsAreReadByOtherConnectionsWhileTheWriterIsOpen) {
  ASSERT_NE(GatheringVfsName(), nullptr);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // of each record's description
  };
  std::vector<std::size_t> pages(300, 19000);
  // 10 MiB: writes of whole multiples of 128 KiB that the default VFS
  // splits itself.
  std::vector<std::size_t> huge = {50, std::size_t{10} << 20, 200};
  const Case cases[] = {{"pages of prose", pages}, {"a huge record", huge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> gatheredRows;
    std::vector<std::string> plainRows;
    for (const bool gather : {false, true}) {
      PagesFixture f(gather);
      std::vector<std::string> expected;
      DoWork(f.table, expected, c.sizes);
      std::sort(expected.begin(), expected.end());
      // The writer is still open: what the other connection reads is what
      // has reached the system.
      EXPECT_EQ(ReadBack(f.folder), expected) << gather;
      (gather ? gatheredRows : plainRows) = ReadBack(f.folder);
      f.table.Close();
      EXPECT_EQ(ReadBack(f.folder), expected) << gather;
      RawDb raw(f.folder / "harvik.dat");
      EXPECT_EQ(raw.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_EQ(gatheredRows, plainRows);
  }
}

}  // namespace
}  // namespace quarvel
