// The tables on a PostgreSQL server (data/ServerTables.h), against a real
// server the tests start (support/PostgresCluster.h): every byte kept, byte
// order, the store's operations and work, the connection string's refusal
// of a password, a stopped server, and the copy between a folder and a
// server both ways.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "data/ServerTables.h"
#include "data/StoreCopy.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PostgresCluster;
using testing::ServerDatabase;
using testing::TempFolder;
using namespace std::string_literals;

// Each test on the process's shared server, skipped with the reason when
// there is none.
class OnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
  }
  PostgresCluster* cluster_ = nullptr;
};
using ServerTables = OnServer;
using StoreCopy = OnServer;

// Every record of `table` in the order the store hands them out.
std::vector<Record> AllRecords(RecordTable& table, std::int64_t run = 2) {
  std::vector<Record> records;
  std::optional<std::string> after;
  do {
    after = table.Scan(after, run, [&](const std::vector<std::string_view>& values) {
      records.emplace_back(values.begin(), values.end());
    });
  } while (after);
  return records;
}

// Keys whose byte order differs from any language's order: upper case
// before lower, 8-bit bytes after ASCII, a NUL inside a key.
const std::vector<std::string>& AwkwardKeys() {
  static const std::vector<std::string> keys = {
      "http://a/b",    "http://a/Z",    "http://a/\xe9t\xe9",   "http://a/\x01",
      "http://a/\xff", "http://a/\0x"s, "http://a/caf\xc3\xa9", "http://a/"};
  return keys;
}

TEST_F(ServerTables, KeepsEveryByteAndHandsRecordsBackInByteOrder) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  RecordTable& pages = store.Table("Pages");
  RecordTable& que = store.Table("Que");

  std::vector<std::string> sorted = AwkwardKeys();
  for (const std::string& key : AwkwardKeys()) {
    // Title with Latin-1, a NUL and every high byte kind; Email left out.
    EXPECT_TRUE(pages.AppendIfAbsent({"Caf\xe9 \0 \x80\xff"s + key, "", "k", key, "1999", "12"}));
    EXPECT_TRUE(que.AppendIfAbsent({key}));
  }
  EXPECT_FALSE(que.AppendIfAbsent({AwkwardKeys()[0]}));
  std::sort(sorted.begin(), sorted.end());

  std::vector<std::string> scanned;
  for (const Record& r : AllRecords(que)) scanned.push_back(r[0]);
  EXPECT_EQ(scanned, sorted);
  EXPECT_EQ(que.Count(), static_cast<std::int64_t>(sorted.size()));

  const std::vector<Record> all = AllRecords(pages, 3);
  ASSERT_EQ(all.size(), sorted.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Record expected = {
        "Caf\xe9 \0 \x80\xff"s + sorted[i], "", "k", sorted[i], "1999", "12", ""};
    EXPECT_EQ(all[i], expected) << i;
  }
  // Chosen fields in the order asked, the runs going on from the key.
  std::vector<std::string> pairs;
  std::optional<std::string> after;
  do {
    after = pages.Scan(after, 3,
                       [&](const std::vector<std::string_view>& v) {
                         ASSERT_EQ(v.size(), 2u);
                         pairs.push_back(std::string(v[0]) + "|" + std::string(v[1]));
                       },
                       {5, 3});
  } while (after);
  ASSERT_EQ(pairs.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(pairs[i], "12|" + sorted[i]) << i;
  EXPECT_THROW(pages.Scan(std::nullopt, 1, [](const auto&) {}, {7}), EngineError);

  // What the server holds, read past the store: the bytes themselves.
  EXPECT_EQ(db.Psql("SELECT encode(\"Title\", 'hex') FROM \"Pages\" WHERE \"URL\" = "
                    "'http://a/\\377'::bytea"),
            "436166e920002080ff"
            "687474703a2f2f612fff\n");

  const std::optional<Record> found = pages.Find("http://a/\0x"s);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[3], "http://a/\0x"s);
  EXPECT_FALSE(pages.Find("http://a/\0"s));
  EXPECT_EQ(que.First()->at(0), sorted[0]);
  EXPECT_EQ(que.Take()->at(0), sorted[0]);
  EXPECT_EQ(que.First()->at(0), sorted[1]);
  EXPECT_TRUE(que.Delete(sorted[1]));
  EXPECT_FALSE(que.Delete(sorted[1]));
  EXPECT_EQ(que.Count(), static_cast<std::int64_t>(sorted.size()) - 2);
  // Many at once: a key twice in the batch or already there is added once.
  EXPECT_EQ(
      que.AppendAllIfAbsent({{"http://n/\xe9"}, {"http://n/\xe9"}, {sorted[2]}, {"http://n/"}}), 2);
  EXPECT_EQ(que.Find("http://n/\xe9"), (Record{"http://n/\xe9"}));
  EXPECT_EQ(que.Count(), static_cast<std::int64_t>(sorted.size()));
  que.Empty();
  EXPECT_EQ(que.Count(), 0);
  EXPECT_FALSE(que.First());
  EXPECT_FALSE(que.Take());
  EXPECT_EQ(db.Psql("SELECT count(*) FROM \"Que\""), "0\n");
}

