// Whole crawl sessions on the tables of a PostgreSQL server that the tests
// start: the same site crawled on the files and on the server saves the same
// records, and a connection that breaks mid-crawl ends the session as a lost
// network does, with nothing taken lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crawl/ConnectivityProbe.h"
#include "crawl/SessionFixture.h"
#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "data/Responses.h"
#include "data/ServerTables.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/Subprocess.h"

namespace quarvel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::PostgresCluster;
using testing::ServerDatabase;
using testing::Session;
using Records = std::vector<std::vector<std::string>>;

// Every record of a server table in key order.
Records ServerRecords(RecordTable& table) {
  Records records;
  std::optional<std::string> after;
  do {
    after = table.Scan(after, 100, [&](const std::vector<std::string_view>& values) {
      records.emplace_back(values.begin(), values.end());
    });
  } while (after);
  return records;
}

// A small site with links, 8-bit text (a Latin-1 page), a page the save
// rules refuse and one that is not found.
void ServeSite(testing::HttpServer& server) {
  server.Serve("www.a.org", "/",
               testing::HttpResponse::Page(testing::SavablePage(
                   "Home",
                   "<a href=\"/cafe.htm\">c</a> <a href=\"/b.htm\">b</a> "
                   "<a href=\"/gone.htm\">g</a> <a href=\"/short.htm\">s</a>")));
  server.Serve(
      "www.a.org", "/cafe.htm",
      testing::HttpResponse::Page(testing::SavablePage("Caf\xe9 cr\xe8me", "<a href=\"/\">h</a>"),
                                  "text/html; charset=iso-8859-1"));
  server.Serve("www.a.org", "/b.htm",
               testing::HttpResponse::Page(testing::SavablePage("B", "<a href=\"/d.htm\">d</a>")));
  server.Serve("www.a.org", "/d.htm",
               testing::HttpResponse::Page(testing::SavablePage("D \xff\x01")));
  server.Serve("www.a.org", "/short.htm", testing::HttpResponse::Page("<html>no title</html>"));
  server.Serve("www.a.org", "/gone.htm", testing::HttpResponse::Status(404, "Not Found"));
}

// The addresses of the track table that are neither saved nor in the que,
// apart from the pages of ServeSite that are never saved.
std::vector<std::string> TakenAndLost(TableStore& store) {
  const Records que = ServerRecords(store.Table("Que"));
  const Records pages = ServerRecords(store.Table("Pages"));
  std::vector<std::string> lost;
  for (const auto& record : ServerRecords(store.Table("Track"))) {
    const std::string& url = record[0];
    if (url == "http://www.a.org/short.htm" || url == "http://www.a.org/gone.htm") continue;
    const bool queued = std::find(que.begin(), que.end(), record) != que.end();
    const bool saved =
        std::any_of(pages.begin(), pages.end(),
                    [&url](const std::vector<std::string>& page) { return page[3] == url; });
    if (!queued && !saved) lost.push_back(url);
  }
  return lost;
}

// Puts the URLs into the que and track files of the program folder.
void QueueInFolder(const std::filesystem::path& folder, const std::vector<std::string>& urls) {
  FileStore files(folder, true);
  for (const std::string& url : urls) {
    files.Table("Que").AppendIfAbsent({url});
    files.Table("Track").AppendIfAbsent({url});
  }
}

// A tool run in `folder` as its program folder, with the server's password
// where libpq looks for it.
testing::ToolRun RunIn(const testing::TempFolder& folder, const std::string& tool,
                       const std::vector<std::string>& args) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                 {"HARVIK_HOME", folder.str()},
                 {"PGPASSWORD", PostgresCluster::kPassword}};
  return testing::RunTool(testing::BinPath(tool), args, "", options);
}

// The settings file of a headless crawl through the loopback site at
// `port`, links followed, the tables on the server `conninfo` names.
void WriteSettings(const testing::TempFolder& folder, int port, const std::string& conninfo) {
  folder.Write("harvik.ini",
               "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(port) +
                   "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
                   "[OPTIONS]\r\nFOLLOW=1\r\n[PATHS]\r\nSERVER=" +
                   conninfo + "\r\n");
}

