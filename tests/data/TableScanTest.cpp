// Bulk reading in key order (Table::Scan): runs of a bounded size that join
// up to the whole table in byte order, whatever the run length, and a cursor
// that stays where it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

TEST(TableScan, RunsOfAnyLengthJoinUpToTheTableInKeyOrder) {
  testing::TempFolder folder;
  CreateTableFile(folder / "que.dat", TableKind::Que);
  Database database;
  database.SetDirectory(folder.path());
  database.Connect();
  Table table(database, TableKind::Que);
  table.SetTableName("que.dat");
  table.Open();
  // Byte order, not case or length order: "B" < "a" < "aa" < "b".
  const std::vector<std::string> keys = {"b", "aa", "B", "a", "http://x/\xC3\xA9"};
  for (const std::string& key : keys) {
    table.Append();
    table.SetField("URL", key);
    table.Post();
  }
  const std::vector<std::string> inOrder = {"B", "a", "aa", "b", "http://x/\xC3\xA9"};
  table.First();
  table.Next();  // the cursor on "a"

  for (std::int64_t run : {1, 2, 4, 5, 6}) {
    SCOPED_TRACE("run of " + std::to_string(run));
    std::vector<std::string> seen;
    std::optional<std::string> after;
    int calls = 0;
    do {
      after = table.Scan(after, run, [&](const std::vector<std::string_view>& values) {
        ASSERT_EQ(values.size(), 1u);
        seen.emplace_back(values[0]);
      });
      ASSERT_LT(++calls, 10);
    } while (after);
    EXPECT_EQ(seen, inOrder);
    // A run that ends on the last record already says that the end is reached.
    EXPECT_EQ(calls, static_cast<int>((inOrder.size() + run - 1) / run));
  }
  EXPECT_EQ(table.FieldAsText(0), "a");
  EXPECT_EQ(table.Scan(std::string("http://x/\xC3\xA9"), 3, [](const auto&) { FAIL(); }),
            std::nullopt);
}

}  // namespace
}  // namespace quarvel