// Put: a new key is added, a known one takes the new values but in the
// kept fields, the count follows only the records added, 8-bit bytes stay
// exact, and too many values are refused with nothing written.
TEST_F(ServerTables, PutAddsOrReplacesAllButTheKeptFields) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  RecordTable& responses = store.Table("Responses");
  const std::string url = "http://a/caf\xe9";

  responses.Put({url, "http://a/", "queued", "0"}, {1});
  EXPECT_EQ(
      AllRecords(responses),
      (std::vector<Record>{{url, "http://a/", "queued", "0", "", "", "", "", "", "", "", ""}}));
  responses.Put({url, "", "answered", "200", url, "text/html", "", "", "12", "3", "T", "saved"},
                {1});
  responses.Put({"http://b/", "", "answered", "404"}, {});
  EXPECT_EQ(
      AllRecords(responses),
      (std::vector<Record>{
          {url, "http://a/", "answered", "200", url, "text/html", "", "", "12", "3", "T", "saved"},
          {"http://b/", "", "answered", "404", "", "", "", "", "", "", "", ""}}));
  EXPECT_EQ(responses.Count(), 2);
  responses.Put({"http://b/", "x", "queued"}, {});
  EXPECT_EQ(responses.Find("http://b/").value()[1], "x");  // nothing kept: every field replaced
  EXPECT_EQ(responses.Count(), 2);
  EXPECT_THROW(responses.Put(Record(13, "v"), {}), EngineError);
  EXPECT_EQ(responses.Count(), 2);
}

// The appends of many records in few statements: the same answer for each
// record as the files give, over pieces of the statement's size, with keys
// repeated within a piece and across pieces, keys already held, 8-bit bytes
// and NULs, and records shorter than the schema; the count follows.
TEST_F(ServerTables, ManyAppendsAnswerForEachRecordAsTheFilesDo) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore server(db.ConnInfo());
  TempFolder folder;
  CreateProgramTables(folder.path());
  FileStore files(folder.path(), true);
  std::vector<Record> records;
  for (int i = 0; i < 4500; ++i) {
    // Every fifth key comes again 1999 records later, across a piece.
    const int n = i % 5 == 0 && i >= 1999 ? i - 1999 : i;
    records.push_back({"T\xe9" + std::to_string(i), "d\0"s + std::to_string(i), "",
                       "http://a/" + std::to_string(n) + (n % 7 ? "" : "\xff")});
  }
  records.push_back(records[3]);  // a repeat within the last piece
  for (TableStore* store : {static_cast<TableStore*>(&server), static_cast<TableStore*>(&files)}) {
    store->Table("Pages").AppendIfAbsent(records[10]);  // held before
  }

  const std::vector<bool> onServer = server.Table("Pages").AppendEachIfAbsent(records);
  const std::vector<bool> onFiles = files.Table("Pages").AppendEachIfAbsent(records);

  EXPECT_EQ(onServer, onFiles);
  EXPECT_FALSE(onServer[10]);
  EXPECT_FALSE(onServer.back());
  EXPECT_EQ(std::count(onServer.begin(), onServer.end(), true), server.Table("Pages").Count() - 1);
  EXPECT_EQ(AllRecords(server.Table("Pages"), 1000), AllRecords(files.Table("Pages"), 1000));
  // One record too wide: those before it are added, then it is refused.
  std::vector<Record> wide = {{"t", "", "", "http://b/1"}, Record(8, "x")};
  EXPECT_THROW(server.Table("Pages").AppendEachIfAbsent(wide), EngineError);
  EXPECT_TRUE(server.Table("Pages").Find("http://b/1").has_value());
  EXPECT_EQ(server.Table("Que").AppendAllIfAbsent({{"http://q/"}, {"http://q/"}, {"http://r/"}}),
            2);
}

