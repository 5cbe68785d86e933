// Convert Database, against the plain tools doing the same work in the same
// run:
//   BM_ConvertTextRatio      1,000,000 saved pages into a text file (all seven
//                            placeholders, SEPARATOR "|") against
//                            `sqlite3 -separator "|"` writing the same rows to a
//                            file; counters convert_s, sqlite3_s, ratio
//                            (target: at most 3)
//   BM_ConvertPostgresRatio  100,000 saved pages into a PostgreSQL table over
//                            ODBC against psql inserting the same rows in one
//                            transaction, on a server of the benchmark's own
//                            with its durable defaults; counters rows_per_s,
//                            psql_rows_per_s, ratio
// The conversion's pump is a no-op here: the window's pump is measured by the
// window benchmarks.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/Conversion.h"
#include "data/DataFiles.h"
#include "ports/ConsolePorts.h"
#include "support/OdbcSandbox.h"
#include "support/PostgresCluster.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace {

using quarvel::testing::TempFolder;
using Clock = std::chrono::steady_clock;

// Convert reports its progress and running state to a view; both are discarded here so that no
// display work enters the measured time.
class NullConvertView : public quarvel::ConvertView {
 public:
  void SetProgress(int) override {}
  void SetRunning(bool) override {}
};

// The seven fields of saved page `i`, of the sizes a crawl saves.
void PageRow(long long i, std::vector<std::string>& v) {
  char url[64];
  std::snprintf(url, sizeof url, "http://www.site%04lld.com/page%07lld.htm", i % 5000, i);
  // The order of these values must match the column lists in Folder, in the SELECT and in
  // PsqlScript, since they are paired by position. The size cycles from 1000 to 50999; page 60000
  // gets 1000 + 10000 = 11000. The assignment replaces the old contents, so a caller can reuse one
  // vector for all its rows.
  v = {"The page number " + std::to_string(i) + " of a site",
       std::string(180, 'd') + " about " + std::to_string(i),
       "robot, index, keywords, words",
       url,
       "Tue, 01 Jan 2030 10:00:00 GMT",
       std::to_string(1000 + i % 50000),
       "webmaster@site.com"};
}

// A program folder with `count` saved pages.
struct Folder {
  TempFolder home;
  explicit Folder(long long count) {
    // The tables have to exist before the raw connection below can insert into "Pages".
    quarvel::CreateProgramTables(home.path());
    quarvel::testing::RawDb(home / "harvik.dat")
        .InsertRows(
            "Pages",
            {"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"}, count,
            PageRow);
  }
};

// The steady clock is not moved by adjustments of the system time, so a difference cannot turn
// negative.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One conversion to section "Target" of the folder's databases.ini.
double TimeConversion(Folder& folder, std::int64_t& written) {
  // Everything the converter needs is built anew for each call and before the clock starts, so
  // opening and binding the data files is not part of the result.
  quarvel::ConsoleView view;
  quarvel::ConsolePrompter prompter;
  quarvel::NullPump pump;
  quarvel::DataFiles data(view, prompter, pump, folder.home.path());
  quarvel::CrawlSettings settings;
  // The files are bound before data.Pages() is handed to the converter below.
  data.BindDataFiles(settings);
  NullConvertView convertView;
  quarvel::Converter converter(data.Pages(), {convertView, prompter, pump}, folder.home.path());
  const auto start = Clock::now();
  const quarvel::ConvertOutcome outcome = converter.Convert("Target");
  const double seconds = Seconds(start);
  written = outcome.written;
  // Any end other than Done throws, so a conversion that stopped early cannot be reported as a
  // fast one.
  if (outcome.end != quarvel::ConvertOutcome::End::Done) {
    throw std::runtime_error("conversion failed: " + outcome.error + " " + outcome.detail);
  }
  return seconds;
}