// A session on the server database `db`, its que and track table seeded
// with `urls` as a que file would.
void OnServer(Session& session, const ServerDatabase& db, const std::vector<std::string>& urls) {
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  for (const std::string& url : urls) {
    store.Table("Que").AppendIfAbsent({url});
    store.Table("Track").AppendIfAbsent({url});
  }
  session.settings.TableServer = db.ConnInfo();
}

// Why the one session shown ended ("" unless exactly one summary was shown).
std::string EndReason(const testing::FakeView& view) {
  return view.summaries.size() == 1 ? view.summaries[0].reason : std::string();
}

// The texts of the message boxes shown.
std::vector<std::string> MessageTexts(const testing::FakePrompter& prompter) {
  std::vector<std::string> texts;
  for (const auto& message : prompter.messages) texts.push_back(message.text);
  return texts;
}

// What a session that fails at once throws; "" when it does not.
std::string ErrorOfSession(Crawler& crawler) {
  try {
    crawler.RunSession();
  } catch (const EngineError& e) {
    return e.what();
  }
  return {};
}

class ServerCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
  }

  PostgresCluster* cluster_ = nullptr;
};

TEST_F(ServerCrawl, SavesExactlyWhatTheFilesSave) {
  const std::vector<std::string> start = {"http://www.a.org/"};
  Session files;
  files.settings.FollowLinks = 1;
  ServeSite(files.server);
  files.Queue(start);
  files.crawler.RunSession();

  Session server;
  server.settings.FollowLinks = 1;
  ServeSite(server.server);
  const ServerDatabase db(*cluster_);
  OnServer(server, db, start);
  server.crawler.RunSession();

  ASSERT_TRUE(server.prompter.messages.empty()) << server.prompter.messages.front().text;
  ServerStore store(db.ConnInfo());
  const Records pages = testing::Records(files.data.Pages());
  ASSERT_EQ(pages.size(), 4U) << ::testing::PrintToString(
      pages);  // home, café, b, d: the short page and the 404 are not saved
  EXPECT_EQ(ServerRecords(store.Table("Pages")), pages);
  EXPECT_EQ(ServerRecords(store.Table("Que")), testing::Records(files.data.Que()));
  EXPECT_EQ(ServerRecords(store.Table("Track")), testing::Records(files.data.Track()));
  EXPECT_THAT(pages, ::testing::Contains(::testing::Contains(HasSubstr("Caf\xe9 cr\xe8me"))));
  // The counts shown are the server's; the folder's table files were not used.
  EXPECT_EQ(server.view.panels[0], files.view.panels[0]);
  EXPECT_EQ(server.view.panels[2], files.view.panels[2]);
  EXPECT_TRUE(testing::Records(server.data.Pages()).empty());
  EXPECT_FALSE(server.stats.ConnectionLost(server.stats.SessionCount()));
}

// The records of a responses table with the times of the requests left
// out, which no two crawls share.
Records Timeless(Records records) {
  for (auto& record : records) {
    record[ResponseField::Millis].clear();
    record[ResponseField::RequestedAt].clear();
  }
  return records;
}

// A session whose folder holds a responses file, as a folder made by
// harvik-tables create does.
void WithResponsesFile(Session& session) {
  CreateResponsesTable(session.folder.path());
  session.settings.ResponsesFile = "responses.dat";
  session.data.BindDataFiles(session.settings);
}