TEST_F(ServerTables, WorkCommitsWholeOrNotAtAllAndCountsFollowEveryWriter) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  RecordTable& track = store.Table("Track");

  store.BeginWork();
  track.AppendIfAbsent({"http://gone/"});
  store.RollbackWork();
  store.BeginWork();
  track.AppendIfAbsent({"http://kept/"});
  track.AppendIfAbsent({"http://also/"});
  store.CommitWork();
  EXPECT_EQ(AllRecords(track), (std::vector<Record>{{"http://also/"}, {"http://kept/"}}));

  // A writer that is not the program (psql) keeps the count right too.
  db.Psql(
      "INSERT INTO \"Track\" VALUES ('x'::bytea), ('y'::bytea); "
      "DELETE FROM \"Track\" WHERE \"TRACK\" = 'http://also/'::bytea");
  EXPECT_EQ(track.Count(), 3);

  // A statement the server refuses spoils the work: the commit says so
  // and keeps nothing of it.
  db.Psql("ALTER TABLE \"Track\" ADD CONSTRAINT short CHECK (length(\"TRACK\") < 12) NOT VALID");
  store.BeginWork();
  EXPECT_THAT([&] { track.AppendIfAbsent({"http://lost/"}); },
              ::testing::ThrowsMessage<EngineError>(
                  AllOf(HasSubstr("appending to \"Track\""), HasSubstr("\"short\""))));
  EXPECT_THROW(track.Count(), EngineError);  // the server's transaction is aborted
  EXPECT_THAT([&] { store.CommitWork(); },
              ::testing::ThrowsMessage<EngineError>(HasSubstr("rolled back")));
  EXPECT_FALSE(track.Find("http://lost/"));
  EXPECT_EQ(track.Count(), 3);
}

TEST_F(ServerTables, EmptyingATableAnotherRobotWritesFailsInsteadOfWaitingForever) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore writer(db.ConnInfo());
  ServerStore clearer(db.ConnInfo());
  writer.BeginWork();
  writer.Table("Que").AppendIfAbsent({"http://busy/"});
  EXPECT_THAT([&] { clearer.Table("Que").Empty(); },
              ::testing::ThrowsMessage<EngineError>(
                  AllOf(HasSubstr("emptying \"Que\""), HasSubstr("lock timeout"))));
  writer.CommitWork();
  // The failed emptying left the store usable and the record in place.
  EXPECT_EQ(clearer.Table("Que").Count(), 1);
  clearer.Table("Que").Empty();
  EXPECT_EQ(writer.Table("Que").Count(), 0);
}

TEST_F(ServerTables, TwoRobotsTakingFromOneQueNeverWaitForOrGetTheSameRecord) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore first(db.ConnInfo());
  // A statement of the second that waited for the first's lock would fail.
  ServerStore second(db.ConnInfo() + " options='-c statement_timeout=5000'");
  for (const char* url : {"http://1/", "http://2/", "http://3/"}) {
    first.Table("Que").AppendIfAbsent({url});
  }
  first.BeginWork();
  EXPECT_EQ(first.Table("Que").Take(), (Record{"http://1/"}));
  EXPECT_EQ(second.Table("Que").Take(), (Record{"http://2/"}));
  // The first's work rolled back: its record is in the que again.
  first.RollbackWork();
  EXPECT_EQ(AllRecords(second.Table("Que")), (std::vector<Record>{{"http://1/"}, {"http://3/"}}));
  EXPECT_EQ(first.Table("Que").Count(), 2);
}

TEST_F(ServerTables, CountsStayExactWhenTheirChangesAreFolded) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore robot(db.ConnInfo());
  ServerStore other(db.ConnInfo());
  RecordTable& que = robot.Table("Que");
  for (int i = 0; i < 100; ++i) que.AppendIfAbsent({"http://a/" + std::to_string(i)});
  // Another robot's change that is not committed yet when the count folds.
  other.BeginWork();
  other.Table("Que").AppendIfAbsent({"http://b/"});
  other.Table("Que").Delete("http://a/0");
  other.Table("Que").Delete("http://a/1");
  EXPECT_EQ(que.Count(), 100);
  EXPECT_EQ(db.Psql("SELECT count(*) FROM \"QueCount\""), "1\n");
  other.CommitWork();
  EXPECT_EQ(que.Count(), 99);
  EXPECT_EQ(other.Table("Que").Count(), 99);
  EXPECT_EQ(db.Psql("SELECT count(*) FROM \"Que\""), "99\n");
}