void BM_ConvertTextRatio(benchmark::State& state) {
  const long long count = state.range(0);
  // Looked up before the folder is filled, so a machine without the tool skips at once instead of
  // first inserting a million rows.
  const std::string sqlite3 = quarvel::testing::InstalledProgram("sqlite3");
  if (sqlite3.empty()) {
    state.SkipWithError("sqlite3 is not installed");
    return;
  }
  Folder folder(count);
  const std::string out = (folder.home / "out.txt").string();
  // ODBC=0 with a FILENAME selects the text file. The fields stand in the same order as in the
  // SELECT below and are joined by the same "|", so both sides write comparable rows.
  folder.home.Write("databases.ini",
                    "[Target]\r\nODBC=0\r\nFILENAME=" + out +
                        "\r\nSEPARATOR=|\r\nFORMAT=!title!|!description!|!keywords!|!url!|"
                        "!lastmodified!|!filesize!|!email!\r\n");
  double convertSeconds = 0, sqliteSeconds = 0;
  for (auto _ : state) {
    // Each pass starts without an output file; remove() simply returns false when there is none,
    // as on the first pass.
    std::filesystem::remove(out);
    std::int64_t written = 0;
    convertSeconds = TimeConversion(folder, written);
    // SkipWithError marks the benchmark as failed but does not leave the function, so the rest of
    // this pass still runs.
    if (written != count) state.SkipWithError("not every page was written");
    const std::string reference = (folder.home / "reference.txt").string();
    const auto start = Clock::now();
    // The -cmd option is carried out before the SELECT, so the rows go to the reference file and
    // not to standard output. The measured time includes starting the sqlite3 process.
    const quarvel::testing::ToolRun run = quarvel::testing::RunTool(
        sqlite3,
        {"-separator", "|", "-cmd", ".output " + reference, (folder.home / "harvik.dat").string(),
         "SELECT Title, Description, Keywords, URL, LastModified, FileSize, Email FROM Pages "
         "ORDER BY URL"},
        "", {{}, {}, std::chrono::minutes(5)});
    sqliteSeconds = Seconds(start);
    if (run.status != 0) state.SkipWithError(("sqlite3 failed: " + run.err).c_str());
    // Only the conversion counts as the benchmark's time; the sqlite3 run shows up in the counters
    // alone.
    state.SetIterationTime(convertSeconds);
  }
  // These are the values of the last pass, which is the only one with Iterations(1). A conversion
  // of 6 s against 3 s for sqlite3 gives a ratio of 2.
  state.counters["convert_s"] = convertSeconds;
  state.counters["sqlite3_s"] = sqliteSeconds;
  state.counters["ratio"] = convertSeconds / sqliteSeconds;
}
// UseManualTime makes the library take the value from SetIterationTime; without it the sqlite3 run
// would be counted as well.
BENCHMARK(BM_ConvertTextRatio)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The psql script that inserts the same rows into `table` in one
// transaction (the values hold no quotes).
std::string PsqlScript(const std::string& table, long long count) {
  // A single transaction spares psql a commit for each row, which would otherwise dominate its
  // time.
  std::string script = "BEGIN;\n";
  std::vector<std::string> v;
  for (long long i = 0; i < count; ++i) {
    PageRow(i, v);
    script += "INSERT INTO " + table +
              " (title, description, keywords, url, lastmodified, filesize, email) VALUES (";
    // The first value opens with a quote and the later ones with a comma before it, giving 'a',
    // 'b', 'c'. The file size is quoted too; PostgreSQL converts such a literal to the INTEGER
    // column.
    for (size_t c = 0; c < v.size(); ++c) script += (c ? ", '" : "'") + v[c] + "'";
    script += ");\n";
  }
  return script + "COMMIT;\n";
}

void BM_ConvertPostgresRatio(benchmark::State& state) {
  const long long count = state.range(0);
  if (quarvel::testing::PostgresCluster::BinDir().empty() ||
      quarvel::testing::PostgresOdbcDriver().empty()) {
    state.SkipWithError("PostgreSQL or its ODBC driver is not installed");
    return;
  }
  quarvel::testing::PostgresCluster cluster({true});
  cluster.CreateDatabase("bench");
  // Both tables get the same definition, so both sides pay for the primary key and for the unique
  // index on url. The tables are filled once: a second pass would insert the same URLs into
  // `reference` and break its UNIQUE rule, so the benchmark relies on Iterations(1).
  const std::string columns =
      "(id SERIAL PRIMARY KEY, title TEXT, description TEXT, keywords TEXT, url TEXT UNIQUE, "
      "lastmodified TEXT, filesize INTEGER, email TEXT)";
  cluster.Psql("CREATE TABLE converted " + columns + "; CREATE TABLE reference " + columns,
               "bench");
  quarvel::testing::OdbcSandbox odbc;
  const std::string dsn = quarvel::testing::OdbcSandbox::Name("Bench");
  odbc.AddPostgresSource(dsn, cluster.Port(), "bench");
  Folder folder(count);
  // The format has one item for each column in table order, with !autonumber! standing in the
  // place of id. The psql script leaves id out and lets SERIAL number the rows.
  folder.home.Write("databases.ini",
                    "[Target]\r\nODBC=1\r\nALIAS=" + dsn +
                        "\r\nTABLE=converted\r\nFORMAT=!autonumber!,!title!,!description!,"
                        "!keywords!,!url!,!lastmodified!,!filesize!,!email!\r\nLOGIN=" +
                        quarvel::testing::PostgresCluster::kUser +
                        "\r\nPASSWORD=" + quarvel::testing::PostgresCluster::kPassword + "\r\n");
  // Written before the loop, so building the script is not charged to psql.
  folder.home.Write("reference.sql", PsqlScript("reference", count));
  double convertSeconds = 0, psqlSeconds = 0;
  for (auto _ : state) {
    std::int64_t written = 0;
    convertSeconds = TimeConversion(folder, written);
    if (written != count) state.SkipWithError("not every page was written");
    const auto start = Clock::now();
    cluster.PsqlFile((folder.home / "reference.sql").string(), "bench");
    psqlSeconds = Seconds(start);
    state.SetIterationTime(convertSeconds);
  }
  // 100,000 rows in 4 s make 25,000 rows per second. The ratio divides seconds, not rates, so a
  // value above 1 means that the conversion was slower than psql.
  state.counters["rows_per_s"] = static_cast<double>(count) / convertSeconds;
  state.counters["psql_rows_per_s"] = static_cast<double>(count) / psqlSeconds;
  state.counters["ratio"] = convertSeconds / psqlSeconds;
}
BENCHMARK(BM_ConvertPostgresRatio)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