// On the server, the session records what every request got in the
// server's Responses table, the same records as the files' for the same
// crawl, and leaves the folder's responses file alone.
TEST_F(ServerCrawl, RecordsTheResponsesTheFilesRecord) {
  // One request at a time, and several in flight with requests ahead.
  for (const int parallel : {1, 8}) {
    SCOPED_TRACE("PARALLEL=" + std::to_string(parallel));
    const std::vector<std::string> start = {"http://www.a.org/"};
    Session files;
    files.settings.FollowLinks = 1;
    files.settings.Parallel = parallel;
    ServeSite(files.server);
    WithResponsesFile(files);
    files.Queue(start);
    files.crawler.RunSession();

    Session server;
    server.settings.FollowLinks = 1;
    server.settings.Parallel = parallel;
    ServeSite(server.server);
    WithResponsesFile(server);
    const ServerDatabase db(*cluster_);
    OnServer(server, db, start);
    server.crawler.RunSession();

    ASSERT_TRUE(server.prompter.messages.empty()) << server.prompter.messages.front().text;
    const Records recorded = testing::Records(files.data.Responses());
    // Home, café, b, d, short, gone: each answered, each but home linked from a page.
    ASSERT_EQ(recorded.size(), 6U) << ::testing::PrintToString(recorded);
    ServerStore store(db.ConnInfo());
    const Records onServer = ServerRecords(store.Table("Responses"));
    EXPECT_EQ(Timeless(onServer), Timeless(recorded));
    EXPECT_EQ(store.Table("Responses").Count(), 6);
    for (const auto& record : onServer) {
      EXPECT_EQ(record[ResponseField::State], "answered") << record[0];
      EXPECT_FALSE(record[ResponseField::RequestedAt].empty()) << record[0];
    }
    EXPECT_TRUE(testing::Records(server.data.Responses()).empty());
    EXPECT_THAT(server.view.notices, ::testing::Not(::testing::Contains(HasSubstr("Responses"))));
  }
}

// A server made before the responses table: the crawl saves as ever,
// records nothing (not into the folder's file either) and says so once.
TEST_F(ServerCrawl, AServerWithoutTheResponsesTableRecordsNothingAndSaysSoOnce) {
  Session session;
  session.settings.FollowLinks = 1;
  ServeSite(session.server);
  WithResponsesFile(session);
  const ServerDatabase db(*cluster_);
  OnServer(session, db, {"http://www.a.org/"});
  db.Psql("DROP TABLE \"Responses\"; DROP TABLE \"ResponsesCount\"");

  session.crawler.RunSession();
  // A second session of the run, on a que given something to take.
  ServerStore(db.ConnInfo()).Table("Que").AppendIfAbsent({"http://www.a.org/b.htm"});
  session.crawler.RunSession();

  ASSERT_TRUE(session.prompter.messages.empty()) << session.prompter.messages.front().text;
  ServerStore store(db.ConnInfo());
  EXPECT_FALSE(store.Has("Responses"));
  EXPECT_EQ(store.Table("Pages").Count(), 4);
  EXPECT_TRUE(testing::Records(session.data.Responses()).empty());
  EXPECT_THAT(session.view.notices,
              ::testing::ElementsAre(AllOf(HasSubstr("no Responses table"),
                                           HasSubstr("harvik-tables create --server"))));
}

// The connection broken by the server mid-crawl (its backend terminated, as
// when the server restarts): the session ends without an error box, as a lost
// connection, the message says so with the server's words, and every URL is
// either saved or still in the que.
TEST_F(ServerCrawl, ALostConnectionEndsTheSessionAndLosesNothingTaken) {
  const std::vector<std::string> start = {"http://www.a.org/"};
  Session session;
  session.settings.FollowLinks = 1;
  ServeSite(session.server);
  const ServerDatabase db(*cluster_);
  OnServer(session, db, start);
  bool cut = false;
  session.pump.onPump = [&](int) {
    if (cut || session.view.SavedPageCount() < 2) return;
    cut = true;
    db.Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db.Name() +
            "' AND pid <> pg_backend_pid()");
  };

  EXPECT_EQ(ErrorOfSession(session.crawler), "");

  ASSERT_TRUE(cut);
  EXPECT_TRUE(session.stats.ConnectionLost(session.stats.SessionCount()));
  // The summary says so too: the session did not end for an empty que.
  EXPECT_EQ(EndReason(session.view), "the connection was lost");
  EXPECT_THAT(MessageTexts(session.prompter),
              ::testing::ElementsAre(
                  ::testing::AllOf(HasSubstr("connection to the table server has been lost"),
                                   ::testing::AnyOf(HasSubstr("terminating connection"),
                                                    HasSubstr("server closed the connection")))));
  ServerStore store(db.ConnInfo());
  // Every address known to the track table is saved, refused by the save
  // rules, not found, or still in the que.
  EXPECT_THAT(TakenAndLost(store), ::testing::IsEmpty());
}

