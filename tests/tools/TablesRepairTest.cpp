// harvik-tables repair, run as the program it is on a program folder with
// damaged table files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

// Returns a file's raw bytes, which the tests use to prove that a file was left exactly as it was.
// SetUp builds a folder with one sound table, one cut in half and one that is no table, and the
// tests then run repair on it and read the results back. Repair takes harvik.dat, que.dat and
// track.dat in that order, and a failure stops it, so what happens to a later file depends on the
// ones before.
std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TablesRepairTest : ::testing::Test {
  // The order matters: the que is filled while still whole and cut afterwards. The members
  // declared below are already constructed when SetUp runs.
  void SetUp() override {
    CreateProgramTables(folder.path());
    RawDb(folder / "harvik.dat")
        .MustExec("INSERT INTO Pages (URL) VALUES ('http://a/'), ('http://b/')");
    const testing::ToolRun fill =
        testing::RunTool(tool, {"fill", (folder / "que.dat").string(), "20000"});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no repair is judged on a
    // folder that was not prepared.
    ASSERT_EQ(fill.status, 0) << fill.err;
    // Half of the que is gone, and the track file is no table at all.
    std::filesystem::resize_file(folder / "que.dat",
                                 std::filesystem::file_size(folder / "que.dat") / 2);
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(folder / "track.dat", std::ios::binary | std::ios::trunc) << "not a table\n";
  }
  TempFolder folder;
  const std::string tool = testing::BinPath("harvik-tables");
};

TEST_F(TablesRepairTest, RepairsTheThreeTablesInOrderAndSaysWhatCameBack) {
  const testing::ToolRun run = testing::RunTool(tool, {"repair", folder.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress line: standard error is no terminal
  // How many records survive the cut is not fixed, so the count is read from the repaired file and
  // must agree with the number the tool reports. The 20000 in the message is the count from before
  // the damage.
  const long long que = RawDb(folder / "que.dat").Count("Que");
  EXPECT_GT(que, 0);
  EXPECT_EQ(run.out,
            "harvik.dat: sound, 2 records, left as it was\n"
            "que.dat: " +
                std::to_string(que) +
                " of 20000 records recovered; the damaged file is kept as que.dat.damaged\n"
                "track.dat: 0 records recovered (the record count kept in the file was "
                "unreadable); the damaged file is kept as track.dat.damaged\n");
  for (const char* name : {"harvik.dat", "que.dat", "track.dat"}) {
    EXPECT_EQ(RawDb(folder / name).Scalar("PRAGMA integrity_check"), "ok") << name;
  }
  // The damaged file is set aside byte for byte, even when nothing could be recovered from it.
  EXPECT_EQ(Bytes(folder / "track.dat.damaged"), "not a table\n");
}

TEST_F(TablesRepairTest, AHeldTableEndsTheRepairAndTheTablesAfterItStayAsTheyWere) {
  const std::string que = (folder / "que.dat").string();
  // The holder opens the que before it is damaged, as a running instance
  // would have.
  std::filesystem::remove(que);
  CreateTableFile(que, TableKind::Que);
  testing::RunningTool holder(tool, {"hold", que});
  // Waiting for this line makes sure the holder has the table open before repair starts; otherwise
  // repair might get there first.
  ASSERT_EQ(holder.ReadLine(), "held 0");
  const std::string queBefore = Bytes(que);
  const std::string trackBefore = Bytes(folder / "track.dat");

  const testing::ToolRun run = testing::RunTool(tool, {"repair", folder.str()});
  EXPECT_EQ(run.status, 1);
  // The table before the held one is still checked and reported; the run stops at the que, and
  // track.dat is named as not repaired.
  EXPECT_EQ(run.out, "harvik.dat: sound, 2 records, left as it was\n");
  EXPECT_THAT(run.err, HasSubstr("Table file \"" + que + "\""));
  EXPECT_THAT(run.err, HasSubstr("in use by another program"));
  EXPECT_THAT(run.err, HasSubstr("not repaired: track.dat"));
  EXPECT_EQ(Bytes(que), queBefore);
  EXPECT_EQ(Bytes(folder / "track.dat"), trackBefore);
  EXPECT_FALSE(std::filesystem::exists(folder / "track.dat.damaged"));
  // The holder is let go at the very end, so it had the que open during the whole repair.
  EXPECT_EQ(holder.Finish().status, 0);
}

// The folder's harvik.ini names the tables, as in the program: a que kept
// elsewhere is the one repaired, and the folder's own que.dat is left alone.
TEST_F(TablesRepairTest, TheFoldersSettingsFileNamesTheTablesRepaired) {
  TempFolder elsewhere;
  std::filesystem::copy_file(folder / "que.dat", elsewhere / "MYQUE.DAT");
  ASSERT_TRUE(CreateTableFile(elsewhere / "MYTRACK.DAT", TableKind::Track));
  std::filesystem::remove(folder / "que.dat");
  CreateTableFile(folder / "que.dat", TableKind::Que);
  const std::string queBefore = Bytes(folder / "que.dat");
  folder.Write("harvik.ini", "[PATHS]\r\nQUE=" + (elsewhere / "MYQUE.DAT").string() +
                                 "\r\nTRACK=" + (elsewhere / "MYTRACK.DAT").string() + "\r\n");
  const testing::ToolRun run = testing::RunTool(tool, {"repair", folder.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("MYQUE.DAT: "));
  EXPECT_THAT(run.out, HasSubstr("the damaged file is kept as MYQUE.DAT.damaged\n"));
  EXPECT_THAT(run.out, HasSubstr("MYTRACK.DAT: sound, 0 records, left as it was\n"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "MYQUE.DAT.damaged"));
  EXPECT_EQ(RawDb(elsewhere / "MYQUE.DAT").Scalar("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Bytes(folder / "que.dat"), queBefore);
  EXPECT_EQ(Bytes(folder / "track.dat"), "not a table\n");
}

TEST_F(TablesRepairTest, ABadCommandLineOrFolderIsRefused) {
  EXPECT_EQ(testing::RunTool(tool, {"repair"}).status, 2);
  EXPECT_EQ(testing::RunTool(tool, {"repair", "a", "b"}).status, 2);
  const testing::ToolRun missing = testing::RunTool(tool, {"repair", (folder / "none").string()});
  // A folder that does not exist is a failure of the run, status 1, while a wrong number of
  // arguments gives 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("not a folder"));
  const testing::ToolRun help = testing::RunTool(tool, {"--help"});
  EXPECT_THAT(help.out, HasSubstr("harvik-tables repair DIR"));
}

}  // namespace
}  // namespace quarvel
