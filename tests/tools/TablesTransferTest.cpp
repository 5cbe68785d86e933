// harvik-tables import and export, run as the program it is: the Database
// menu's transfers on the tables of a program folder, a clear message and a
// non-zero exit status on failure, no progress line when standard error is
// not a terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/FaultSeam.h"
#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;
using Args = std::vector<std::string>;

// Runs the harvik-tables program on a temporary program folder and checks its exit status, both
// output streams and the files it leaves. The fixture creates the tables before each test body;
// the members are built before the constructor body runs, so the folder already exists by then.
// Tests write input files into that folder, pass command lines to the tool, then read the exports
// back or query the table files directly, so a wrong count printed by the tool cannot hide a wrong
// table.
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
           ": 2 added, 3 skipped (1 empty, 1 not an address, 1 already held); Database: 0, "
           "Que: 2, Track: 2\n"},
      {{"import", "database", (folder / "db.txt").string(), folder.str()},
       "imported 2 lines from " + (folder / "db.txt").string() +
           ": 2 added, 1 without a \"|\" between fields; Database: 2, Que: 2, Track: 3\n"},
      {{"import", "track", (folder / "track.txt").string(), folder.str()},
       "imported 2 lines from " + (folder / "track.txt").string() +
           ": 1 added, 1 skipped (1 not an address); Database: 2, Que: 2, Track: 4\n"},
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

// A megabyte of binary bytes followed by one address: the address lands and
// the binary lines are counted as skipped, where a NUL byte used to end the
// import with "imported 1 line" and nothing added.
TEST_F(TablesTransferTest, ABinaryFileBeforeAnAddressIsSkippedAndSaidSo) {
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t byte = i % 7 == 0 ? 0 : i % 251;
    bytes[i] = byte == '\r' || byte == '\n' ? 'x' : static_cast<char>(byte);
  }
  for (size_t i = 4096; i < bytes.size(); i += 4096) bytes[i] = '\n';
  folder.Write("mixed.txt", bytes + "\nhttp://after.example/\n");
  const testing::ToolRun run =
      Tool({"import", "que", (folder / "mixed.txt").string(), folder.str()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 1 added, 256 skipped (256 with a NUL byte); Database: 0, "
                                 "Que: 1, Track: 1\n"));
  EXPECT_EQ(Column("que.dat", "SELECT URL FROM Que"),
            std::vector<std::string>{"http://after.example/"});
}

