/*
 * Runs the table engine on real table files in temporary folders and checks what it returns, what
 * it refuses and what it leaves in the file. Most tests start from a fixture that makes the file
 * and connects the database but leaves the table closed, so that a test can choose exclusive use
 * or retries before it opens it. Where another user of the file matters, a raw SQLite connection
 * or a second Table works on the same file beside the one under test. Engine failures are turned
 * into their text, so that a test can check the file and the reason they name.
 */
#include "data/TableEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "data/DataFiles.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

// One table of `kind` in a temporary folder, made by the installation's code.
struct TableFixture {
  // The order of these members matters: the table is built from the database and the file path
  // from the folder, so both must come first. Destruction runs the other way, so the folder
  // outlives the table that has a file in it.
  TempFolder folder;
  Database database;
  Table table;
  std::filesystem::path file;

  // The table is bound to its file by name, relative to the database's directory, and stays
  // closed. Without Connect a later Open fails with "is not connected".
  explicit TableFixture(TableKind kind, const std::string& name = "t.dat")
      : table(database, kind), file(folder / name) {
    CreateTableFile(file, kind);
    database.SetDirectory(folder.path());
    database.Connect();
    table.SetTableName(name);
  }
};

// Moves the table's own cursor: afterwards it stands on the last record with Eof true, which a
// caller can go on to check. Field 0 is the key in the Que and Track tables but not in the
// Database table, whose key is field 3. An empty table gives an empty list.
std::vector<std::string> KeysInOrder(Table& table) {
  std::vector<std::string> keys;
  for (table.First(); !table.Eof(); table.Next()) keys.push_back(table.FieldAsText(0));
  return keys;
}

// Catches EngineError alone; another exception ends the test. The text for "nothing was thrown"
// contains none of the messages the tests look for, so a missing error fails the check.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(CreateTableFile, NeverOverwritesAndMatchesNamesWithoutCase) {
  TempFolder folder;
  folder.Write("Que.DAT", "not a table");
  EXPECT_FALSE(CreateTableFile(folder / "Que.DAT", TableKind::Que));
  EXPECT_EQ(folder.Read("Que.DAT"), "not a table");

  // The results come in a fixed order: database, que, track. For a file that already exists the
  // result gives the name as it is spelled on disk.
  const auto made = CreateProgramTables(folder.path());
  ASSERT_EQ(made.size(), 3u);
  EXPECT_TRUE(made[0].created);
  EXPECT_EQ(made[0].file, folder / "harvik.dat");
  EXPECT_FALSE(made[1].created);  // que.dat is the existing Que.DAT
  EXPECT_EQ(made[1].file, folder / "Que.DAT");
  EXPECT_TRUE(made[2].created);
  EXPECT_EQ(folder.Read("Que.DAT"), "not a table");
  EXPECT_FALSE(std::filesystem::exists(folder / "que.dat"));

  EXPECT_EQ(TableKindOfFile(folder / "harvik.dat"), TableKind::Database);
  EXPECT_EQ(TableKindOfFile(folder / "track.dat"), TableKind::Track);
  // The kind is judged by the content, so a text file under a table's name has none.
  EXPECT_EQ(TableKindOfFile(folder / "Que.DAT"), std::nullopt);
}

TEST(TableEngine, RecordsComeBackInByteOrderOfTheKey) {
  TableFixture t(TableKind::Que);
  t.table.Open();
  EXPECT_TRUE(t.table.Eof());
  // Added out of order. Bytes compare as unsigned values: B (0x42) comes before a (0x61), and 0xe9
  // comes last, where a signed comparison would put it ahead of the letters.
  for (const char* url : {"http://x/b", "http://x/a", "http://x/\xe9", "http://x/B", "http://x/"}) {
    t.table.AppendRecord({url});
  }
  EXPECT_EQ(KeysInOrder(t.table), (std::vector<std::string>{"http://x/", "http://x/B", "http://x/a",
                                                            "http://x/b", "http://x/\xe9"}));
  // Next past the last record stays on it.
  EXPECT_TRUE(t.table.Eof());
  // The field is URL in the schema; its name is matched without regard to case.
  EXPECT_EQ(t.table.FieldAsText("url"), "http://x/\xe9");
  t.table.Close();
  t.table.Open();  // order survives the file being closed and opened
  EXPECT_EQ(t.table.FieldAsText(0), "http://x/");
}

