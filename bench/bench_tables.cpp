// The table engine on the crawl's hot path.
//
//   BM_ShowQueCount/N           the Left label's count on a que of N addresses
//   BM_ShowQueCountRatio        both sizes timed in one run: 1,000,000 vs 10
//   BM_TakeFirstAndRequeue/N    take the first address, delete it, append it again
//   BM_EmptyQue/N               Clear Que on a que of N addresses
//   BM_AppendThenTake           100,000 Add-To-Que-style appends (que and track, one
//                               transaction each), then 100,000 take-first-and-delete
//                               steps, against the sqlite3 shell inserting the same
//                               rows in one transaction
//   BM_ImportQue                1,000,000 addresses imported through LoadQueFile
//                               (batches of 100 ms), against the sqlite3 shell
//                               inserting them into que and track in one transaction,
//                               and the cost per line against 100,000 addresses
//                               (per_line_growth: 1 when the import is linear)
//
// Build in a Release folder with -DQUARVEL_BENCH=ON and run bench_tables.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/TextSearch.h"
#include "data/DataFiles.h"
#include "data/QueFile.h"
#include "data/TableEngine.h"
#include "ports/ConsolePorts.h"
#include "support/Fakes.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

using quarvel::testing::TempFolder;

// The address number `i` of a fill; spread over the key order so that the
// appends do not simply extend the end of the index.
std::string Address(long long i) {
  char text[64];
  std::snprintf(text, sizeof text, "http://www.site%05lld.example/page%lld.htm",
                (i * 7919) % 100003, i);
  return text;
}

// Appends addresses 0 to n-1 to the one field of `table` in one transaction,
// as another program would.
void FillRaw(const std::filesystem::path& file, const char* table, const char* field, long long n) {
  testing::RawDb(file).InsertRows(
      table, {field}, n,
      [](long long i, std::vector<std::string>& values) { values[0] = Address(i); });
}

// A program folder whose que holds `n` addresses, made once per size.
const std::filesystem::path& QueFolder(long long n) {
  static std::map<long long, std::unique_ptr<TempFolder>> folders;
  auto& dir = folders[n];
  if (!dir) {
    dir = std::make_unique<TempFolder>();
    CreateProgramTables(dir->path());
    FillRaw(dir->path() / "que.dat", "Que", "URL", n);
  }
  return dir->path();
}

struct BoundFiles {
  testing::FakeView view;
  testing::FakePrompter prompter;  // answers every question with Yes
  NullPump pump;
  DataFiles files;
  explicit BoundFiles(const std::filesystem::path& folder) : files(view, prompter, pump, folder) {
    CrawlSettings settings;
    settings.DatabaseFile = "HARVIK.DAT";
    settings.QueFile = "QUE.DAT";
    settings.TrackFile = "TRACK.DAT";
    files.BindDataFiles(settings);
  }
};

void BM_ShowQueCount(benchmark::State& state) {
  BoundFiles b(QueFolder(state.range(0)));
  b.files.Que().Open();
  for (auto _ : state) {
    b.files.ShowQueCount();
    benchmark::DoNotOptimize(b.view.left);
  }
  state.SetLabel("count " + b.view.left);
}
BENCHMARK(BM_ShowQueCount)->Arg(10)->Arg(1000000);

double NanosPerShowQueCount(const std::filesystem::path& folder, int calls) {
  BoundFiles b(folder);
  b.files.Que().Open();
  for (int i = 0; i < 1000; ++i) b.files.ShowQueCount();  // warm up
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) b.files.ShowQueCount();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
}

