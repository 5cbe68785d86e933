// Table mode against real databases through real ODBC drivers: a SQLite
// file through the SQLite driver, and a PostgreSQL server of the test's own
// (tests/support/PostgresCluster.h) through the PostgreSQL driver. Every
// case runs on both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConversionFixture.h"
#include "data/Conversion.h"
#include "data/OdbcTarget.h"
#include "support/OdbcSandbox.h"
#include "support/PostgresCluster.h"

namespace quarvel {
namespace {

using testing::ConversionTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Page;
using testing::PostgresCluster;
using End = ConvertOutcome::End;

// A target database of one kind: a fresh database, the SQL to shape it and
// read it back, and its data source in the sandbox.
class Backend {
 public:
  // The fixture destroys its backend through a pointer to this base class.
  virtual ~Backend() = default;
  virtual void Exec(const std::string& sql) = 0;
  // The rows of `sql`, columns joined by "|", NULL as "".
  virtual std::vector<std::string> Rows(const std::string& sql) = 0;
  // The column type of an autonumber key.
  virtual std::string AutoKey() const = 0;
  // The login the section gives (UID, PWD).
  virtual std::string Login() const = 0;
  virtual std::string Password() const = 0;
  // Decides how many refusals a test expects: SQLite stores the text Unknown in an INTEGER column,
  // PostgreSQL rejects it.
  virtual bool ChecksTypes() const = 0;  // refuses a value its column type cannot take
  const std::string& Dsn() const { return dsn_; }

 protected:
  // Set by the constructor of each derived class; Section writes it into databases.ini as the
  // alias.
  std::string dsn_;
};

// Opens a new connection for each call and closes it again, so that no handle of the test is left
// on the file while the converter writes to it through the driver.
class SqliteBackend : public Backend {
 public:
  SqliteBackend(testing::OdbcSandbox& odbc, const testing::TempFolder& folder)
      : file_((folder / "target.db").string()) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_close(db);
    // The generated name is stored and registered in one step, so the alias in databases.ini
    // matches the data source.
    odbc.AddSqliteSource(dsn_ = testing::OdbcSandbox::Name("Target"), file_);
  }
  void Exec(const std::string& sql) override { testing::RawDb(file_).MustExec(sql); }
  std::vector<std::string> Rows(const std::string& sql) override {
    testing::RawDb db(file_);
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      // Finalizing is harmless even when the failed prepare left the statement null.
      sqlite3_finalize(st);
      throw std::runtime_error("cannot read back: " + sql);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c > 0) row += "|";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        // The text is fetched before its length, so the length is that of the text form. Appending
        // by length keeps zero bytes inside a value, and a NULL leaves its column empty.
        if (text != nullptr) row.append(text, static_cast<size_t>(sqlite3_column_bytes(st, c)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }
  std::string AutoKey() const override { return "INTEGER PRIMARY KEY"; }
  std::string Login() const override { return ""; }
  std::string Password() const override { return ""; }
  bool ChecksTypes() const override { return false; }

 private:
  std::string file_;
};

// Works on a database of its own inside a server that the tests share, so tables left by one test
// are not seen by the next.
class PostgresBackend : public Backend {
 public:
  PostgresBackend(testing::OdbcSandbox& odbc, PostgresCluster& cluster) : cluster_(cluster) {
    static std::atomic<int> serial{0};
    // The process id separates test programs running at the same time, the serial number separates
    // tests within one process: process 4711 makes target4711_1, then target4711_2.
    database_ = "target" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    cluster_.CreateDatabase(database_);
    odbc.AddPostgresSource(dsn_ = testing::OdbcSandbox::Name("Target"), cluster_.Port(), database_);
  }
  void Exec(const std::string& sql) override { cluster_.Psql(sql, database_); }
  std::vector<std::string> Rows(const std::string& sql) override {
    std::vector<std::string> rows;
    // Each line of output is taken as one row, so a value with a line break would come back as
    // two; data read back through here must not hold one.
    std::istringstream lines(cluster_.Psql(sql, database_));
    std::string line;
    while (std::getline(lines, line)) rows.push_back(line);
    return rows;
  }
  std::string AutoKey() const override { return "SERIAL PRIMARY KEY"; }
  std::string Login() const override { return PostgresCluster::kUser; }
  std::string Password() const override { return PostgresCluster::kPassword; }
  bool ChecksTypes() const override { return true; }

