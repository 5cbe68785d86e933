// harvik-tables import, export and report with --server, run as the program
// it is against a real PostgreSQL server: the same files imported into a
// folder and into a server say the same and export the same bytes back, in
// every export the folder has (que, saved, track, pages, sitemap,
// responses) and every report; a server without the responses table, one
// out of reach and bad command lines are refused with their reasons.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/Responses.h"
#include "data/ServerTables.h"
#include "data/TableEngine.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PostgresCluster;
using testing::TempFolder;
using Args = std::vector<std::string>;

class TablesServerTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    db_ = std::make_unique<testing::ServerDatabase>(*cluster_);
    home_.Write("pgpass", "127.0.0.1:" + std::to_string(cluster_->Port()) + ":*:" +
                              PostgresCluster::kUser + ":" + PostgresCluster::kPassword + "\n");
    ::chmod((home_ / "pgpass").c_str(), 0600);
    ASSERT_EQ(Tables({"create", "--server", db_->ConnInfo()}).status, 0);
    ASSERT_EQ(Tables({"create", folder_.str()}).status, 0);
  }

  // The tool, with the password in its file only.
  testing::ToolRun Tables(const Args& args) const {
    testing::RunOptions options;
    options.env = {{"PGPASSWORD", ""}, {"PGPASSFILE", (home_ / "pgpass").string()}};
    testing::ToolRun run = testing::RunTool(testing::BinPath("harvik-tables"), args, "", options);
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(PostgresCluster::kPassword)));
    return run;
  }

  // The command run on the folder and on the server, in the folder's place;
  // both succeed and print the same once their own paths are left out. The
  // file written by each (`out` a path in the arguments) holds the same.
  void Both(const Args& before, const Args& after = {}, const std::string& out = "") {
    Args onFolder = before;
    Args onServer = before;
    if (!out.empty()) {
      onFolder.push_back((files_ / ("folder-" + out)).string());
      onServer.push_back((files_ / ("server-" + out)).string());
    }
    onFolder.push_back(folder_.str());
    onServer.insert(onServer.end(), {"--server", db_->ConnInfo()});
    onFolder.insert(onFolder.end(), after.begin(), after.end());
    onServer.insert(onServer.end(), after.begin(), after.end());
    const testing::ToolRun a = Tables(onFolder);
    const testing::ToolRun b = Tables(onServer);
    SCOPED_TRACE(::testing::PrintToString(onServer));
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::string printed = a.out;
    if (!out.empty()) {
      const std::string from = (files_ / ("folder-" + out)).string();
      const std::string to = (files_ / ("server-" + out)).string();
      if (const size_t at = printed.find(from); at != std::string::npos) {
        printed.replace(at, from.size(), to);
      }
      EXPECT_EQ(files_.Read("server-" + out), files_.Read("folder-" + out));
    }
    EXPECT_EQ(b.out, printed);
    printedAll_ += b.out;
  }

  PostgresCluster* cluster_ = nullptr;
  std::unique_ptr<testing::ServerDatabase> db_;
  TempFolder home_;
  TempFolder folder_;
  TempFolder files_;
  std::string printedAll_;
};

TEST_F(TablesServerTransfer, ImportsAndExportsAsOnTheFolder) {
  // Lines of every kind: 8-bit bytes, a repeat, a line that is no address,
  // an https:// one (not followed), fields missing and one too many.
  files_.Write("db.txt",
               "Caf\xe9|D|K|http://p/\xe9|Mon, 01 Jan 2001 10:00:00 GMT|12|m@p\n"
               "T|D|K|http://p/b|L|S|E|more\nonly a title\nT2|||http://p/a||3|\n");
  files_.Write("que.txt", "http://q/2\r\nhttp://q/1\r\nhttp://q/1\r\nnot one\r\nhttps://q/s\r\n");
  files_.Write("track.txt", "http://t/\xff\nhttp://q/1\n");
  for (const char* table : {"database", "que", "track"}) {
    const std::string file = std::string(table == std::string("database") ? "db" : table) + ".txt";
    Both({"import", table, (files_ / file).string()});
  }
  EXPECT_THAT(printedAll_, HasSubstr("Database: 4, Que: 2, Track: 6"));
  for (const char* table : {"que", "saved", "track"}) Both({"export", table}, {}, table);
  Both({"export", "pages"}, {"--format", "jsonl"}, "pages.jsonl");
  Both({"export", "pages"}, {"--site", "P"}, "pages.csv");
  Both({"export", "sitemap"}, {"--base", "http://maps/"}, "map.xml");
  EXPECT_THAT(files_.Read("server-pages.jsonl"), HasSubstr("Caf\xc3\xa9"));
  Both({"report", "sites"});
  EXPECT_THAT(printedAll_, HasSubstr("pages: 4 on 2 sites"));

  // --https takes https:// addresses too, on a server, where no settings
  // file says so.
  files_.Write("secure.txt", "https://q/s\n");
  const testing::ToolRun https = Tables(
      {"import", "que", (files_ / "secure.txt").string(), "--server", db_->ConnInfo(), "--https"});
  EXPECT_EQ(https.status, 0) << https.err;
  EXPECT_THAT(https.out, HasSubstr("1 added"));
}