TEST_F(ServerTables, RefusesAConnectionStringThatHoldsAPassword) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  const std::string secret = PostgresCluster::kPassword;
  struct Case {
    std::string conninfo;
    const char* says;  // "" for a usable string
  };
  const std::string port = std::to_string(cluster_->Port());
  const std::vector<Case> cases = {
      {db.ConnInfo(), ""},
      {"postgresql://quarvel@127.0.0.1:" + port + "/" + db.Name(), ""},
      // Right password, so only the refusal keeps the store from opening.
      {db.ConnInfo() + " password='" + secret + "'", "holds a password"},
      {"postgresql://quarvel:" + secret + "@127.0.0.1:" + port + "/" + db.Name(),
       "holds a password"},
      {"host=127.0.0.1 password", "cannot be read"},
      {"host='127.0.0.1", "cannot be read"},
      {"", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    const std::string checked = CheckConnectionString(c.conninfo);
    const std::string tested = TestServerConnection(c.conninfo);
    if (*c.says == '\0') {
      EXPECT_EQ(checked, "");
      EXPECT_EQ(tested, "");
      continue;
    }
    EXPECT_THAT(checked, AllOf(HasSubstr(c.says), Not(HasSubstr(secret))));
    EXPECT_THAT(tested, AllOf(HasSubstr(c.says), Not(HasSubstr(secret))));
    EXPECT_THROW(ServerStore{c.conninfo}, EngineError);
  }
}

TEST(ConnectionString, ShownWithoutItsPasswordAndOtherwiseAsItWas) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"host=db.example dbname=robot", "host=db.example dbname=robot"},
      {"host=db.example password=hunter2 dbname='r o\\'b'", "dbname='r o\\'b' host='db.example'"},
      {"postgresql://robot:hunter2@db.example:6543/pages",
       "user='robot' dbname='pages' host='db.example' port='6543'"},
      {"postgresql://robot@db.example/pages", "postgresql://robot@db.example/pages"},
      {"host='db.example password=hunter2", ""},  // cannot be read, may hold one
      {"host='db.example", "host='db.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string shown = WithoutPassword(c.stored);
    EXPECT_EQ(shown, c.shown);
    if (shown != c.stored && !shown.empty()) {
      EXPECT_EQ(CheckConnectionString(shown), "");
    }
  }
}

TEST_F(ServerTables, NamesWhatIsWrongWithTheServerInItsOwnWords) {
  const ServerDatabase db(*cluster_);
  // No tables yet: the message names the command that makes them.
  EXPECT_THAT(TestServerConnection(db.ConnInfo()),
              AllOf(HasSubstr("no table \"Pages\""), HasSubstr("harvik-tables create --server")));
  // Made twice: the second time leaves them alone.
  const auto first = CreateServerTables(db.ConnInfo());
  ASSERT_EQ(first.size(), 4u);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](const auto& t) { return t.created; }));
  const auto second = CreateServerTables(db.ConnInfo());
  EXPECT_TRUE(std::none_of(second.begin(), second.end(), [](const auto& t) { return t.created; }));
  // A server made before the responses table: the other three are enough.
  db.Psql("DROP TABLE \"Responses\"");
  {
    const ServerStore store(db.ConnInfo());
    EXPECT_FALSE(store.Has("Responses"));
    EXPECT_TRUE(store.Has("Que"));
  }
  // A table of text fields cannot keep 8-bit bytes: refused.
  db.Psql("DROP TABLE \"Que\"; CREATE TABLE \"Que\" (\"URL\" text PRIMARY KEY)");
  EXPECT_THAT(TestServerConnection(db.ConnInfo()), HasSubstr("does not have the fields \"URL\""));
  // A database that is not there: the server says so.
  EXPECT_THAT(TestServerConnection(db.ConnInfo() + "x"),
              AllOf(HasSubstr("cannot connect"), HasSubstr("does not exist")));
  // A wrong password, from where libpq reads it.
  {
    const testing::ScopedEnv wrong("PGPASSWORD", "wrong");
    EXPECT_THAT(TestServerConnection(db.ConnInfo()), HasSubstr("password authentication failed"));
  }
}