void BM_ShowQueCountRatio(benchmark::State& state) {
  const auto& small = QueFolder(10);
  const auto& large = QueFolder(1000000);
  double smallNs = 0, largeNs = 0;
  for (auto _ : state) {
    smallNs = NanosPerShowQueCount(small, 200000);
    largeNs = NanosPerShowQueCount(large, 200000);
  }
  state.counters["que10_ns"] = smallNs;
  state.counters["que1M_ns"] = largeNs;
  state.counters["ratio_1M_to_10"] = largeNs / smallNs;
}
BENCHMARK(BM_ShowQueCountRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TakeFirstAndRequeue(benchmark::State& state) {
  BoundFiles b(QueFolder(state.range(0)));
  Table& que = b.files.Que();
  que.Open();
  for (auto _ : state) {
    que.Refresh();
    que.First();
    const std::string url = que.FieldAsText("URL");
    que.Delete();
    que.AppendRecord({url});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TakeFirstAndRequeue)->Arg(10)->Arg(1000000);

// Emptying a que of a million addresses (what "/flush:que" and Clear Que do).
void BM_EmptyQue(benchmark::State& state) {
  TempFolder dir;
  CreateProgramTables(dir.path());
  FillRaw(dir.path() / "que.dat", "Que", "URL", state.range(0));
  BoundFiles b(dir.path());
  for (auto _ : state) b.files.EmptyQueTable();  // one iteration: the que is empty after it
  if (b.view.left != "0") state.SkipWithError("the que was not emptied");
}
BENCHMARK(BM_EmptyQue)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppendThenTake(benchmark::State& state) {
  const long long n = 100000;
  double appendsPerS = 0, takesPerS = 0, shellPerS = 0;
  for (auto _ : state) {
    {
      TempFolder dir;
      CreateProgramTables(dir.path());
      BoundFiles b(dir.path());
      Table& que = b.files.Que();
      Table& track = b.files.Track();
      que.Open();
      track.Open();
      const auto t0 = Clock::now();
      for (long long i = 0; i < n; ++i) {
        const std::string url = Address(i);
        if (que.FindKey(url) || track.FindKey(url)) continue;
        que.AppendRecord({url});
        track.AppendRecord({url});
      }
      const auto t1 = Clock::now();
      long long taken = 0;
      while (true) {
        que.First();
        if (que.Eof()) break;
        benchmark::DoNotOptimize(que.FieldAsText("URL"));
        que.Delete();
        ++taken;
      }
      const auto t2 = Clock::now();
      if (taken != n || track.RecordCount() != n) state.SkipWithError("wrong record counts");
      appendsPerS = n / std::chrono::duration<double>(t1 - t0).count();
      takesPerS = n / std::chrono::duration<double>(t2 - t1).count();
    }
    {
      // The sqlite3 shell inserts the same addresses into both tables in
      // one transaction.
      TempFolder dir;
      CreateProgramTables(dir.path());
      const auto sql = dir.path() / "fill.sql";
      {
        std::ofstream out(sql);
        out << "ATTACH '" << (dir.path() / "track.dat").string() << "' AS t;\nBEGIN;\n";
        for (long long i = 0; i < n; ++i) {
          const std::string url = Address(i);
          out << "INSERT INTO Que VALUES ('" << url << "');\n";
          out << "INSERT INTO t.Track VALUES ('" << url << "');\n";
        }
        out << "COMMIT;\n";
      }
      const std::string command =
          "sqlite3 -batch '" + (dir.path() / "que.dat").string() + "' < '" + sql.string() + "'";
      const auto t0 = Clock::now();
      const int rc = std::system(command.c_str());
      const auto t1 = Clock::now();
      if (rc != 0) state.SkipWithError("the sqlite3 shell failed");
      shellPerS = n / std::chrono::duration<double>(t1 - t0).count();
    }
  }
  state.counters["appends_per_s"] = appendsPerS;
  state.counters["takes_per_s"] = takesPerS;
  state.counters["shell_rows_per_s"] = shellPerS;
  state.counters["shell_to_appends"] = shellPerS / appendsPerS;
  state.counters["shell_to_takes"] = shellPerS / takesPerS;
}
BENCHMARK(BM_AppendThenTake)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs the sqlite3 shell on `folder`'s que.dat with the statements of
// `sql`, which it writes first; the seconds the shell took, or a negative
// number when it failed.
double TimeShell(const std::filesystem::path& folder, const std::string& sql) {
  const auto file = folder / "fill.sql";
  std::ofstream(file) << sql;
  const std::string command =
      "sqlite3 -batch '" + (folder / "que.dat").string() + "' < '" + file.string() + "'";
  const auto t0 = Clock::now();
  const int rc = std::system(command.c_str());
  const auto t1 = Clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

// Seconds that LoadQueFile takes for addresses 0 to n-1 on empty tables; a
// negative number when the que count it shows is wrong.
double ImportSeconds(long long n) {
  TempFolder dir;
  CreateProgramTables(dir.path());
  std::string bytes;
  for (long long i = 0; i < n; ++i) bytes += Address(i) + "\r\n";
  std::ofstream(dir.path() / "list.txt", std::ios::binary) << bytes;
  BoundFiles b(dir.path());
  SystemClock clock;
  const auto t0 = Clock::now();
  LoadQueFile(b.files, QueImportPorts{b.view, b.prompter, b.pump, clock}, dir.path() / "list.txt");
  const auto t1 = Clock::now();
  if (b.view.left != FormatCount(n)) return -1.0;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ImportQue(benchmark::State& state) {
  const long long n = 1000000;
  const long long tenth = n / 10;
  double importS = 0, tenthS = 0, shellS = 0;
  for (auto _ : state) {
    tenthS = ImportSeconds(tenth);
    importS = ImportSeconds(n);
    if (importS < 0 || tenthS < 0) state.SkipWithError("wrong que count");
    {
      TempFolder dir;
      CreateProgramTables(dir.path());
      std::string sql = "ATTACH '" + (dir.path() / "track.dat").string() + "' AS t;\nBEGIN;\n";
      for (long long i = 0; i < n; ++i) {
        const std::string url = Address(i);
        sql += "INSERT INTO Que VALUES ('" + url + "');\n";
        sql += "INSERT INTO t.Track VALUES ('" + url + "');\n";
      }
      shellS = TimeShell(dir.path(), sql + "COMMIT;\n");
      if (shellS < 0) state.SkipWithError("the sqlite3 shell failed");
    }
  }
  state.counters["import_s"] = importS;
  state.counters["import_tenth_s"] = tenthS;
  state.counters["shell_s"] = shellS;
  state.counters["import_to_shell"] = importS / shellS;
  // The cost per line at n against n / 10: 1 when the import is linear.
  state.counters["per_line_growth"] = (importS / n) / (tenthS / tenth);
}
BENCHMARK(BM_ImportQue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
