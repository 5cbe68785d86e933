// harvik-tables convert, run as the program it is: the saved pages of a
// program folder into a text file and into a SQLite table through ODBC.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "support/OdbcSandbox.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawDb;
using testing::TempFolder;
using testing::ToolRun;

// The tests convert two saved pages to a target described in databases.ini and check both the
// target and what the tool said. SetUp fills the program folder but writes no databases.ini, so a
// test must write one before it can convert, and the lack of it is a case of its own. Program
// folder and current directory are kept apart, which shows where a relative file name ends up.
// Statuses differ by cause: 1 for a conversion that failed, 2 for a bad command line.
struct TablesConvertTest : ::testing::Test {
  TempFolder home;  // the program folder
  TempFolder out;   // the current directory of the tool
  void SetUp() override {
    // The tables must exist before rows can be inserted. The record counts expected below rest on
    // these two rows.
    CreateProgramTables(home.path());
    RawDb(home / "harvik.dat")
        .MustExec(
            "INSERT INTO Pages (Title, URL, Email) VALUES ('One', 'http://a/', 'a@a'), "
            "('Two', 'http://b/', '')");
  }
  // Runs the tool from the out folder, so a relative FILENAME lands there and not beside the
  // tables. ODBC tests pass the sandbox's variables in env; the other tests leave it empty.
  ToolRun Convert(const std::string& target,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    testing::RunOptions options;
    options.workDir = out.path();
    options.env = std::move(env);
    return testing::RunTool(testing::BinPath("harvik-tables"), {"convert", target, home.str()}, "",
                            options);
  }
};

TEST_F(TablesConvertTest, TextTargetWritesItsLinesAndSaysHowMany) {
  home.Write("databases.ini",
             "[Lines]\r\nFORMAT=!title!|!url!\r\nFILENAME=lines.txt\r\n[Other]\r\n");
  const ToolRun run = Convert("lines");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(out.Read("lines.txt"), "One|http://a/\r\nTwo|http://b/\r\n");
  EXPECT_THAT(run.out, HasSubstr("converted 2 records to lines"));
  // Not a terminal: no progress line.
  EXPECT_EQ(run.err, "");
}

TEST_F(TablesConvertTest, OnATerminalAProgressLineIsRedrawn) {
  const std::string script = testing::InstalledProgram("script");
  if (script.empty()) GTEST_SKIP() << "script (bsdutils) is not installed";
  home.Write("databases.ini", "[Lines]\nFORMAT=!title!\nFILENAME=lines.txt\n");
  testing::RunOptions options;
  options.workDir = out.path();
  // script gives the tool a terminal and passes on what it writes there.
  const ToolRun run = testing::RunTool(
      script,
      {"-qec", testing::BinPath("harvik-tables") + " convert Lines " + home.str(), "/dev/null"}, "",
      options);
  // The -e option makes script exit with the status of the tool, so this checks the tool. All its
  // output comes through the one terminal, which is why run.out is shown on failure.
  ASSERT_EQ(run.status, 0) << run.out;
  // The carriage return in front is what redraws the line in place; at the end the terminal turns
  // the line feed into CR LF.
  EXPECT_THAT(run.out, HasSubstr("\rconverting to Lines: 100%\r\n"));
  EXPECT_THAT(run.out, HasSubstr("converted 2 records to Lines"));
}

TEST_F(TablesConvertTest, FailuresSayWhatWentWrongAndExitWithOne) {
  // This must run before databases.ini is written below, as the missing file is the case under
  // test.
  const ToolRun missing = Convert("Lines");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("databases.ini"));

  // A plain file where a folder is needed makes plain/lines.txt impossible to create, even for a
  // user whom file permissions would not stop.
  out.Write("plain", "a file");
  home.Write("databases.ini", "[Lines]\nFORMAT=!title!\nFILENAME=plain/lines.txt\n[Odd]\nODBC=2\n");
  const ToolRun unknown = Convert("Nothing");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no target [Nothing]"));
  const ToolRun unwritable = Convert("Lines");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_THAT(unwritable.err, HasSubstr("lines.txt"));
  const ToolRun odd = Convert("Odd");
  EXPECT_EQ(odd.status, 1);
  EXPECT_THAT(odd.err, HasSubstr("ODBC must be 0"));

  using Args = std::vector<std::string>;
  // These call the tool directly because Convert always supplies both arguments.
  for (const Args& args :
       {Args{"convert"}, Args{"convert", "Lines"}, Args{"convert", "Lines", home.str(), "more"}}) {
    EXPECT_EQ(testing::RunTool(testing::BinPath("harvik-tables"), args).status, 2);
  }
}

TEST_F(TablesConvertTest, TableTargetThroughOdbc) {
  if (testing::SqliteOdbcDriver().empty()) GTEST_SKIP() << "the SQLite ODBC driver is missing";
  testing::OdbcSandbox odbc;
  const std::string db = (odbc.Folder() / "target.db").string();
  sqlite3* handle = nullptr;
  sqlite3_open(db.c_str(), &handle);
  sqlite3_exec(handle, "CREATE TABLE t (title TEXT UNIQUE, url TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(handle, "INSERT INTO t VALUES ('Two', 'earlier')", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
  const std::string dsn = testing::OdbcSandbox::Name("Target");
  odbc.AddSqliteSource(dsn, db);
  home.Write("databases.ini", "[Db]\nODBC=1\nALIAS=" + dsn +
                                  "\nTABLE=t\nFORMAT=!title!,!url!\n[Wrong]\nODBC=1\nALIAS=" + dsn +
                                  "\nTABLE=nosuchtable\nPASSWORD=nosuchtable\n");
  const ToolRun run = Convert("Db", odbc.Env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("converted 1 records to Db, 1 refused by the target"));
  EXPECT_THAT(run.out, HasSubstr("the refused records and the reasons: "));
  EXPECT_THAT(home.Read("convert-refused.txt"), HasSubstr("http://"));
  EXPECT_EQ(RawDb(db).Column("SELECT url FROM t ORDER BY title"),
            (std::vector<std::string>{"http://a/", "earlier"}));

  const ToolRun wrong = Convert("Wrong", odbc.Env());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err,
              HasSubstr("Error: Please verify that the Alias and Table names are correct."));
  // The driver's words come along, without the password.
  EXPECT_THAT(wrong.err, HasSubstr("no table ****"));
  EXPECT_THAT(wrong.err, Not(HasSubstr("nosuchtable")));
}

}  // namespace
}  // namespace quarvel