TEST(StoppedServer, EndsTheStoreWithTheServersMessage) {
  if (PostgresCluster::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server is not installed";
  // A server of this test's own, since it is stopped.
  auto cluster = std::make_unique<PostgresCluster>();
  const int port = cluster->Port();
  const ServerDatabase db(*cluster);
  CreateServerTables(db.ConnInfo());
  const std::string conninfo = db.ConnInfo();
  ServerStore store(conninfo);
  store.Table("Que").AppendIfAbsent({"http://a/"});
  store.BeginWork();
  store.Table("Que").AppendIfAbsent({"http://b/"});
  cluster.reset();

  try {
    store.Table("Que").Count();
    ADD_FAILURE() << "a count on a stopped server succeeded";
  } catch (const ServerConnectionLost& e) {
    EXPECT_THAT(e.what(), AllOf(HasSubstr("counting \"Que\""),
                                ::testing::AnyOf(HasSubstr("terminating connection"),
                                                 HasSubstr("server closed the connection"))));
  }
  EXPECT_THROW(store.CommitWork(), EngineError);
  try {
    const ServerStore again(conninfo);
    ADD_FAILURE() << "a store opened on a stopped server";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), AllOf(HasSubstr("cannot connect"), HasSubstr(std::to_string(port)),
                                HasSubstr("refused")));
  }
}

// A program folder's three tables with 8-bit and NUL bytes in every table.
void FillFolder(const std::filesystem::path& folder) {
  CreateProgramTables(folder);
  FileStore files(folder, true);
  files.BeginWork();
  for (const std::string& key : AwkwardKeys()) {
    files.Table("Pages").AppendIfAbsent(
        {"T\xe9" + key, "D\0d"s, "K", key, "Mon, 01 Jan 1999", "42", "a@b\xff"});
    files.Table("Que").AppendIfAbsent({key + "q"});
    files.Table("Track").AppendIfAbsent({key + "t"});
  }
  files.CommitWork();
}

TEST_F(StoreCopy, CopiesAFolderToAServerAndBackWithEveryFieldEqual) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  TempFolder source;
  FillFolder(source.path());
  TempFolder back;
  CreateProgramTables(back.path());

  std::vector<std::string> progress;
  {
    FileStore from(source.path(), false);
    ServerStore to(db.ConnInfo());
    CopyOptions options;
    options.batch = 3;
    options.progress = [&](std::string_view table, std::int64_t done, std::int64_t total) {
      progress.push_back(std::string(table) + " " + std::to_string(done) + "/" +
                         std::to_string(total));
    };
    const auto copied = CopyTables(from, to, options);
    ASSERT_EQ(copied.size(), 3u);  // a folder has no responses table
    for (const CopiedTable& t : copied) {
      EXPECT_EQ(t.copied, static_cast<std::int64_t>(AwkwardKeys().size())) << t.table;
      EXPECT_EQ(t.targetCount, t.sourceCount) << t.table;
    }
    // Into tables that hold records already: refused, nothing added.
    EXPECT_THAT([&] { CopyTables(from, to); }, ::testing::ThrowsMessage<EngineError>(AllOf(
                                                   HasSubstr("\"Pages\" is not empty (8 records)"),
                                                   HasSubstr("nothing was copied"))));
    EXPECT_EQ(to.Table("Que").Count(), 8);
  }
  EXPECT_THAT(progress,
              ::testing::ElementsAre("Pages 3/8", "Pages 6/8", "Pages 8/8", "Que 3/8", "Que 6/8",
                                     "Que 8/8", "Track 3/8", "Track 6/8", "Track 8/8"));
  {
    ServerStore from(db.ConnInfo());
    FileStore to(back.path(), true);
    CopyTables(from, to);
  }
  FileStore a(source.path(), false);
  FileStore b(back.path(), false);
  ServerStore server(db.ConnInfo());
  for (const char* table : {"Pages", "Que", "Track"}) {
    SCOPED_TRACE(table);
    const std::vector<Record> original = AllRecords(a.Table(table), 100);
    ASSERT_EQ(original.size(), AwkwardKeys().size());
    EXPECT_EQ(AllRecords(server.Table(table), 100), original);
    EXPECT_EQ(AllRecords(b.Table(table), 100), original);
  }
}

}  // namespace
}  // namespace quarvel
