// The que import into the tables of a PostgreSQL server the tests start:
// the same file, the same tables before, gives what the import into the
// files gives (records and counts), and a connection lost mid-import keeps
// the batches before it.

#include "data/StoreQueFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/FileTables.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ProgramFolder.h"
#include "support/ServerDatabase.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::PostgresCluster;
using testing::ServerDatabase;
using namespace std::string_literals;

std::vector<Record> AllRecords(RecordTable& table) {
  std::vector<Record> records;
  std::optional<std::string> after;
  do {
    after = table.Scan(after, 100, [&](const std::vector<std::string_view>& values) {
      records.emplace_back(values.begin(), values.end());
    });
  } while (after);
  return records;
}

void Seed(TableStore& store) {
  store.Table("Que").AppendIfAbsent({"http://queued/"});
  store.Table("Track").AppendIfAbsent({"http://queued/"});
  store.Table("Track").AppendIfAbsent({"http://tracked/"});
}

class ServerQueImport : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    testing::ProgramFolderTest::SetUp();
    db_.emplace(*cluster_);
    CreateServerTables(db_->ConnInfo());
  }

  QueImportPorts Ports() { return QueImportPorts{view, prompter, pump, clock_}; }

  PostgresCluster* cluster_ = nullptr;
  std::optional<ServerDatabase> db_;
  testing::FakeClock clock_;
};

// Every kind of line: addresses in mixed case and 8-bit bytes, one given
// twice, one the que holds, one only the track holds, and the lines skipped
// for each reason, with all three line ends.
TEST_F(ServerQueImport, TakesWhatTheFileImportTakesAndCountsTheSame) {
  folder.Write("list.txt",
               "http://b/\r\nHTTP://Mixed.Case/x\nhttp://caf\xe9/\r"
               "http://b/\r\n\r\nftp://not/\r\nhttp://queued/\r\nhttp://tracked/\r\n"
               "http://nul/\0x\r\nhttps://secure/\r\nhttp://last/"s);
  {
    FileStore seeded(folder.path(), false);
    Seed(seeded);
  }
  const ImportCounts onFiles = LoadQueFile(files, Ports(), "list.txt", folder.path());
  ServerStore store(db_->ConnInfo());
  Seed(store);
  testing::FakeView serverView;
  const ImportCounts onServer = LoadQueFileInto(
      store, files.FollowsHttps(), QueImportPorts{serverView, prompter, pump, clock_}, "LIST.TXT",
      folder.path(), QueImportOptions{.batchLines = 3});

  EXPECT_EQ(onServer.Summary(), onFiles.Summary());
  EXPECT_EQ(onServer.lines, 11);
  EXPECT_EQ(onServer.added, 5);
  FileStore filed(folder.path(), false);
  for (const char* table : {"Que", "Track"}) {
    EXPECT_EQ(AllRecords(store.Table(table)), AllRecords(filed.Table(table))) << table;
  }
  EXPECT_EQ(store.Table("Que").Count(), 6);
  EXPECT_EQ(serverView.left, "6");
  EXPECT_EQ(serverView.status, "Idle");
  EXPECT_THAT(serverView.statusHistory, ::testing::Contains("Importing que: 11 lines"));
  EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ServerQueImport, AFileThatCannotBeReadAddsNothingAndSaysWhy) {
  ServerStore store(db_->ConnInfo());
  const ImportCounts counts = LoadQueFileInto(store, false, Ports(), "missing.txt", folder.path());

  EXPECT_EQ(counts.lines, 0);
  ASSERT_EQ(prompter.messages.size(), 1U);
  EXPECT_THAT(prompter.messages[0].text,
              ::testing::AllOf(::testing::StartsWith("Error loading Que File.\n"),
                               HasSubstr("no such file")));
  EXPECT_EQ(store.Table("Que").Count(), 0);
  EXPECT_EQ(view.status, "Idle");
}

// The server ends the connection between two batches: the import fails
// with the lost connection and the batch before it stays on the server.
TEST_F(ServerQueImport, ALostConnectionKeepsTheBatchesBeforeIt) {
  folder.Write("list.txt", "http://a/\r\nhttp://b/\r\nhttp://c/\r\nhttp://d/\r\n");
  pump.onPump = [this](int count) {
    if (count == 1) {
      db_->Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                db_->Name() + "' AND pid <> pg_backend_pid()");
    }
  };
  {
    ServerStore store(db_->ConnInfo());
    EXPECT_THROW(LoadQueFileInto(store, false, Ports(), "list.txt", folder.path(),
                                 QueImportOptions{.batchLines = 2}),
                 EngineError);
  }
  EXPECT_EQ(view.status, "Idle");
  ServerStore after(db_->ConnInfo());
  EXPECT_EQ(AllRecords(after.Table("Que")), (std::vector<Record>{{"http://a/"}, {"http://b/"}}));
  EXPECT_EQ(AllRecords(after.Table("Track")), AllRecords(after.Table("Que")));
}

}  // namespace
}  // namespace quarvel