TEST(TableEngine, FindKeyIsAnExactMatchAndMovesOnlyOnAHit) {
  TableFixture t(TableKind::Track);
  t.table.Open();
  for (const char* url : {"http://a/", "http://b/", "http://c/"}) t.table.AppendRecord({url});
  EXPECT_TRUE(t.table.FindKey("http://b/"));
  EXPECT_EQ(t.table.FieldAsText("TRACK"), "http://b/");
  // Near misses: another case, a missing slash, a trailing space, and an empty key.
  for (const char* miss : {"HTTP://B/", "http://b", "http://b/ ", ""}) {
    EXPECT_FALSE(t.table.FindKey(miss)) << miss;
    EXPECT_EQ(t.table.FieldAsText(0), "http://b/");
  }
  // Next goes from b to c, so the failed searches left the position alone as well as the record
  // shown.
  t.table.Next();
  EXPECT_EQ(t.table.FieldAsText(0), "http://c/");
}

TEST(TableEngine, SecondRecordWithTheSameKeyIsRefused) {
  for (TableKind kind : {TableKind::Que, TableKind::Track, TableKind::Database}) {
    TableFixture t(kind);
    t.table.Open();
    const int key = t.table.Schema().keyField;
    // Just long enough to reach the key: one value for Que and Track, four for Database, where the
    // fields before the key stay empty.
    std::vector<std::string> record(key + 1);
    record[key] = "http://same/";
    t.table.AppendRecord(record);
    const std::string error = ErrorOf([&] { t.table.AppendRecord(record); });
    EXPECT_THAT(error, HasSubstr(t.file.string()));
    EXPECT_THAT(error, HasSubstr("already in the table"));
    // The same refusal by the stepwise way: Append and SetField accept the repeated key, and Post
    // is where it fails.
    t.table.Append();
    t.table.SetField(t.table.Schema().fields[key], "http://same/");
    EXPECT_THROW(t.table.Post(), EngineError);
    EXPECT_EQ(t.table.RecordCount(), 1);
  }
}

// The save's one-statement append: a key already there (also one another
// connection wrote) leaves the stored record and the count alone, inside
// work as outside it; every other failure still throws.
TEST(TableEngine, AppendIfAbsentKeepsTheStoredRecordOfAKeyAlreadyThere) {
  TableFixture t(TableKind::Database);
  t.table.Open();
  EXPECT_TRUE(t.table.AppendRecordIfAbsent({"First", "", "", "http://a/"}));
  EXPECT_EQ(t.table.FieldAsText("Title"), "First");
  // Written before the work begins, by a connection of its own, so the table meets a key it did
  // not add itself.
  RawDb(t.file).Exec("INSERT INTO Pages (URL, Title) VALUES ('http://b/', 'Other')");
  t.table.BeginWork();
  EXPECT_FALSE(t.table.AppendRecordIfAbsent({"Second", "", "", "http://a/"}));
  EXPECT_FALSE(t.table.AppendRecordIfAbsent({"Second", "", "", "http://b/"}));
  EXPECT_TRUE(t.table.AppendRecordIfAbsent({"Third", "", "", "http://c/"}));
  t.table.CommitWork();
  // Three records: a, b and c. The two refused appends left no trace in the count.
  EXPECT_EQ(t.table.RecordCount(), 3);
  ASSERT_TRUE(t.table.FindKey("http://a/"));
  EXPECT_EQ(t.table.FieldAsText("Title"), "First");
  ASSERT_TRUE(t.table.FindKey("http://b/"));
  EXPECT_EQ(t.table.FieldAsText("Title"), "Other");
  // One value more than the table has fields. This must throw, not return false as a repeated key
  // does.
  EXPECT_THAT(ErrorOf([&] { t.table.AppendRecordIfAbsent(std::vector<std::string>(8)); }),
              HasSubstr("8 values for 7 fields"));
}

