// Import Data and Export Data on the tables of a PostgreSQL server the
// tests start: each of the six transfers, run on the files and on the
// server from the same tables and the same file, gives the same outcome,
// the same records and the same exported bytes.

#include "data/StoreTransfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Tables before: a page, a queued address and a tracked one.
void Seed(TableStore& store) {
  store.Table("Pages").AppendIfAbsent({"Caf\xe9", "d", "k", "http://page/", "", "", ""});
  store.Table("Que").AppendIfAbsent({"http://queued/"});
  store.Table("Track").AppendIfAbsent({"http://queued/"});
  store.Table("Track").AppendIfAbsent({"http://page/"});
}

class NullGauge : public TransferGauge {
 public:
  void SetGauge(int percent) override { last = percent; }
  int last = -1;
};

class ServerTransfer : public testing::ProgramFolderTest,
                       public ::testing::WithParamInterface<TransferKind> {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    testing::ProgramFolderTest::SetUp();
    db_.emplace(*cluster_);
    CreateServerTables(db_->ConnInfo());
  }
  PostgresCluster* cluster_ = nullptr;
  std::optional<ServerDatabase> db_;
  testing::FakeClock clock_;
};

TEST_P(ServerTransfer, DoesWhatTheTransferOnTheFilesDoes) {
  const TransferKind kind = GetParam();
  // Every kind of line of an import file: addresses, one twice, ones the
  // tables hold, database lines with and without "|", skipped lines.
  folder.Write(
      "in.txt",
      "http://b/\r\nT|D|K|http://p2/|x|1|e\r\nhttp://b/\r\n\r\nftp://no/\r\n"
      "http://queued/\r\nhttp://page/\nbare title\rhttp://n\0ul/\r\nT\xe9|||http://page/"s);
  {
    FileStore seeded(folder.path(), false);
    Seed(seeded);
  }
  const QueImportPorts ports{view, prompter, pump, clock_};
  const QueImportOptions options{.batchLines = 2};
  const bool imports = IsImport(kind);
  const std::filesystem::path onFilesOut = folder.path() / "files.txt";
  const std::filesystem::path onServerOut = folder.path() / "server.txt";
  NullGauge gauge;
  const TransferResult onFiles = RunTransfer(
      kind, files, ports, imports ? folder.path() / "in.txt" : onFilesOut, gauge, options);
  ServerStore store(db_->ConnInfo());
  Seed(store);
  testing::FakeView serverView;
  const TransferResult onServer = RunStoreTransfer(
      kind, store, files.FollowsHttps(), QueImportPorts{serverView, prompter, pump, clock_},
      imports ? folder.path() / "in.txt" : onServerOut, gauge, options);

  EXPECT_EQ(TransferOutcome(kind, onServer, false), TransferOutcome(kind, onFiles, false));
  EXPECT_GT(onServer.imported.added + onServer.exported, 0);
  EXPECT_EQ(gauge.last, 100);
  FileStore filed(folder.path(), false);
  for (const char* table : {"Pages", "Que", "Track"}) {
    EXPECT_EQ(AllRecords(store.Table(table)), AllRecords(filed.Table(table))) << table;
  }
  if (!imports) {
    EXPECT_FALSE(Bytes(onServerOut).empty());
    EXPECT_EQ(Bytes(onServerOut), Bytes(onFilesOut));
  }
  EXPECT_TRUE(prompter.messages.empty());
}

// Imports of more lines than the server takes in one statement, in the
// default batches: every address twice (the file's first line of a key
// wins), some the tables hold, 8-bit bytes; the same counts and records as
// on the files.
TEST_P(ServerTransfer, ImportsManyLinesAsTheFilesDo) {
  const TransferKind kind = GetParam();
  if (!IsImport(kind)) GTEST_SKIP() << "an export";
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    const std::string url =
        "http://h" + std::to_string(i % 700) + "/p" + std::to_string(i) + (i % 11 ? "" : "\xe9");
    for (int copy = 0; copy < 2; ++copy) {
      text += kind == TransferKind::ImportDatabase ? "T" + std::to_string(copy) + "|D|K|" + url +
                                                         "|x|" + std::to_string(i) + "|e\r\n"
                                                   : url + "\r\n";
    }
  }
  text += "http://queued/\r\nT|D|K|http://page/|||\r\n";
  folder.Write("many.txt", text);
  {
    FileStore seeded(folder.path(), false);
    Seed(seeded);
  }
  const QueImportPorts ports{view, prompter, pump, clock_};
  NullGauge gauge;
  const TransferResult onFiles = RunTransfer(kind, files, ports, folder.path() / "many.txt", gauge);
  ServerStore store(db_->ConnInfo());
  Seed(store);
  testing::FakeView serverView;
  const TransferResult onServer = RunStoreTransfer(
      kind, store, files.FollowsHttps(), QueImportPorts{serverView, prompter, pump, clock_},
      folder.path() / "many.txt", gauge);

  EXPECT_EQ(TransferOutcome(kind, onServer, false), TransferOutcome(kind, onFiles, false));
  EXPECT_GE(onServer.imported.added, 5000);
  FileStore filed(folder.path(), false);
  for (const char* table : {"Pages", "Que", "Track"}) {
    EXPECT_EQ(AllRecords(store.Table(table)), AllRecords(filed.Table(table))) << table;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerTransfer,
                         ::testing::Values(TransferKind::ImportDatabase, TransferKind::ImportQue,
                                           TransferKind::ImportTrack, TransferKind::ExportQue,
                                           TransferKind::ExportSaved, TransferKind::ExportTrack));

// A file that cannot be read ends the import with the reason, as on the
// files, and changes nothing on the server.
TEST_F(ServerTransfer, AnImportFileThatCannotBeReadSaysWhy) {
  ServerStore store(db_->ConnInfo());
  NullGauge gauge;
  try {
    RunStoreTransfer(TransferKind::ImportTrack, store, false,
                     QueImportPorts{view, prompter, pump, clock_}, folder.path() / "none.txt",
                     gauge);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_THAT(e.what(), ::testing::AllOf(::testing::StartsWith("cannot read "),
                                           ::testing::HasSubstr("no such file")));
  }
  EXPECT_EQ(store.Table("Track").Count(), 0);
}

}  // namespace
}  // namespace quarvel