// The folder's harvik.ini binds the tables and the follow rules, as in the
// program: a que named elsewhere takes the import (the folder's own que.dat
// stays empty), https lines are taken when it follows https, and the export
// reads the same table. A settings file that cannot be read ends the run.
TEST_F(TablesTransferTest, TheFoldersSettingsFileNamesTheTablesAndTheFollowRules) {
  TempFolder elsewhere;
  ASSERT_TRUE(CreateTableFile(elsewhere / "MYQUE.DAT", TableKind::Que));
  ASSERT_TRUE(CreateTableFile(elsewhere / "MYTRACK.DAT", TableKind::Track));
  folder.Write("harvik.ini", "[PATHS]\r\nQUE=" + (elsewhere / "MYQUE.DAT").string() +
                                 "\r\nTRACK=" + (elsewhere / "MYTRACK.DAT").string() +
                                 "\r\n[FOLLOWING]\r\nHTTPS=1\r\n");
  folder.Write("que.txt", "http://a/\nhttps://b/\n");
  const testing::ToolRun in = Tool({"import", "que", (folder / "que.txt").string(), folder.str()});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_THAT(in.out, HasSubstr(": 2 added; Database: 0, Que: 2, Track: 2\n"));
  EXPECT_EQ(RawDb(elsewhere / "MYQUE.DAT").Column("SELECT URL FROM Que ORDER BY 1"),
            (std::vector<std::string>{"http://a/", "https://b/"}));
  EXPECT_EQ(RawDb(elsewhere / "MYTRACK.DAT").Count("Track"), 2);
  EXPECT_EQ(RawDb(folder / "que.dat").Count("Que"), 0);
  EXPECT_EQ(RawDb(folder / "track.dat").Count("Track"), 0);

  const testing::ToolRun out = Tool({"export", "que", (folder / "q.out").string(), folder.str()});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(folder.Read("q.out"), "http://a/\r\nhttps://b/\r\n");

  std::filesystem::remove(folder / "harvik.ini");
  std::filesystem::create_directory(folder / "harvik.ini");
  const testing::ToolRun bad = Tool({"export", "que", (folder / "q2.out").string(), folder.str()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("harvik.ini"));
  EXPECT_FALSE(std::filesystem::exists(folder / "q2.out"));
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
  const std::string pipe = (folder / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  folder.Write("ro.txt", "kept");
  ::chmod((folder / "ro.txt").c_str(), 0444);
  const Case cases[] = {
      {{"import", "que", missing, folder.str()}, 1, "Error loading Que File."},
      {{"import", "track", missing, folder.str()}, 1, "cannot read " + missing + ": no such file"},
      {{"import", "que", pipe, folder.str()},
       1,
       "Error loading Que File.\n" + pipe + ": a FIFO, not a file"},
      {{"import", "track", pipe, folder.str()}, 1, "cannot read " + pipe + ": a FIFO, not a file"},
      {{"import", "database", folder.str(), folder.str()}, 1, "cannot read " + folder.str()},
      {{"export", "que", folder.str(), folder.str()}, 1, "cannot write " + folder.str()},
      {{"export", "que", (folder / "ro.txt").string(), folder.str()},
       1,
       "cannot write " + (folder / "ro.txt").string() + ": the file is read-only"},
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
  EXPECT_EQ(folder.Read("ro.txt"), "kept");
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

// An import killed right after a commit of the que, before the track
// table's commit of that batch: importing the file again (or any other
// writer of the que) first tracks what the que holds, so no queued address
// stays untracked.
TEST_F(TablesTransferTest, AnImportKilledBetweenItsCommitsLeavesNoQueuedAddressUntracked) {
  std::string bytes;
  for (int i = 0; i < 50000; ++i) bytes += "http://a/" + std::to_string(1000000 + i) + "\n";
  folder.Write("que.txt", bytes);
  const Args import = {"import", "que", (folder / "que.txt").string(), folder.str()};
  for (const int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    for (const char* file : {"que.dat", "track.dat"}) {
      RawDb(folder / file)
          .MustExec(std::string("DELETE FROM ") + (file[0] == 'q' ? "Que" : "Track"));
    }
    testing::RunOptions options;
    options.env = {{"QUARVEL_FAULT", "after-commit:que.dat:" + std::to_string(nth)}};
    const testing::ToolRun killed =
        testing::RunTool(testing::BinPath("harvik-tables"), import, "", options);
    ASSERT_EQ(killed.status, kFaultExitStatus) << killed.err;
    const testing::ToolRun again = Tool(import);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Column("que.dat", "SELECT count(*) FROM Que"), Args{"50000"});
    EXPECT_EQ(Column("track.dat", "SELECT count(*) FROM Track"), Args{"50000"});
  }
}

// The seam's commit log, from which the kill campaign takes its commit
// numbers: one line per commit, naming its file, in the order they happen.
TEST_F(TablesTransferTest, TheCommitLogListsEveryCommitOfARun) {
  folder.Write("que.txt", "http://a/\nhttp://b/\n");
  testing::RunOptions options;
  options.env = {{"QUARVEL_COMMIT_LOG", (folder / "commits.log").string()}};
  const testing::ToolRun run =
      testing::RunTool(testing::BinPath("harvik-tables"),
                       {"import", "que", (folder / "que.txt").string(), folder.str()}, "", options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(folder.Read("commits.log"), "que.dat\ntrack.dat\n");
}

}  // namespace
}  // namespace quarvel
