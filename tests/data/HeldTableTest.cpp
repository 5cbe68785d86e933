// Another process holding a table file: an instance of the program that has
// the table open (harvik-tables hold opens it through the engine), and the
// sqlite3 shell inside a write transaction.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/DataFiles.h"
#include "support/Fakes.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::RunningTool;
using testing::TempFolder;

const char* kMustClose = "Error: You must first close any applications using this database.";

// Two rows in the que and one in the track table let the panels tell an untouched table from an
// emptied one.
struct HeldTableTest : testing::ProgramFolderTest {
  void SetUp() override {
    ProgramFolderTest::SetUp();
    ASSERT_EQ(RawDb(folder / "que.dat").Exec("INSERT INTO Que VALUES ('http://a/'), ('http://b/')"),
              SQLITE_OK);
    ASSERT_EQ(RawDb(folder / "track.dat").Exec("INSERT INTO Track VALUES ('http://a/')"),
              SQLITE_OK);
    // Short retries: the holders below never let go by themselves.
    for (Table* t : {&files.Pages(), &files.Que(), &files.Track()}) {
      t->SetBusyRetry({2, std::chrono::milliseconds(20)});
    }
  }
  std::vector<std::string> Panels() { return {view.panels[0], view.panels[1], view.panels[2]}; }
};

TEST_F(HeldTableTest, ClearQueFailsWhileAnotherInstanceHasTheQueOpen) {
  RunningTool holder(testing::BinPath("harvik-tables"), {"hold", (folder / "que.dat").string()});
  // The tool prints this line, with its row count, once it has the table open. Reading it first
  // makes sure the file is held before ClearQue runs; otherwise the two would race.
  ASSERT_EQ(holder.ReadLine(), "held 2");

  files.ClearQue();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, kMustClose);
  EXPECT_EQ(view.done, "");  // not set to "0"
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 2", "Track: 1"));
  EXPECT_EQ(RawDb(folder / "que.dat").Count("Que"), 2);

  // Sharing is fine: this instance still reads and appends while the other
  // one has the file open.
  prompter.typed = {"http://c/"};
  files.AddToQue();
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 3", "Track: 2"));

  // The tool has to be gone before the next attempt. The message count then stays at 1, which
  // shows that the second ClearQue raised no new one.
  EXPECT_EQ(holder.Finish().status, 0);
  files.ClearQue();
  EXPECT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(view.done, "0");
  // The que drops from 3 rows to 0, while the track table keeps both of its addresses.
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 0", "Track: 2"));
}

TEST_F(HeldTableTest, ClearDatabaseAndTheFlushesFailWhileTheirFileIsHeld) {
  RunningTool db(testing::BinPath("harvik-tables"), {"hold", (folder / "harvik.dat").string()});
  RunningTool track(testing::BinPath("harvik-tables"), {"hold", (folder / "track.dat").string()});
  ASSERT_EQ(db.ReadLine(), "held 0");
  ASSERT_EQ(track.ReadLine(), "held 1");
  files.ClearDatabase();
  files.ClearTrackTable();
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[1].text, kMustClose);
  EXPECT_FALSE(files.Pages().Exclusive());
  // The same held files seen through the other set of calls: where the Clear commands turn the
  // failure into a message, these throw.
  EXPECT_THROW(files.EmptyDatabaseTable(), EngineError);
  try {
    files.EmptyTrackTable();
    ADD_FAILURE() << "a held track table must not be emptied";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr((folder / "track.dat").string()));
    EXPECT_THAT(e.what(), HasSubstr("in use by another program"));
  }
  EXPECT_EQ(RawDb(folder / "track.dat").Count("Track"), 1);
}

TEST_F(HeldTableTest, ATableOpenForExclusiveUseKeepsOtherInstancesOut) {
  files.Que().SetExclusive(true);
  files.Que().Open();
  RunningTool holder(testing::BinPath("harvik-tables"), {"hold", (folder / "que.dat").string()});
  // ReadLine gives an empty line because the tool ended without reporting a hold; the exit status
  // below confirms it.
  EXPECT_EQ(holder.ReadLine(), "");  // it could not open the file
  EXPECT_EQ(holder.Finish().status, 1);
  files.Que().Close();
}

TEST_F(HeldTableTest, ClearQueFailsWhileTheSqliteShellIsInsideATransaction) {
  const std::string shell = testing::InstalledProgram("sqlite3");
  if (shell.empty()) GTEST_SKIP() << "no sqlite3 shell installed";
  RunningTool sqlite(shell, {(folder / "que.dat").string()});
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and the transaction is left open so that
  // the lock stays.
  sqlite.Send("BEGIN IMMEDIATE;\nINSERT INTO Que VALUES ('http://uncommitted/');\n");
  // The shell prints nothing to wait for, so the lock itself is polled; without this ClearQue
  // could run before the shell has read its input.
  ASSERT_TRUE(testing::WaitFor([&] { return testing::WriteLocked(folder / "que.dat"); }));

  files.ClearQue();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, kMustClose);
  // Other connections see committed rows only, so the count is 2 and not 3.
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 2", "Track: 1"));

  // The commit makes the third row real and releases the lock, so the next ClearQue removes all
  // three.
  sqlite.Send("COMMIT;\n");
  EXPECT_EQ(sqlite.Finish().status, 0);
  files.ClearQue();
  EXPECT_EQ(prompter.messages.size(), 1u);
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 0", "Track: 1"));
}

}  // namespace
}  // namespace quarvel
