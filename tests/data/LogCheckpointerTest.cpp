// The tables' log checkpoints on a thread of their own: a commit past the
// threshold asks, the thread copies the log into the file on its own
// connection, and neither the table nor another program's writes wait for it.

#include "data/LogCheckpointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::RawDb;
using testing::TempFolder;

struct QueFixture {
  TempFolder folder;
  Database database;
  Table table{database, TableKind::Que};

  QueFixture() {
    CreateTableFile(folder / "que.dat", TableKind::Que);
    database.SetDirectory(folder.path());
    database.Connect();
    table.SetTableName("que.dat");
  }

  // `count` commits of one appended address each, from `first` on.
  void Commit(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      table.BeginWork();
      table.AppendRecord({"http://a.org/" + std::to_string(100000 + i)});
      table.CommitWork();
    }
  }
};

TEST(LogCheckpointerTest, CommitsPastTheThresholdAreCheckpointedOnTheThread) {
  struct Case {
    int pages;  // the threshold
    bool runs;  // 40 small commits reach it
  };
  for (const Case c : {Case{1, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.pages);
    QueFixture f;
    LogCheckpointer checkpointer(c.pages);
    f.table.SetLogCheckpointer(&checkpointer);
    f.table.OpenForWriting();
    f.Commit(0, 20);
    // Another program adds to the que between the commits, as during a
    // session.
    RawDb other(f.folder / "que.dat", 2000);
    other.MustExec("INSERT INTO Que VALUES ('http://b.org/')");
    f.Commit(20, 20);
    checkpointer.Drain();
    if (c.runs) {
      EXPECT_GT(checkpointer.Runs(), 0);
      EXPECT_GT(checkpointer.PagesCopied(), 0);
    } else {
      EXPECT_EQ(checkpointer.Runs(), 0);
    }
    // Unset, the commits no longer ask.
    f.table.SetLogCheckpointer(nullptr);
    const std::int64_t runs = checkpointer.Runs();
    f.Commit(40, 10);
    checkpointer.Drain();
    EXPECT_EQ(checkpointer.Runs(), runs);
    f.table.Close();
    f.table.Open();
    EXPECT_EQ(f.table.RecordCount(), 51);
    f.table.Close();
  }
}

// Kept across Close and Open: a table reopened in the same session goes on
// asking the thread.
TEST(LogCheckpointerTest, ATableReopenedKeepsItsCheckpointer) {
  QueFixture f;
  LogCheckpointer checkpointer(1);
  f.table.SetLogCheckpointer(&checkpointer);
  f.table.OpenForWriting();
  f.Commit(0, 5);
  f.table.Close();
  checkpointer.Drain();
  const std::int64_t runs = checkpointer.Runs();
  f.table.OpenForWriting();
  f.Commit(5, 5);
  checkpointer.Drain();
  EXPECT_GT(checkpointer.Runs(), runs);
  f.table.SetLogCheckpointer(nullptr);
  f.table.Close();
}

}  // namespace
}  // namespace quarvel
