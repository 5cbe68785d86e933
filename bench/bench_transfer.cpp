// Import and export as the progress window runs them: the gauge of the real
// window set and the real Qt event loop pumped (QtEventPump) after every
// line or record, table work in batches.
//
//   BM_ImportQueInWindow   1,000,000 addresses through Import > Que (the one
//                          que import, LoadQueFile, whose bare figure is
//                          BM_ImportQue of bench_tables), against the sqlite3
//                          shell inserting them into the que and the track
//                          table in one transaction; and the peak memory the
//                          import adds, against the size of the file
//   BM_ExportSaved/1       1,000,000 saved pages through Export > Saved,
//                          against `sqlite3 -separator` writing the same URLs
//                          to a file; /0 the same without gauge and pump
//
// Build in a Release folder with -DQUARVEL_BENCH=ON and run bench_transfer
// (offscreen unless QT_QPA_PLATFORM says otherwise).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "base/TextSearch.h"
#include "data/DataFiles.h"
#include "data/Transfer.h"
#include "ports/ConsolePorts.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"
#include "ui/ImportExportWindow.h"
#include "ui/QtPorts.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;
using quarvel::testing::TempFolder;

constexpr long long kRecords = 1000000;

// Spread over the key order, as the addresses of BM_ImportQue.
std::string Address(long long i) {
  char text[64];
  std::snprintf(text, sizeof text, "http://www.site%05lld.example/page%lld.htm",
                (i * 7919) % 100003, i);
  return text;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Runs `command` with /bin/sh; the seconds it took, or -1 when it failed.
double TimeCommand(const std::string& command) {
  const auto t0 = Clock::now();
  const int rc = std::system(command.c_str());
  const auto t1 = Clock::now();
  return rc == 0 ? Seconds(t0, t1) : -1.0;
}

// The process's resident memory in kB: now, or its peak since the last
// ResetPeakMemory.
long long MemoryKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::string(field).size());
  }
  return -1;
}
void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The program's tables in a folder, bound as the program binds them, with
// the window's pump and the progress window as the gauge.
struct WindowFiles {
  explicit WindowFiles(const std::filesystem::path& folder) : files(view, prompter, pump, folder) {
    files.BindDataFiles(CrawlSettings{});
    window.show();
    QApplication::processEvents();
  }
  QueImportPorts Ports() { return {view, prompter, pump, clock}; }
  ConsoleView view;
  ConsolePrompter prompter;
  ui::QtEventPump pump;
  SystemClock clock;
  DataFiles files;
  ui::ImportExportWindow window;
};

void BM_ImportQueInWindow(benchmark::State& state) {
  double importS = 0, shellS = 0, fileMb = 0, addedMb = 0;
  for (auto _ : state) {
    {
      TempFolder dir;
      CreateProgramTables(dir.path());
      {
        std::string bytes;
        for (long long i = 0; i < kRecords; ++i) bytes += Address(i) + "\r\n";
        std::ofstream(dir.path() / "list.txt", std::ios::binary) << bytes;
        fileMb = static_cast<double>(bytes.size()) / (1024 * 1024);
      }
      WindowFiles w(dir.path());
      w.window.SetOperationText(OperationText(TransferKind::ImportQue));
      const long long before = MemoryKb("VmRSS:");
      ResetPeakMemory();
      const auto t0 = Clock::now();
      RunTransfer(TransferKind::ImportQue, w.files, w.Ports(), dir.path() / "list.txt", w.window);
      const auto t1 = Clock::now();
      addedMb = static_cast<double>(MemoryKb("VmHWM:") - before) / 1024;
      importS = Seconds(t0, t1);
      if (w.files.ShownQueCount() != kRecords) state.SkipWithError("wrong que count");
    }
    {
      TempFolder dir;
      CreateProgramTables(dir.path());
      std::string sql = "ATTACH '" + (dir.path() / "track.dat").string() + "' AS t;\nBEGIN;\n";
      for (long long i = 0; i < kRecords; ++i) {
        const std::string url = Address(i);
        sql += "INSERT INTO Que VALUES ('" + url + "');\n";
        sql += "INSERT INTO t.Track VALUES ('" + url + "');\n";
      }
      std::ofstream(dir.path() / "fill.sql") << sql + "COMMIT;\n";
      shellS = TimeCommand("sqlite3 -batch '" + (dir.path() / "que.dat").string() + "' < '" +
                           (dir.path() / "fill.sql").string() + "'");
      if (shellS < 0) state.SkipWithError("the sqlite3 shell failed");
    }
  }
  state.counters["import_s"] = importS;
  state.counters["shell_s"] = shellS;
  state.counters["import_to_shell"] = importS / shellS;
  state.counters["file_mb"] = fileMb;
  state.counters["peak_added_mb"] = addedMb;
}
BENCHMARK(BM_ImportQueInWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

struct NoGauge : TransferGauge {
  void SetGauge(int) override {}
};

// The saved pages of `dir`: kRecords pages of seven fields.
void FillPages(const std::filesystem::path& dir) {
  testing::RawDb db(dir / "harvik.dat");
  db.InsertRows("Pages",
                {"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"},
                kRecords, [](long long i, std::vector<std::string>& v) {
                  v[0] = "Page " + std::to_string(i);
                  v[1] = "A page about item " + std::to_string(i);
                  v[2] = "item, page";
                  v[3] = Address(i);
                  v[4] = "Unknown";
                  v[5] = "1024";
                  v[6] = "info@example.com";
                });
  // Into the file itself, as the shell will find it: not left in the
  // write-ahead log for the export to look up page by page.
  db.MustExec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// range(0): 1 through the window (its gauge and the Qt event loop), 0 bare
// (no gauge, no pump): the share of the table engine alone.
void BM_ExportSaved(benchmark::State& state) {
  const bool inWindow = state.range(0) == 1;
  double exportS = 0, shellS = 0;
  for (auto _ : state) {
    TempFolder dir;
    CreateProgramTables(dir.path());
    FillPages(dir.path());
    {
      WindowFiles w(dir.path());
      w.window.SetOperationText(OperationText(TransferKind::ExportSaved));
      NullPump nullPump;
      NoGauge noGauge;
      const QueImportPorts ports{w.view, w.prompter,
                                 inWindow ? static_cast<EventPump&>(w.pump) : nullPump, w.clock};
      TransferGauge& gauge = inWindow ? static_cast<TransferGauge&>(w.window) : noGauge;
      // The event loop's first run sets up the platform and its fonts, once
      // per program: not a cost of the export.
      ports.pump.Pump();
      const auto t0 = Clock::now();
      const std::int64_t written =
          RunTransfer(TransferKind::ExportSaved, w.files, ports, dir.path() / "saved.txt", gauge)
              .exported;
      const auto t1 = Clock::now();
      exportS = Seconds(t0, t1);
      if (written != kRecords) state.SkipWithError("wrong record count");
    }
    shellS = TimeCommand("sqlite3 -batch -separator '|' '" + (dir.path() / "harvik.dat").string() +
                         "' 'SELECT URL FROM Pages ORDER BY URL;' > '" +
                         (dir.path() / "shell.txt").string() + "'");
    if (shellS < 0) state.SkipWithError("the sqlite3 shell failed");
  }
  state.counters["export_s"] = exportS;
  state.counters["shell_s"] = shellS;
  state.counters["export_to_shell"] = exportS / shellS;
}
BENCHMARK(BM_ExportSaved)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarvel::bench::RunBenchmarksInApplication<QApplication>(argc, argv);
}