// The server's own refusal of a write (here a rule of the database's owner)
// ends the session with the server's words for the error box, and the
// counts shown are the server's, not the folder's files'.
TEST_F(ServerCrawl, TheServersOwnErrorReachesTheErrorBoxWithItsWords) {
  Session session;
  session.settings.FollowLinks = 1;
  ServeSite(session.server);
  const ServerDatabase db(*cluster_);
  OnServer(session, db, {"http://www.a.org/"});
  db.Psql(
      "ALTER TABLE \"Pages\" ADD CONSTRAINT no_d CHECK (\"URL\" <> "
      "convert_to('http://www.a.org/d.htm', 'UTF8'))");

  const std::string error = ErrorOfSession(session.crawler);

  EXPECT_THAT(error, ::testing::AllOf(HasSubstr("Pages"), HasSubstr("violates check constraint"),
                                      HasSubstr("no_d")));
  ServerStore store(db.ConnInfo());
  EXPECT_GE(store.Table("Que").Count(), 1);  // d.htm at least, unsaved
  EXPECT_EQ(session.view.panels[0], "Database: " + std::to_string(store.Table("Pages").Count()));
  EXPECT_EQ(session.view.panels[1], "Que: " + std::to_string(store.Table("Que").Count()));
  EXPECT_THAT(TakenAndLost(store), ::testing::IsEmpty());
}