TEST(TableEngine, DatabaseRecordFieldsByPositionAndName) {
  TableFixture t(TableKind::Database);
  t.table.Open();
  // Four values for seven fields: those left out read as empty text.
  t.table.AppendRecord({"Title", "Desc", "kw", "http://p/"});
  EXPECT_EQ(t.table.FieldAsText(3), "http://p/");
  EXPECT_EQ(t.table.FieldAsText("LastModified"), "");
  EXPECT_EQ(t.table.FieldAsText("email"), "");

  t.table.Append();
  t.table.SetField("URL", "http://q/");
  t.table.SetField("Email", "a@b.example");
  t.table.Post();
  EXPECT_EQ(t.table.FieldAsText("Email"), "a@b.example");  // the cursor is on the new record
  EXPECT_EQ(t.table.FieldAsText("Title"), "");

  // Seven fields are numbered 0 to 6, so 7 is the first number out of range.
  EXPECT_THAT(ErrorOf([&] { t.table.FieldAsText(7); }), HasSubstr("no field number 7"));
  EXPECT_THAT(ErrorOf([&] { t.table.FieldAsText("Size"); }), HasSubstr("no field \"Size\""));
  EXPECT_THROW(t.table.AppendRecord(std::vector<std::string>(8, "x")), EngineError);
  EXPECT_THROW(t.table.SetField("URL", "x"), EngineError);  // nothing being appended
  EXPECT_EQ(t.table.RecordCount(), 2);
}

TEST(TableEngine, CountFollowsEveryWriterIncludingOtherConnections) {
  TableFixture t(TableKind::Que);
  t.table.Open();
  for (int i = 0; i < 5; ++i) t.table.AppendRecord({"http://e/" + std::to_string(i)});
  EXPECT_EQ(t.table.RecordCount(), 5);
  {
    RawDb raw(t.file);
    ASSERT_EQ(raw.Exec("INSERT INTO Que VALUES ('http://raw/1'), ('http://raw/2')"), SQLITE_OK);
    ASSERT_EQ(raw.Exec("DELETE FROM Que WHERE URL = 'http://e/0'"), SQLITE_OK);
  }
  // 5 + 2 - 1 = 6, seen without a Refresh.
  EXPECT_EQ(t.table.RecordCount(), 6);
  t.table.First();
  // No First is needed between the two: each Delete leaves the cursor on the following record.
  t.table.Delete();
  t.table.Delete();
  EXPECT_EQ(t.table.RecordCount(), 4);
  EXPECT_EQ(RawDb(t.file).Count("Que"), 4);
}

TEST(TableEngine, DeleteMovesToTheNextRecordAndRefreshSeesOtherWriters) {
  TableFixture t(TableKind::Que);
  t.table.Open();
  for (const char* url : {"http://a/", "http://b/", "http://c/"}) t.table.AppendRecord({url});
  t.table.FindKey("http://b/");
  t.table.Delete();
  EXPECT_FALSE(t.table.Eof());
  EXPECT_EQ(t.table.FieldAsText(0), "http://c/");
  // c was the last key, so the cursor is now at the end with no current record, although a is
  // still in the table. It does not step back.
  t.table.Delete();
  EXPECT_TRUE(t.table.Eof());
  EXPECT_THROW(t.table.FieldAsText(0), EngineError);

  RawDb raw(t.file);
  raw.Exec("INSERT INTO Que VALUES ('http://0/')");
  // From the end, Refresh finds the new record, whose key sorts before a.
  t.table.Refresh();
  EXPECT_EQ(t.table.FieldAsText(0), "http://0/");
  raw.Exec("DELETE FROM Que WHERE URL = 'http://0/'");
  t.table.Refresh();  // the current record went elsewhere: on to the next
  EXPECT_EQ(t.table.FieldAsText(0), "http://a/");
}

