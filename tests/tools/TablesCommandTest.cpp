// harvik-tables, run as the program it is: it makes the three empty tables
// of a program folder once and refuses a bad command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

// The tool is run twice on one folder, and a row written between the runs shows whether the second
// run kept the files. Arguments go to the tool as a list, without a shell. Wrong command lines
// follow at the end and need no folder.
TEST(CreateTableFile, ToolMakesTheThreeFilesOnceAndRefusesBadCommandLines) {
  TempFolder folder;
  const std::string tool = testing::BinPath("harvik-tables");
  const testing::ToolRun made = testing::RunTool(tool, {"create", folder.str()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr("created " + (folder / "que.dat").string()));
  for (const char* name : {"harvik.dat", "que.dat", "track.dat"}) {
    EXPECT_TRUE(TableKindOfFile(folder / name).has_value()) << name;
  }
  // This row is the witness: had the second run made que.dat anew, the count below would be 0.
  RawDb(folder / "que.dat").Exec("INSERT INTO Que VALUES ('http://kept/')");
  const testing::ToolRun again = testing::RunTool(tool, {"create", folder.str()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("exists, left alone: "));
  EXPECT_EQ(RawDb(folder / "que.dat").Count("Que"), 1);

  using Args = std::vector<std::string>;
  // No command, a missing folder, one folder too many and an unknown command.
  for (const Args& args :
       {Args{}, Args{"create"}, Args{"create", "a", "b"}, Args{"frobnicate", "x"}}) {
    EXPECT_EQ(testing::RunTool(tool, args).status, 2) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace quarvel