// The server itself stopped mid-crawl: the session ends the same way, and
// the next session, on a server that cannot be reached, fails before it
// takes anything, with libpq's words in the error box.
TEST(StoppedServerCrawl, EndsTheSessionAsALostConnection) {
  if (PostgresCluster::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server is not installed";
  auto cluster = std::make_unique<PostgresCluster>();  // of its own, since it is stopped
  auto db = std::make_unique<ServerDatabase>(*cluster);
  Session session;
  session.settings.FollowLinks = 1;
  ServeSite(session.server);
  OnServer(session, *db, {"http://www.a.org/"});
  const std::string port = std::to_string(cluster->Port());
  session.pump.onPump = [&](int) {
    if (cluster && session.view.SavedPageCount() >= 1) cluster.reset();
  };

  EXPECT_EQ(ErrorOfSession(session.crawler), "");
  ASSERT_EQ(cluster, nullptr);
  EXPECT_TRUE(session.stats.ConnectionLost(session.stats.SessionCount()));

  EXPECT_THAT(ErrorOfSession(session.crawler),
              ::testing::AllOf(HasSubstr("cannot connect"), HasSubstr(port)));
  // One message, of the lost connection; the failed start is the error box's.
  EXPECT_THAT(MessageTexts(session.prompter),
              ::testing::ElementsAre(HasSubstr("connection to the table server has been lost")));
}

// The headless program with [PATHS] SERVER: the start address goes to the
// server's que, the crawl saves there, the counts printed are the server's;
// a server that cannot be reached fails the run with libpq's words.
TEST_F(ServerCrawl, TheHeadlessProgramCrawlsOnTheServerItsSettingsName) {
  const std::string local = GetLocalAddress();
  if (local.empty() || local == "127.0.0.1" || local == "0.0.0.0") {
    GTEST_SKIP() << "this machine has no address other than loopback; harvik would find the "
                    "connection lost";
  }
  testing::HttpServer site;
  ServeSite(site);
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  testing::TempFolder folder;
  ASSERT_EQ(RunIn(folder, "harvik-tables", {"create", folder.str()}).status, 0);
  WriteSettings(folder, site.Port(), db.ConnInfo());

  const testing::ToolRun crawled = RunIn(folder, "harvik", {"http://www.a.org/", "/start"});

  EXPECT_EQ(crawled.status, 0) << crawled.err;
  EXPECT_THAT(crawled.out, HasSubstr("Database: 4"));
  // Which store is in use is said, and the password never.
  EXPECT_THAT(crawled.err, HasSubstr("The tables are on the table server: database " + db.Name() +
                                     " on 127.0.0.1:"));
  EXPECT_THAT(crawled.out + crawled.err, ::testing::Not(HasSubstr(PostgresCluster::kPassword)));
  ServerStore store(db.ConnInfo());
  EXPECT_EQ(store.Table("Pages").Count(), 4);
  EXPECT_EQ(store.Table("Que").Count(), 0);
  FileStore files(folder.path(), false);
  EXPECT_EQ(files.Table("Pages").Count() + files.Table("Que").Count(), 0);
}

// The command line's flushes empty the server's tables, not the files.
TEST_F(ServerCrawl, TheFlushesEmptyTheServersTables) {
  const ServerDatabase db(*cluster_);
  testing::TempFolder folder;
  ASSERT_EQ(RunIn(folder, "harvik-tables", {"create", folder.str()}).status, 0);
  QueueInFolder(folder.path(), {"http://www.c.org/"});
  Session seeded;
  OnServer(seeded, db, {"http://www.b.org/"});
  WriteSettings(folder, 1, db.ConnInfo());

  const testing::ToolRun flushed = RunIn(folder, "harvik", {"/flush:que", "/flush:database"});

  EXPECT_EQ(flushed.status, 0) << flushed.err;
  ServerStore store(db.ConnInfo());
  EXPECT_EQ(store.Table("Que").Count(), 0);
  EXPECT_EQ(store.Table("Track").Count(), 1);
  FileStore files(folder.path(), false);
  EXPECT_EQ(files.Table("Que").Count(), 1);
}

// The command line's que import fills the server's que and track table, not
// the files, and is counted as the import into the files is.
TEST_F(ServerCrawl, TheQueImportFillsTheServersTables) {
  const ServerDatabase db(*cluster_);
  testing::TempFolder folder;
  ASSERT_EQ(RunIn(folder, "harvik-tables", {"create", folder.str()}).status, 0);
  Session seeded;
  OnServer(seeded, db, {"http://www.b.org/"});
  WriteSettings(folder, 1, db.ConnInfo());
  folder.Write("list.txt", "http://www.b.org/\r\nhttp://www.c.org/\r\nnot one\r\n");

  const testing::ToolRun imported = RunIn(folder, "harvik", {"/importque:list.txt"});

  EXPECT_EQ(imported.status, 0) << imported.err;
  ServerStore store(db.ConnInfo());
  EXPECT_EQ(ServerRecords(store.Table("Que")),
            (Records{{"http://www.b.org/"}, {"http://www.c.org/"}}));
  EXPECT_EQ(ServerRecords(store.Table("Track")), ServerRecords(store.Table("Que")));
  FileStore files(folder.path(), false);
  EXPECT_EQ(files.Table("Que").Count() + files.Table("Track").Count(), 0);
}

// A server that cannot be reached fails the run with libpq's words.
TEST(UnreachableServerCrawl, FailsTheRunWithTheServersWords) {
  testing::TempFolder folder;
  ASSERT_EQ(RunIn(folder, "harvik-tables", {"create", folder.str()}).status, 0);
  QueueInFolder(folder.path(), {"http://www.c.org/"});
  // A port nothing listens on.
  WriteSettings(folder, 1, "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5");

  const testing::ToolRun refused = RunIn(folder, "harvik", {"/start"});

  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, ::testing::AllOf(HasSubstr("cannot connect"), HasSubstr("refused")));
  FileStore files(folder.path(), false);
  EXPECT_EQ(files.Table("Que").Count(), 1);
}

}  // namespace
}  // namespace quarvel