TEST(TableEngine, TakeFirstAndDeleteEmptiesTheQueInOrder) {
  TableFixture t(TableKind::Que);
  t.table.Open();
  // Added from the highest number down, so the rising order below can only come from the key. Four
  // padded digits make byte order and number order agree.
  for (int i = 999; i >= 0; --i) {
    char url[64];
    snprintf(url, sizeof url, "http://site/%04d", i);
    t.table.AppendRecord({url});
  }
  std::string previous;
  int taken = 0;
  while (t.table.RecordCount() > 0) {
    t.table.Refresh();
    t.table.First();
    const std::string url = t.table.FieldAsText("URL");
    t.table.Delete();
    // Strictly less, so a record handed out twice would fail too. The empty starting value sorts
    // before every address.
    EXPECT_LT(previous, url);
    previous = url;
    ++taken;
  }
  EXPECT_EQ(taken, 1000);
  EXPECT_EQ(previous, "http://site/0999");
}

TEST(TableEngine, EmptyOnAnOpenAndOnAClosedTable) {
  TableFixture t(TableKind::Track);
  t.table.Open();
  t.table.AppendRecord({"http://a/"});
  t.table.EmptyTable();
  EXPECT_EQ(t.table.RecordCount(), 0);
  EXPECT_TRUE(t.table.Eof());
  t.table.AppendRecord({"http://b/"});
  t.table.Close();
  // Emptying a closed table must leave it as it was: still closed, and not in exclusive use.
  t.table.EmptyTable();
  EXPECT_FALSE(t.table.Active());
  EXPECT_FALSE(t.table.Exclusive());
  EXPECT_EQ(RawDb(t.file).Count("Track"), 0);
  EXPECT_EQ(RawDb(t.file).Scalar("SELECT n FROM TrackCount"), "0");
  // The count keeps following inserts and deletes after emptying.
  RawDb raw(t.file);
  raw.Exec("INSERT INTO Track VALUES ('http://c/'), ('http://d/'), ('http://e/')");
  raw.Exec("DELETE FROM Track WHERE TRACK = 'http://d/'");
  t.table.Open();
  EXPECT_EQ(t.table.RecordCount(), 2);
}

TEST(TableEngine, ExclusiveUseKeepsOtherTablesOfTheFileOut) {
  TableFixture t(TableKind::Que);
  Table other(t.database, TableKind::Que);
  other.SetTableName("t.dat");
  // A single short retry, so that the expected refusal comes quickly.
  other.SetBusyRetry({1, std::chrono::milliseconds(1)});

  t.table.SetExclusive(true);
  t.table.Open();
  EXPECT_THROW(t.table.SetExclusive(false), EngineError);  // only while closed
  EXPECT_THAT(ErrorOf([&] { other.Open(); }), HasSubstr("in use by another program"));
  t.table.Close();
  // Given up again, or the second table could not open beside this one.
  t.table.SetExclusive(false);

  t.table.Open();
  other.Open();  // two shared users
  EXPECT_THAT(ErrorOf([&] { t.table.EmptyTable(); }), HasSubstr("in use by another program"));
  other.Close();
  Table third(t.database, TableKind::Que);
  third.SetTableName("t.dat");
  // A closed table cannot empty the file either while another has it open; once that one closes,
  // the same call succeeds.
  EXPECT_THROW(third.EmptyTable(), EngineError);  // t.table still has it open
  t.table.Close();
  third.EmptyTable();
}

TEST(TableEngine, BusyWriterIsRetriedUntilItFinishes) {
  TableFixture t(TableKind::Que);
  RawDb raw(t.file);
  // BEGIN IMMEDIATE takes the write lock at once, and the lock is held until the thread below
  // commits.
  ASSERT_EQ(raw.Exec("BEGIN IMMEDIATE; INSERT INTO Que VALUES ('http://w/')"), SQLITE_OK);
  t.table.SetBusyRetry({2, std::chrono::milliseconds(10)});
  EXPECT_THAT(ErrorOf([&] { t.table.EmptyTable(); }), HasSubstr("in use by another program"));

  // With the standard retries (15 x 100 ms) a writer that commits after
  // 200 ms is waited for.
  t.table.SetBusyRetry({});
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raw.Exec("COMMIT");
  });
  t.table.EmptyTable();
  writer.join();
  EXPECT_EQ(raw.Count("Que"), 0);
}

