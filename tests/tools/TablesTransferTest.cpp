// harvik-tables import and export, run as the program it is: the Database
// menu's transfers on the tables of a program folder, a clear message and a
// non-zero exit status on failure, no progress line when standard error is
// not a terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;
using Args = std::vector<std::string>;

struct TablesTransferTest : ::testing::Test {
  TablesTransferTest() { CreateProgramTables(folder.path()); }
  testing::ToolRun Tool(const Args& args) {
    return testing::RunTool(testing::BinPath("harvik-tables"), args);
  }
  std::vector<std::string> Column(const char* file, const char* sql) {
    return RawDb(folder / file).Column(sql);
  }
  TempFolder folder;
};

TEST_F(TablesTransferTest, ImportsAndExportsTheTablesOfAFolder) {
  folder.Write("que.txt", "HTTP://A/\r\nhttps://b/\r\n\r\nhttp://c/\rhttp://c/\n");
  folder.Write("db.txt", "T|D|K|http://p/|L|S|E|more\nonly a title\n");
  folder.Write("track.txt", "http://t/\nftp://x/\n");
  struct Step {
    Args args;
    std::string out;
  };
  const Step steps[] = {
      {{"import", "que", (folder / "que.txt").string(), folder.str()},
       "imported 5 lines from " + (folder / "que.txt").string() +
           "; Database: 0, Que: 2, Track: 2\n"},
      {{"import", "database", (folder / "db.txt").string(), folder.str()},
       "imported 2 lines from " + (folder / "db.txt").string() +
           "; Database: 2, Que: 2, Track: 3\n"},
      {{"import", "track", (folder / "track.txt").string(), folder.str()},
       "imported 2 lines from " + (folder / "track.txt").string() +
           "; Database: 2, Que: 2, Track: 4\n"},
      {{"export", "que", (folder / "q.out").string(), folder.str()},
       "exported 2 records to " + (folder / "q.out").string() + "\n"},
      {{"export", "saved", (folder / "s.out").string(), folder.str()},
       "exported 2 records to " + (folder / "s.out").string() + "\n"},
      {{"export", "track", (folder / "t.out").string(), folder.str()},
       "exported 4 records to " + (folder / "t.out").string() + "\n"},
  };
  for (const Step& step : steps) {
    const testing::ToolRun run = Tool(step.args);
    EXPECT_EQ(run.status, 0) << step.args[1] << ": " << run.err;
    EXPECT_EQ(run.out, step.out);
    EXPECT_EQ(run.err, "");  // no progress line: standard error is a pipe
  }
  EXPECT_EQ(folder.Read("q.out"), "HTTP://A/\r\nhttp://c/\r\n");
  EXPECT_EQ(folder.Read("s.out"), "\r\nhttp://p/\r\n");
  EXPECT_EQ(folder.Read("t.out"), "HTTP://A/\r\nhttp://c/\r\nhttp://p/\r\nhttp://t/\r\n");
  EXPECT_EQ(Column("harvik.dat", "SELECT Email FROM Pages WHERE URL='http://p/'"),
            std::vector<std::string>{"E"});
}

TEST_F(TablesTransferTest, FailuresSaySoAndExitNonZero) {
  folder.Write("plain", "x");
  folder.Write("old.txt", "old");
  struct Case {
    Args args;
    int status;
    std::string message;
  };
  const std::string missing = (folder / "missing.txt").string();
  const Case cases[] = {
      {{"import", "que", missing, folder.str()}, 1, "Error loading Que File."},
      {{"import", "track", missing, folder.str()}, 1, "cannot read " + missing},
      {{"import", "database", folder.str(), folder.str()}, 1, "cannot read " + folder.str()},
      {{"export", "que", folder.str(), folder.str()}, 1, "cannot write " + folder.str()},
      {{"export", "que", (folder / "plain" / "x").string(), folder.str()},
       1,
       "cannot write " + (folder / "plain" / "x").string()},
      {{"export", "track", (folder / "old.txt").string(), (folder / "plain").string()},
       1,
       "not a folder: " + (folder / "plain").string()},
      {{"export", "que", (folder / "old.txt").string(), (folder / "empty").string()},
       1,
       "not a folder"},
      {{"import", "saved", missing, folder.str()}, 2, "cannot import \"saved\""},
      {{"export", "database", missing, folder.str()}, 2, "cannot export \"database\""},
      {{"import", "que", missing}, 2, "import takes database, que or track, a file and a folder"},
      {{"export"}, 2, "export takes que, saved or track, a file and a folder"},
  };
  for (const Case& c : cases) {
    const testing::ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(folder.Read("old.txt"), "old");
  EXPECT_EQ(folder.Read("plain"), "x");
  EXPECT_EQ(RawDb(folder / "que.dat").Count("Que"), 0);
}

TEST_F(TablesTransferTest, AFolderWithoutTheTablesNamesTheMissingFile) {
  TempFolder empty;
  const testing::ToolRun run = Tool({"export", "saved", (folder / "x.txt").string(), empty.str()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Harvik.dat"));
  EXPECT_THAT(run.err, HasSubstr("the file is missing"));
  const testing::ToolRun help = Tool({"--help"});
  EXPECT_THAT(help.out, HasSubstr("harvik-tables import database|que|track FILE DIR"));
  EXPECT_THAT(help.out, HasSubstr("harvik-tables export que|saved|track FILE DIR"));
  // The commands of tests and benchmarks come last, under their heading.
  const size_t tests = help.out.find("\nfor tests and benchmarks:\n");
  ASSERT_NE(tests, std::string::npos) << help.out;
  for (const char* command : {"create", "import", "export", "convert", "repair"}) {
    const size_t at = help.out.find("  harvik-tables " + std::string(command) + " ");
    EXPECT_LT(at, tests) << command;
  }
  for (const char* command : {"fill", "hold"}) {
    const size_t at = help.out.find("  harvik-tables " + std::string(command) + " ");
    EXPECT_NE(at, std::string::npos) << command;
    EXPECT_GT(at, tests) << command;
  }
}

}  // namespace
}  // namespace quarvel
