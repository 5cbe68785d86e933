// Start-up to an idle window: ProgramWindows construction, Launch and the
// start-up sequence (settings, binding the tables, the counts on the status
// bar) until the event queue is empty, with empty tables against tables of
// 1,000,000 records each. The program runs with its real windows on the
// offscreen platform. Each iteration starts once on either folder; the
// counters give the mean of each and their ratio.
//
//   build-rel/bin/bench_startup

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarvel::testing::TempFolder;

constexpr long long kRecords = 1000000;

std::string StartingSettings() {
  std::ifstream in(std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini",
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Appends `count` records to the table file in one transaction, through the
// table's own insert so that its count trigger keeps the record count.
void Fill(const std::filesystem::path& file, quarvel::TableKind kind, long long count) {
  const quarvel::TableSchema& schema = quarvel::SchemaOf(kind);
  static const char* const kPageFields[] = {"A page title of usual length",
                                            "A description of the page as the crawl keeps it.",
                                            "widgets, gadgets",
                                            "",
                                            "Tue, 01 Jan 2030 10:00:00 GMT",
                                            "12345",
                                            "info@site.com"};
  quarvel::testing::RawDb db(file);
  db.MustExec("PRAGMA synchronous=OFF");
  char url[64];
  db.InsertRows(
      std::string(schema.table),
      std::vector<std::string>(schema.fields.begin(), schema.fields.end()), count,
      [&](long long n, std::vector<std::string>& values) {
        // In key order, so the fill appends to the end of the index.
        std::snprintf(url, sizeof url, "http://www.site.com/page%09lld.htm", n);
        for (std::size_t f = 0; f < values.size(); ++f) {
          values[f] = static_cast<int>(f) == schema.keyField ? url : f < 7 ? kPageFields[f] : "";
        }
      });
}

void PrepareFolder(const TempFolder& folder, long long records) {
  quarvel::CreateProgramTables(folder.path());
  folder.Write("harvik.ini", StartingSettings());
  if (records == 0) return;
  const Clock::time_point start = Clock::now();
  Fill(folder / quarvel::kDatabaseFileName, quarvel::TableKind::Database, records);
  Fill(folder / quarvel::kQueFileName, quarvel::TableKind::Que, records);
  Fill(folder / quarvel::kTrackFileName, quarvel::TableKind::Track, records);
  std::fprintf(stderr, "filled three tables of %lld records in %.1f s\n", records,
               std::chrono::duration<double>(Clock::now() - start).count());
}

// One start-up to an idle window; returns its duration in milliseconds and
// the status bar's database panel.
double StartOnce(const TempFolder& folder, std::string& panel) {
  const Clock::time_point start = Clock::now();
  quarvel::ui::ProgramWindows program({}, folder.path());
  quarvel::ui::MainWindow& main = *program.windows.mainWindow;
  main.SetQuitOnClose(false);
  bool shown = false;
  quarvel::ui::MainWindowHooks hooks = main.Hooks();
  hooks.startUp = [&shown, startUp = hooks.startUp] {
    startUp();
    shown = true;
  };
  main.SetHooks(hooks);
  program.Launch();
  const Clock::time_point limit = start + std::chrono::seconds(60);
  while (!shown && Clock::now() < limit) QCoreApplication::processEvents();
  QCoreApplication::processEvents();  // what start-up left queued
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!shown) throw std::runtime_error("start-up did not finish");
  panel = main.StatusPanel(0)->text().toStdString();
  main.close();
  QCoreApplication::processEvents();
  return ms;
}

void BM_StartupToIdle(benchmark::State& state) {
  TempFolder config, empty, full;
  setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
  PrepareFolder(empty, 0);
  PrepareFolder(full, kRecords);

  std::string emptyPanel, fullPanel;
  StartOnce(empty, emptyPanel);  // warm-up: fonts, styles, file caches
  StartOnce(full, fullPanel);
  double emptyMs = 0, fullMs = 0;
  long long runs = 0;
  for (auto _ : state) {
    emptyMs += StartOnce(empty, emptyPanel);
    fullMs += StartOnce(full, fullPanel);
    ++runs;
  }
  state.counters["empty_ms"] = emptyMs / runs;
  state.counters["million_ms"] = fullMs / runs;
  state.counters["ratio"] = fullMs / emptyMs;
  std::fprintf(stderr,
               "empty tables: %.2f ms (\"%s\"); %lld records: %.2f ms (\"%s\"); ratio %.3f\n",
               emptyMs / runs, emptyPanel.c_str(), kRecords, fullMs / runs, fullPanel.c_str(),
               fullMs / emptyMs);
}
BENCHMARK(BM_StartupToIdle)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quarvel::bench::RunBenchmarksInApplication<quarvel::ui::QuarvelApplication>(argc, argv);
}