 private:
  // Not owned: the server has to outlive each backend that refers to it.
  PostgresCluster& cluster_;
  std::string database_;
};

// The parameter, sqlite or postgres, chooses the backend, and the test bodies are the same for
// both apart from a few expected values.
struct OdbcConversionTest : ConversionTest, ::testing::WithParamInterface<std::string> {
  testing::OdbcSandbox odbc;
  std::unique_ptr<Backend> target;

  void SetUp() override {
    ConversionTest::SetUp();
    if (GetParam() == "sqlite") {
      if (testing::SqliteOdbcDriver().empty()) {
        // A skip during SetUp keeps the test body from running, so target may stay null here
        // without being used.
        GTEST_SKIP() << "the SQLite ODBC driver is not installed (libsqliteodbc)";
      }
      target = std::make_unique<SqliteBackend>(odbc, odbc.Folder());
    } else {
      if (testing::PostgresOdbcDriver().empty()) {
        GTEST_SKIP() << "the PostgreSQL ODBC driver is not installed (odbc-postgresql)";
      }
      std::string why;
      PostgresCluster* cluster = PostgresCluster::Shared(why);
      if (cluster == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
      target = std::make_unique<PostgresBackend>(odbc, *cluster);
    }
  }

  // databases.ini with the one section "Db" in table mode.
  void Section(const std::string& format, const std::string& table, const std::string& extra = "") {
    // The extra text goes last and has to bring its own line ends, as DESC-LENGTH=4 does below.
    WriteDatabasesIni("[Db]\r\nODBC=1\r\nALIAS=" + target->Dsn() + "\r\nTABLE=" + table +
                      "\r\nFORMAT=" + format + "\r\nLOGIN=" + target->Login() +
                      "\r\nPASSWORD=" + target->Password() + "\r\n" + extra);
  }
};

TEST_P(OdbcConversionTest, FieldsInTheTargetsOrderTypesConvertedAndTheKeyLeftToTheTarget) {
  // Items go to columns by position, the first to id and the last to rest, and the column names
  // play no part. That is why size stands before title here although a page holds them the other
  // way round.
  target->Exec("CREATE TABLE pages_out (id " + target->AutoKey() +
               ", size INTEGER, title VARCHAR(100), address TEXT, seen DATE, note TEXT, "
               "kind TEXT, rest TEXT)");
  AddPages({{"First", "0123456789", "k1", "http://a.com/", "2024-01-02", "1234", "a@a.com"},
            // An empty text gives a column that does not hold text no value.
            {"Second", "abc", "k2", "http://b.com/", "2023-12-31", "", ""}});
  // " !url!" (with its blank) is not a placeholder: a constant.
  Section("!autonumber!,!filesize!,!title!,!url!,!lastmodified!,!description!,fixed, !url!",
          "pages_out", "DESC-LENGTH=4\r\n");
  const ConvertOutcome outcome = converter.Convert("Db");
  ASSERT_EQ(outcome.end, End::Done) << outcome.error << "\n" << outcome.detail;
  EXPECT_EQ(outcome.written, 2);
  EXPECT_EQ(outcome.refused, 0);
  // Adding 1 shows that size arrived as a number: 1234 reads back as 1235, while a missing value
  // stays NULL and prints as nothing. DESC-LENGTH=4 cuts 0123456789 to 0123 and leaves abc alone.
  EXPECT_THAT(target->Rows("SELECT id, size + 1, title, address, seen, note, kind, rest FROM "
                           "pages_out ORDER BY id"),
              ElementsAre("1|1235|First|http://a.com/|2024-01-02|0123|fixed| !url!",
                          "2||Second|http://b.com/|2023-12-31|abc|fixed| !url!"));
  EXPECT_TRUE(prompter.messages.empty());
  // The view is told once that a run starts and once that it has ended.
  EXPECT_THAT(convertView.runs, ElementsAre(true, false));
  // Table mode keeps the gauge where it ended.
  EXPECT_EQ(convertView.progress, 100);
}

TEST_P(OdbcConversionTest, RefusedRecordsAreSkippedAndTheRestLand) {
  target->Exec("CREATE TABLE t (title TEXT UNIQUE, address TEXT, size INTEGER)");
  target->Exec("INSERT INTO t VALUES ('taken', 'http://before/', 1)");
  // More records than one commit holds, with refusals among them.
  std::vector<Page> pages;
  const int kPages = 1200;
  for (int i = 0; i < kPages; ++i) {
    char url[64];
    std::snprintf(url, sizeof url, "http://p.com/%05d", i);
    const std::string title = (i % 400 == 7) ? "taken" : "page " + std::to_string(i);
    pages.push_back(
        {title, "", "", url, "", i == 999 && target->ChecksTypes() ? "Unknown" : "5", ""});
  }
  AddPages(pages);
  Section("!title!,!url!,!filesize!", "t");
  const ConvertOutcome outcome = converter.Convert("Db");
  ASSERT_EQ(outcome.end, End::Done) << outcome.error << "\n" << outcome.detail;
  const int refused = 3 + (target->ChecksTypes() ? 1 : 0);
  EXPECT_EQ(outcome.refused, refused);
  EXPECT_EQ(outcome.written, kPages - refused);
  EXPECT_THAT(target->Rows("SELECT count(*) FROM t"),
              ElementsAre(std::to_string(kPages - refused + 1)));
  EXPECT_THAT(target->Rows("SELECT address FROM t WHERE title = 'taken'"),
              ElementsAre("http://before/"));
  EXPECT_THAT(target->Rows("SELECT count(*) FROM t WHERE address = 'http://p.com/00998'"),
              ElementsAre("1"));
  // Nothing is dropped without a word: the count in a box, each refused
  // record in the list.
  EXPECT_THAT(Boxes(), ElementsAre(HasSubstr(std::to_string(kPages - refused) + " converted, " +
                                             std::to_string(refused) + " refused")));
  std::istringstream listed(folder.Read(kRefusedFileName));
  int lines = 0;
  for (std::string line; std::getline(listed, line);) ++lines;
  EXPECT_EQ(lines, refused);
}

// The crawl's own texts as they come: a Last-Modified date in the form of
// the web, Latin-1 bytes from an old site. The server converts what it can;
// what it cannot is counted, shown and written down with its reason.
TEST_P(OdbcConversionTest, DatesAndLatin1LandAndRefusalsAreAccountedFor) {
  target->Exec("CREATE TABLE t (title TEXT, address TEXT, seen DATE, stamp TIMESTAMP)");
  const std::string web = "Mon, 01 Jan 2001 00:00:00 GMT";
  AddPages({{"Caf\xe9", "", "", "http://a/1", web, "", ""},
            {"Gr\xc3\xbc\xc3\x9f", "", "", "http://a/2", "2024-01-02", "", ""},
            {"none", "", "", "http://a/3", "", "", ""},
            {"bad", "", "", "http://a/4", target->ChecksTypes() ? "soon" : "", "", ""}});
  Section("!title!,!url!,!lastmodified!,!lastmodified!", "t");
  const ConvertOutcome outcome = converter.Convert("Db");
  ASSERT_EQ(outcome.end, End::Done) << outcome.error << "\n" << outcome.detail;
  const int refused = target->ChecksTypes() ? 1 : 0;
  EXPECT_EQ(outcome.written, 4 - refused);
  EXPECT_EQ(outcome.refused, refused);
  const std::vector<std::string> rows =
      target->Rows("SELECT title, address FROM t ORDER BY address");
  // Latin-1 arrives as the server's UTF-8; UTF-8 stays as it is.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Caf\xc3\xa9|http://a/1");
  EXPECT_EQ(rows[1], "Gr\xc3\xbc\xc3\x9f|http://a/2");
  if (!target->ChecksTypes()) return;
  EXPECT_THAT(target->Rows("SELECT address, seen, stamp FROM t ORDER BY address"),
              ElementsAre("http://a/1|2001-01-01|2001-01-01 00:00:00",
                          "http://a/2|2024-01-02|2024-01-02 00:00:00", "http://a/3||"));
  // The window hears the count; the file beside the tables holds the record
  // and the server's reason.
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("3 converted, 1 refused"));
  EXPECT_THAT(prompter.messages[0].text, HasSubstr(kRefusedFileName));
  const std::string written = folder.Read(kRefusedFileName);
  EXPECT_THAT(written, HasSubstr("http://a/4\t"));
  EXPECT_THAT(written, HasSubstr("soon"));
  EXPECT_THAT(written, Not(HasSubstr("http://a/1")));
}

TEST_P(OdbcConversionTest, RefusedRecordsGoToTheFileTheSectionNames) {
  if (!target->ChecksTypes()) GTEST_SKIP() << "the SQLite driver takes any value";
  target->Exec("CREATE TABLE t (address TEXT, size INTEGER)");
  AddPages({{"", "", "", "http://a/1", "", "12", ""}, {"", "", "", "http://a/2", "", "many", ""}});
  const std::filesystem::path named = odbc.Folder() / "left out.txt";
  Section("!url!,!filesize!", "t", "REFUSED-FILE=" + named.string() + "\r\n");
  const ConvertOutcome outcome = converter.Convert("Db");
  ASSERT_EQ(outcome.end, End::Done) << outcome.error << "\n" << outcome.detail;
  EXPECT_EQ(outcome.refused, 1);
  EXPECT_THAT(odbc.Folder().Read("left out.txt"), HasSubstr("http://a/2\t"));
  EXPECT_FALSE(std::filesystem::exists(folder / kRefusedFileName));
}

// A constant is the same in every record: one the column cannot take ends
// the conversion before the first record, naming the field.
TEST_P(OdbcConversionTest, AConstantTheFieldCannotTakeEndsTheConversion) {
  if (!target->ChecksTypes()) GTEST_SKIP() << "the SQLite driver takes any value";
  target->Exec("CREATE TABLE t (title TEXT, hits INTEGER, seen DATE)");
  AddPages({{"one", "", "", "http://a/", "", "", ""}});
  struct Case {
    std::string format, field;
  };
  for (const Case& c : std::vector<Case>{{"!title!,lots", "hits"}, {"!title!,7,never", "seen"}}) {
    prompter.messages.clear();
    Section(c.format, "t");
    const ConvertOutcome outcome = converter.Convert("Db");
    EXPECT_EQ(outcome.end, End::Failed) << c.format;
    ASSERT_EQ(prompter.messages.size(), 1u) << c.format;
    EXPECT_THAT(prompter.messages[0].text, HasSubstr("\"" + c.field + "\"")) << c.format;
    EXPECT_EQ(outcome.written, 0) << c.format;
  }
  EXPECT_THAT(target->Rows("SELECT count(*) FROM t"), ElementsAre("0"));
  // A constant it can take is written into every record.
  Section("!title!,7,2001-02-03", "t");
  ASSERT_EQ(converter.Convert("Db").end, End::Done);
  EXPECT_THAT(target->Rows("SELECT title, hits, seen FROM t"), ElementsAre("one|7|2001-02-03"));
}

TEST_P(OdbcConversionTest, HostileValuesAndNamesAreStoredVerbatim) {
  // This table is here only to survive: the title below would drop it if values were pasted into
  // the statement text.
  target->Exec("CREATE TABLE x (keep TEXT)");
  // Doubled quotes stand for a single one, so the table is called odd "name" and its last column
  // c"d. The section below gives the table name in that plain form, and quoting it is left to the
  // converter.
  target->Exec("CREATE TABLE \"odd \"\"name\"\"\" (\"it's\" TEXT, \"a;b\" TEXT, \"c\"\"d\" TEXT)");
  const std::string hostile = "'); DROP TABLE x; --";
  // Holds the characters that SQL text or a parameter marker could trip over: both kinds of quote,
  // a backslash, a semicolon and a question mark.
  const std::string quotes = "it's \"quoted\"; \\ ; ?";
  AddPages({{hostile, quotes, "", "http://h/?a=1;b='2'", "", "", ""}});
  Section("!title!,!description!,!url!", "odd \"name\"");
  const ConvertOutcome outcome = converter.Convert("Db");
  ASSERT_EQ(outcome.end, End::Done) << outcome.error << "\n" << outcome.detail;
  EXPECT_EQ(outcome.written, 1);
  EXPECT_THAT(target->Rows("SELECT \"it's\", \"a;b\", \"c\"\"d\" FROM \"odd \"\"name\"\"\""),
              ElementsAre(hostile + "|" + quotes + "|http://h/?a=1;b='2'"));
  // The table must still exist and be empty.
  EXPECT_THAT(target->Rows("SELECT count(*) FROM x"), ElementsAre("0"));
}

TEST_P(OdbcConversionTest, AWrongAliasPasswordOrTableCopiesNothing) {
  target->Exec("CREATE TABLE t (title TEXT)");
  AddPages({{"one", "", "", "http://a/", "", "", ""}});
  struct Case {
    std::string alias, table, password;
    bool postgresOnly;
  };
  const std::vector<Case> cases = {
      {"NoSuchSource", "t", target->Password(), false},
      {target->Dsn(), "missing", target->Password(), false},
      {target->Dsn(), "", target->Password(), false},
      // The SQLite driver takes any password.
      {target->Dsn(), "t", "wrong;pw", true},
  };
  for (const Case& c : cases) {
    if (c.postgresOnly && GetParam() != "postgres") continue;
    // The converter and the fakes serve all the cases, so what the previous one recorded is
    // cleared first.
    prompter.messages.clear();
    convertView.runs.clear();
    WriteDatabasesIni("[Db]\nODBC=1\nFORMAT=!title!\nALIAS=" + c.alias + "\nTABLE=" + c.table +
                      "\nLOGIN=" + target->Login() + "\nPASSWORD=" + c.password + "\n");
    // Whichever part is wrong, the user gets the same message; the cause is left to the detail
    // text.
    const ConvertOutcome outcome = converter.Convert("Db");
    const std::string label = c.alias + "/" + c.table;
    EXPECT_EQ(outcome.end, End::Failed) << label;
    ASSERT_EQ(prompter.messages.size(), 1u) << label;
    EXPECT_EQ(prompter.messages[0].text, kAliasTableError) << label;
    // The password is the user's own: never in what is shown.
    if (!c.password.empty()) {
      // Checked only for a password that is not empty, since an empty text is contained in every
      // text and the check would fail without cause.
      EXPECT_THAT(outcome.detail, Not(HasSubstr(c.password))) << label;
    }
    EXPECT_THAT(convertView.runs, ElementsAre(true, false)) << label;
  }
  // The alias and the password were wrong in some cases and the table in others, but the real
  // table must be empty after all of them.
  EXPECT_THAT(target->Rows("SELECT count(*) FROM t"), ElementsAre("0"));
}

TEST_P(OdbcConversionTest, MoreItemsThanFieldsEndsWithTheErrorAndKeepsWhatWasWritten) {
  target->Exec("CREATE TABLE t (title TEXT, address TEXT)");
  target->Exec("INSERT INTO t VALUES ('earlier', 'run')");
  AddPages({{"one", "", "", "http://a/", "", "", ""}});
  // Three items for a table of two fields.
  Section("!title!,!url!,!email!", "t");
  const ConvertOutcome outcome = converter.Convert("Db");
  EXPECT_EQ(outcome.end, End::Failed);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("3 items"));
  // Not even the two values that would have fitted are stored, and the row from before the run is
  // left alone.
  EXPECT_THAT(target->Rows("SELECT title FROM t"), ElementsAre("earlier"));
  EXPECT_THAT(convertView.runs, ElementsAre(true, false));
}

TEST_P(OdbcConversionTest, FieldsBeyondTheItemsStayEmptyAndAbortKeepsTheRowsSoFar) {
  // PostgreSQL folds an unquoted name to pages_out and SQLite keeps Pages_Out, so the PAGES_OUT in
  // the section differs from the stored spelling on both.
  target->Exec("CREATE TABLE Pages_Out (title TEXT, address TEXT, extra TEXT)");
  std::vector<Page> pages;
  for (int i = 0; i < 10; ++i) {
    pages.push_back({"t" + std::to_string(i), "", "", "http://a/" + std::to_string(i), "", "", ""});
  }
  AddPages(pages);
  // The table's name as the catalogue spells it is found without regard to
  // case.
  Section("!title!", "PAGES_OUT");
  // The abort comes during the fourth pump. The record in hand is still written, so t0 to t3 land
  // and the gauge stops at 4 of 10, or 40.
  pump.onPump = [&](int count) {
    if (count == 4) converter.SetConvertAbort();
  };
  const ConvertOutcome outcome = converter.Convert("Db");
  ASSERT_EQ(outcome.end, End::Aborted) << outcome.error << "\n" << outcome.detail;
  EXPECT_EQ(outcome.written, 4);
  const char* select = GetParam() == "postgres"
                           ? "SELECT title, address IS NULL, extra IS NULL FROM pages_out "
                             "ORDER BY title"
                           : "SELECT title, address IS NULL, extra IS NULL FROM Pages_Out "
                             "ORDER BY title";
  // A true condition reads back as t from PostgreSQL and as 1 from SQLite.
  const std::string yes = GetParam() == "postgres" ? "t" : "1";
  EXPECT_THAT(target->Rows(select), ElementsAre("t0|" + yes + "|" + yes, "t1|" + yes + "|" + yes,
                                                "t2|" + yes + "|" + yes, "t3|" + yes + "|" + yes));
  EXPECT_EQ(convertView.progress, 40);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcConversionTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& p) { return p.param; });

TEST(WithoutSecret, RemovesEveryOccurrence) {
  EXPECT_EQ(WithoutSecret("pw=s3c and s3c", "s3c"), "pw=**** and ****");
  // An empty secret would match at every position, so it has to leave the text as it is.
  EXPECT_EQ(WithoutSecret("nothing", ""), "nothing");
}

}  // namespace
}  // namespace quarvel
