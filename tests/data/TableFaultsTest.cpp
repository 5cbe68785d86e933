// Table files that are not what they should be: a FIFO or a folder in place
// of a table, a damaged file, a count out of step with the rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;
using namespace std::chrono_literals;

// A que table bound to `file` of the folder.
struct Bound {
  Bound(const TempFolder& folder, const std::string& file) {
    database.SetDirectory(folder.path());
    database.Connect();
    table.SetTableName(file);
  }
  Database database;
  Table table{database, TableKind::Que};
};

std::string OpenError(Table& table) {
  try {
    table.Open();
  } catch (const EngineError& e) {
    return e.what();
  }
  return "opened";
}

TEST(TableFaults, AFifoOrAFolderInPlaceOfATableIsAnErrorNamingIt) {
  TempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "que.dat").c_str(), 0644), 0);
  std::filesystem::create_directory(folder / "track.dat");
  for (const auto& [file, kind] : {std::pair{"que.dat", "a FIFO"}, {"track.dat", "a folder"}}) {
    Bound bound(folder, file);
    // A FIFO opened for reading waits for a writer: the open runs apart so
    // that a hang fails the test instead of stopping it.
    auto opened = std::async(std::launch::async, [&] { return OpenError(bound.table); });
    ASSERT_EQ(opened.wait_for(10s), std::future_status::ready) << file << " hangs";
    const std::string error = opened.get();
    EXPECT_THAT(error, HasSubstr(file));
    EXPECT_THAT(error, HasSubstr(kind));
  }
}

TEST(TableFaults, ACountOutOfStepWithTheRowsIsRecountedAtOpen) {
  TempFolder folder;
  CreateProgramTables(folder.path());
  {
    testing::RawDb raw(folder / "que.dat");
    raw.MustExec("INSERT INTO Que VALUES ('http://a.org/1'), ('http://a.org/2')");
    // A writer that drops the trigger makes the count drift.
    raw.MustExec("DROP TRIGGER \"QueCountInsert\"");
    raw.MustExec("INSERT INTO Que VALUES ('http://a.org/3')");
    raw.MustExec(
        "CREATE TRIGGER \"QueCountInsert\" AFTER INSERT ON \"Que\" BEGIN UPDATE \"QueCount\" "
        "SET n = n + 1; END");
  }
  Bound bound(folder, "que.dat");
  bound.table.Open();
  EXPECT_EQ(bound.table.RecordCount(), 3);
  bound.table.AppendRecord({"http://a.org/4"});
  EXPECT_EQ(bound.table.RecordCount(), 4);
  bound.table.Close();
  // A missing count row is made again as well.
  testing::RawDb(folder / "que.dat").MustExec("DELETE FROM \"QueCount\"");
  bound.table.Open();
  EXPECT_EQ(bound.table.RecordCount(), 4);
}

TEST(TableFaults, ADamagedTableIsReportedAndWrittenNoMore) {
  TempFolder folder;
  CreateProgramTables(folder.path());
  {
    testing::RawDb raw(folder / "harvik.dat");
    raw.MustExec("PRAGMA journal_mode=DELETE");
    raw.MustExec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO Pages (Title, URL) SELECT printf('Title %d %.*c', i, 80, 'x'), "
        "printf('http://www.a.org/%05d.htm', i) FROM n");
  }
  const std::filesystem::path file = folder / "harvik.dat";
  {
    // Random bytes over pages 6 to 9 (of 4096 bytes).
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(7);
    out.seekp(5 * 4096);
    for (int i = 0; i < 4 * 4096; ++i) out.put(static_cast<char>(random()));
  }
  const auto sizeBefore = std::filesystem::file_size(file);
  std::ifstream in(file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});

  Database database;
  database.SetDirectory(folder.path());
  database.Connect();
  Table pages(database, TableKind::Database);
  pages.SetTableName("harvik.dat");
  std::string error;
  try {
    pages.OpenForWriting();
    for (pages.First(); !pages.Eof(); pages.Next()) pages.FieldAsText(3);
  } catch (const EngineError& e) {
    error = e.what();
  }
  EXPECT_THAT(error, HasSubstr("harvik.dat"));
  EXPECT_THAT(error, HasSubstr("the table file is damaged; repair it with Database > Repair"));
  // No write reaches the file in this run: neither on the open table nor on
  // a later open for writing. (The recount at open reads every row, so the
  // damage may already stop the open itself.)
  try {
    pages.Open();
    EXPECT_THROW(pages.AppendRecord({"T", "", "", "http://www.b.org/"}), EngineError);
    EXPECT_THROW(pages.BeginWork(), EngineError);
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr("damaged"));
  }
  pages.Close();
  try {
    pages.OpenForWriting();
    ADD_FAILURE() << "a damaged table opened for writing";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr("the table file is damaged"));
  }
  EXPECT_EQ(std::filesystem::file_size(file), sizeBefore);
  std::ifstream again(file, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), {}) == before);
}

}  // namespace
}  // namespace quarvel