TEST(TableEngine, OpenFailsNamingTheFileAndNeverWritesIt) {
  TempFolder folder;
  Database database;
  database.SetDirectory(folder.path());
  Table table(database, TableKind::Que);
  table.SetTableName("que.dat");
  EXPECT_THAT(ErrorOf([&] { table.Open(); }), HasSubstr("is not connected"));
  database.Connect();

  EXPECT_THAT(ErrorOf([&] { table.Open(); }), HasSubstr("\"" + (folder / "que.dat").string() +
                                                        "\": cannot open: the file is "
                                                        "missing"));
  // The message says how the tables are made.
  EXPECT_THAT(ErrorOf([&] { table.Open(); }), HasSubstr("harvik-tables create DIR"));
  EXPECT_FALSE(std::filesystem::exists(folder / "que.dat"));

  struct Case {
    const char* what;
    std::string bytes;
  };
  // A sound table of the wrong kind, for the last case below.
  CreateTableFile(folder / "track.dat", TableKind::Track);
  const std::string trackBytes = folder.Read("track.dat");
  for (const Case& c : {Case{"text", "http://not/a/table\r\n"}, Case{"empty", ""},
                        Case{"other table", trackBytes}}) {
    folder.Write("que.dat", c.bytes);
    const std::string error = ErrorOf([&] { table.Open(); });
    EXPECT_THAT(error, HasSubstr((folder / "que.dat").string())) << c.what;
    EXPECT_THAT(error, HasSubstr("cannot open")) << c.what;
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(folder.Read("que.dat"), c.bytes) << c.what;
  }
  // Relies on the last case of the loop: que.dat still holds the bytes of the Track table.
  EXPECT_THAT(ErrorOf([&] { table.Open(); }), HasSubstr("not a Que table file"));
}

TEST(TableEngine, ReadOnlyFileOpensAndFailsAtItsFirstWrite) {
  TempFolder folder;
  CreateTableFile(folder / "que.dat", TableKind::Que);
  RawDb(folder / "que.dat").Exec("INSERT INTO Que VALUES ('http://ro/')");
  chmod((folder / "que.dat").c_str(), 0444);
  // The unprivileged user must be able to reach the file, and SQLite may need to create its log
  // files beside it.
  chmod(folder.path().c_str(), 0777);
  // The superuser is not held back by permission bits, so the table is used without privileges.
  // The steps return their results as one text, parted by bars, which is checked outside.
  const std::string result = testing::RunUnprivileged([&] {
    Database database;
    database.SetDirectory(folder.path());
    database.Connect();
    Table table(database, TableKind::Que);
    table.SetTableName("que.dat");
    table.Open();
    std::string out = table.FieldAsText(0) + " " + std::to_string(table.RecordCount()) + "|";
    out += ErrorOf([&] { table.AppendRecord({"http://new/"}); }) + "|";
    out += ErrorOf([&] { table.EmptyTable(); });
    return out;
  });
  EXPECT_THAT(result, ::testing::StartsWith("http://ro/ 1|")) << result;
  EXPECT_THAT(result, HasSubstr((folder / "que.dat").string() +
                                "\": cannot append a record: the file is read-only"));
  EXPECT_THAT(result, HasSubstr("cannot empty the table: the file is read-only"));
  EXPECT_EQ(RawDb(folder / "que.dat").Count("Que"), 1);
}

TEST(TableEngine, OperationsOnAClosedTableFail) {
  TableFixture t(TableKind::Que);
  // Eof answers true on a closed table, while the calls below, which need an open one, throw.
  EXPECT_TRUE(t.table.Eof());
  EXPECT_THAT(ErrorOf([&] { t.table.RecordCount(); }), HasSubstr("the table is not open"));
  EXPECT_THROW(t.table.AppendRecord({"http://x/"}), EngineError);
  EXPECT_THROW(t.table.FindKey("http://x/"), EngineError);
  EXPECT_THROW(t.table.First(), EngineError);
  t.table.Close();  // closing a closed table does nothing
}

}  // namespace
}  // namespace quarvel