TEST_F(TablesServerTransfer, ExportsAndReportsTheResponsesAsOnTheFolder) {
  Database database;
  database.SetDirectory(folder_.path());
  database.Connect();
  Table file(database, TableKind::Responses);
  file.SetTableName("responses.dat");
  file.Open();
  ServerStore server(db_->ConnInfo());
  const auto answer = [&](const std::string& url, int status, const std::string& outcome) {
    RecordQueued(file, url, "http://s/\xe9");
    RecordQueued(server.Table("Responses"), url, "http://s/\xe9");
    ResponseAnswer a;
    a.url = url;
    a.status = status;
    a.requestedAt = "2027-01-02T20:00:00Z";
    a.outcome = outcome;
    RecordAnswer(file, a);
    RecordAnswer(server.Table("Responses"), a);
  };
  for (int i = 0; i < 1200; ++i) answer("http://s/ok" + std::to_string(i), 200, "saved");
  answer("http://s/gone", 404, "Not Found (404)");
  answer("http://s/down", 503, "Server Error (503)");
  answer("http://dead/", 0, "Host Not Found");
  RecordQueued(file, "http://s/later", "http://s/ok1");
  RecordQueued(server.Table("Responses"), "http://s/later", "http://s/ok1");
  file.Close();

  Both({"export", "responses"}, {}, "all.csv");
  Both({"export", "responses"}, {"--format", "jsonl", "--status", "broken"}, "broken.jsonl");
  Both({"export", "responses"}, {"--status", "2xx"}, "ok.csv");
  for (const char* format : {"text", "csv", "jsonl"}) {
    Both({"report", "status"}, {"--format", format});
    Both({"report", "broken"}, {"--format", format});
    Both({"report", "sites"}, {"--format", format});
  }
  EXPECT_THAT(printedAll_, HasSubstr("exported 1204 records"));
  EXPECT_THAT(printedAll_, HasSubstr("queued    1"));
  EXPECT_THAT(printedAll_, HasSubstr("linked from http://s/\xc3\xa9"));
}

TEST_F(TablesServerTransfer, RefusesWhatCannotBeDone) {
  const std::string server = db_->ConnInfo();
  const std::string file = (files_ / "x.txt").string();
  files_.Write("x.txt", "http://a/\n");
  struct Case {
    Args args;
    int status;
    const char* message;
  };
  const std::string unreachable = "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5";
  const Case cases[] = {
      {{"import", "que", file, "--server"}, 2, "--server takes a connection string"},
      {{"import", "que", file, folder_.str(), "--https"}, 2, "import takes database, que or track"},
      {{"import", "que", file, "--server", server, folder_.str()}, 2, "or --server CONNINFO"},
      {{"export", "que", file, "--server", server, "--https"}, 2, "export takes que"},
      {{"report", "status", folder_.str(), "--server", server}, 2, "takes one folder or --server"},
      {{"import", "que", file, "--server", unreachable}, 1, "cannot connect"},
      {{"export", "pages", file, "--server", unreachable}, 1, "cannot connect"},
      {{"report", "broken", "--server", unreachable}, 1, "cannot connect"},
      {{"report", "sites", "--server", unreachable}, 1, "cannot connect"},
      {{"search", "word", "--server", server}, 1, "search needs the tables in a folder"},
  };
  for (const Case& c : cases) {
    const testing::ToolRun run = Tables(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
  // A server made before the responses table names the command that adds it.
  db_->Psql("DROP TABLE \"Responses\"; DROP TABLE \"ResponsesCount\"");
  for (const Args& args : {Args{"report", "status", "--server", server},
                           Args{"export", "responses", file, "--server", server}}) {
    const testing::ToolRun run = Tables(args);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
    EXPECT_THAT(run.err, HasSubstr("has no responses table")) << ::testing::PrintToString(args);
    EXPECT_THAT(run.err, HasSubstr("harvik-tables create --server"));
  }
  EXPECT_EQ(files_.Read("x.txt"), "http://a/\n");
}

}  // namespace
}  // namespace quarvel
