// harvik-tables on a table server, run as the program it is against a real
// PostgreSQL server: create --server, copy a folder to the server and back,
// counts on either side, and the refusals of a bad command line and of a
// connection string that holds a password. The password reaches the tool
// through a password file (PGPASSFILE), as a user's would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PostgresCluster;
using testing::TempFolder;
using namespace std::string_literals;

class TablesServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    db_ = std::make_unique<testing::ServerDatabase>(*cluster_);
    home_.Write("pgpass", "127.0.0.1:" + std::to_string(cluster_->Port()) + ":*:" +
                              PostgresCluster::kUser + ":" + PostgresCluster::kPassword + "\n");
    ::chmod((home_ / "pgpass").c_str(), 0600);
  }

  // The tool, with the password in its file only.
  testing::ToolRun Tables(const std::vector<std::string>& args) const {
    testing::RunOptions options;
    options.env = {{"PGPASSWORD", ""}, {"PGPASSFILE", (home_ / "pgpass").string()}};
    testing::ToolRun run = testing::RunTool(testing::BinPath("harvik-tables"), args, "", options);
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(PostgresCluster::kPassword)));
    return run;
  }

  PostgresCluster* cluster_ = nullptr;
  std::unique_ptr<testing::ServerDatabase> db_;
  TempFolder home_;
};

TEST_F(TablesServer, CreateCopyAndCountsMoveAFolderToTheServerAndBack) {
  const std::string server = db_->ConnInfo();
  const testing::ToolRun made = Tables({"create", "--server", server});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, AllOf(HasSubstr("created \"Pages\""), HasSubstr("created \"Responses\"")));
  EXPECT_THAT(Tables({"create", "--server", server}).out, HasSubstr("exists, left alone: \"Que\""));

  // The folder's settings name a que file of another folder: that one is
  // copied, as import and export would read it.
  TempFolder source;
  CreateProgramTables(source.path());
  std::filesystem::create_directory(source / "other");
  CreateProgramTables(source / "other");
  source.Write("harvik.ini", "[PATHS]\r\nQUE=" + (source / "other" / "que.dat").string() + "\r\n");
  {
    FileStore files(source.path(), true);
    files.Table("Pages").AppendIfAbsent({"Caf\xe9", "", "", "http://a/\xe9", "", "3", ""});
    files.Table("Pages").AppendIfAbsent({"Z\0z"s, "", "", "http://a/Z", "", "4", "m@a"});
    files.Table("Que").AppendIfAbsent({"http://not-this-one/"});
    files.Table("Track").AppendIfAbsent({"http://t/"});
    FileStore other(source / "other", true);
    other.Table("Que").AppendIfAbsent({"http://q/\xff"});
  }
  const testing::ToolRun up = Tables({"copy", source.str(), "--server", server});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_THAT(up.out, AllOf(HasSubstr("Pages: 2 records copied; the source holds 2, the target 2"),
                            HasSubstr((source / "other" / "que.dat").string()),
                            HasSubstr("the counts agree")));
  EXPECT_EQ(Tables({"counts", "--server", server}).out, "Pages 2\nQue 1\nTrack 1\nResponses 0\n");

  // Once more into the same tables: refused, nothing doubled.
  const testing::ToolRun twice = Tables({"copy", source.str(), "--server", server});
  EXPECT_EQ(twice.status, 1);
  EXPECT_THAT(twice.err, HasSubstr("\"Pages\" is not empty (2 records)"));
  // A copy that ended half-way (here: one page and the que missing) is
  // completed by --resume, which adds only what is missing.
  db_->Psql("DELETE FROM \"Pages\" WHERE \"URL\" = 'http://a/Z'::bytea; DELETE FROM \"Que\"");
  const testing::ToolRun resumed = Tables({"copy", "--resume", source.str(), "--server", server});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.out,
              AllOf(HasSubstr("Pages: 1 record copied, 1 there already; the source holds 2, the "
                              "target 2"),
                    HasSubstr("Que: 1 record copied; the source holds 1"),
                    HasSubstr("Track: 0 records copied, 1 there already")));
  // Another set is never merged in: the counts disagree and say so.
  db_->Psql("INSERT INTO \"Track\" VALUES ('http://other/'::bytea)");
  const testing::ToolRun merged = Tables({"copy", "--resume", source.str(), "--server", server});
  EXPECT_EQ(merged.status, 1);
  EXPECT_THAT(merged.err, AllOf(HasSubstr("does not agree"),
                                HasSubstr("\"Track\": source 1, copied 0, there already 1, "
                                          "target 2"),
                                HasSubstr("--resume adds the rest")));
  db_->Psql("DELETE FROM \"Track\" WHERE \"TRACK\" = 'http://other/'::bytea");

  TempFolder back;
  ASSERT_EQ(Tables({"create", back.str()}).status, 0);
  const testing::ToolRun down = Tables({"copy", "--server", server, back.str()});
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(Tables({"counts", back.str()}).out, "Pages 2\nQue 1\nTrack 1\n");
  FileStore copied(back.path(), false);
  EXPECT_EQ(copied.Table("Pages").Find("http://a/Z"),
            (Record{"Z\0z"s, "", "", "http://a/Z", "", "4", "m@a"}));
  EXPECT_EQ(copied.Table("Que").First(), (Record{"http://q/\xff"}));
}

TEST_F(TablesServer, RefusesBadCommandLinesAndAPasswordInTheConnectionString) {
  using Args = std::vector<std::string>;
  const std::string server = db_->ConnInfo();
  for (const Args& args :
       {Args{"copy"}, Args{"copy", "a"}, Args{"copy", "a", "b"}, Args{"copy", "--server"},
        Args{"copy", "--server", server, "a", "b"}, Args{"counts"}, Args{"create", "--server"}}) {
    EXPECT_EQ(Tables(args).status, 2) << ::testing::PrintToString(args);
  }
  const testing::ToolRun withPassword = Tables(
      {"create", "--server", server + " password=" + std::string(PostgresCluster::kPassword)});
  EXPECT_EQ(withPassword.status, 1);
  EXPECT_THAT(withPassword.err, HasSubstr("holds a password"));
  EXPECT_EQ(db_->Psql("SELECT count(*) FROM pg_tables WHERE tablename = 'Pages'"), "0\n");

  // No tables on the server yet: the command that makes them is named.
  for (const Args& args :
       {Args{"counts", "--server", server}, Args{"repair", "--server", server}}) {
    const testing::ToolRun none = Tables(args);
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.err, HasSubstr("harvik-tables create --server"));
  }
  // Repair leaves a server to its own tools, and says so.
  ASSERT_EQ(Tables({"create", "--server", server}).status, 0);
  const testing::ToolRun repair = Tables({"repair", "--server", server});
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_THAT(repair.out,
              AllOf(HasSubstr("repair does not apply to the table server: database " + db_->Name()),
                    HasSubstr("its own tools")));
}

}  // namespace
}  // namespace quarvel
