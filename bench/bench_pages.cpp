// The Pages tab of the Results window over 1,000,000 generated pages, on the
// real Qt event loop (offscreen unless QT_QPA_PLATFORM says otherwise), with
// each figure set against reading the whole table once in the same run (what
// a view that loads every row before it shows one would cost):
//
//   BM_OpenPagesTab    the tab's Load: the read-only connection, the count
//                      from the count side table, the first rows shown
//   BM_ScrollPagesTab  the view scrolled to its end 400 times, each time
//                      fetching the next run of rows (about 100,000 rows)
//   BM_FilterPagesTab  the site filter of the last site in key order (a
//                      third of the table before its first page) until its
//                      first rows are shown, and a text found on one page
//                      alone until every page has been looked at
//   BM_SortPagesTab    a click on Size: the whole table read and sorted on
//                      the sort thread, until the sorted rows are shown
//
// Counters: ms (the figure), full_read_ms (every page read once through the
// same reader), ratio (ms / full_read_ms). Build in a Release folder with
// -DQUARVEL_BENCH=ON and run bench_pages.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <chrono>
#include <functional>
#include <thread>

#include "BenchSupport.h"
#include "data/PageRows.h"
#include "data/TableEngine.h"
#include "support/GeneratedPages.h"
#include "support/TempFolder.h"
#include "ui/PagesModel.h"
#include "ui/PagesTab.h"
#include "ui/ResultsWindow.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPages = 1000000;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One table for every benchmark of the run.
const std::filesystem::path& PagesFile() {
  static quarvel::testing::TempFolder folder("quarvel-bench-pages-");
  static const std::filesystem::path file = [] {
    std::filesystem::path f = folder / "harvik.dat";
    CreateTableFile(f, TableKind::Database);
    quarvel::testing::FillGeneratedPages(f, kPages);
    return f;
  }();
  return file;
}

// Every page read once, in key order, through the reader the tab uses.
double FullReadMs() {
  const auto t0 = Clock::now();
  PageReader reader(PagesFile());
  std::int64_t bytes = 0;
  std::optional<std::string> after;
  for (;;) {
    const PageReader::Run run = reader.VisitRun(
        after, 8192, {}, 8192, [&](std::int64_t, const std::vector<std::string_view>& values) {
          bytes += static_cast<std::int64_t>(values[0].size());
        });
    if (run.end) break;
    after = run.lastKey;
  }
  benchmark::DoNotOptimize(bytes);
  return Ms(t0, Clock::now());
}

void Report(benchmark::State& state, double ms, double fullMs) {
  state.counters["ms"] = ms;
  state.counters["full_read_ms"] = fullMs;
  state.counters["ratio"] = ms / fullMs;
}

void BM_OpenPagesTab(benchmark::State& state) {
  ui::ResultsSources sources;
  sources.pagesFile = PagesFile();
  const double fullMs = FullReadMs();
  double total = 0;
  for (auto _ : state) {
    ui::ResultsWindow window;
    const auto t0 = Clock::now();
    window.ShowFor(sources);
    QApplication::processEvents();
    total += Ms(t0, Clock::now());
    window.hide();
  }
  Report(state, total / static_cast<double>(state.iterations()), fullMs);
}
BENCHMARK(BM_OpenPagesTab)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollPagesTab(benchmark::State& state) {
  ui::ResultsSources sources;
  sources.pagesFile = PagesFile();
  const double fullMs = FullReadMs();
  double total = 0;
  int rows = 0;
  for (auto _ : state) {
    ui::ResultsWindow window;
    window.ShowFor(sources);
    QApplication::processEvents();
    auto* tab = window.findChild<ui::PagesTab*>("tabPages");
    QScrollBar* bar = tab->View()->verticalScrollBar();
    const auto t0 = Clock::now();
    for (int i = 0; i < 400; ++i) {
      bar->setValue(bar->maximum());
      QApplication::processEvents();
    }
    total += Ms(t0, Clock::now());
    rows = tab->Model()->rowCount();
  }
  Report(state, total / static_cast<double>(state.iterations()), fullMs);
  state.counters["rows"] = rows;
}
BENCHMARK(BM_ScrollPagesTab)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FilterPagesTab(benchmark::State& state) {
  ui::ResultsSources sources;
  sources.pagesFile = PagesFile();
  const double fullMs = FullReadMs();
  double siteMs = 0, textMs = 0;
  for (auto _ : state) {
    ui::ResultsWindow window;
    window.ShowFor(sources);
    QApplication::processEvents();
    auto* tab = window.findChild<ui::PagesTab*>("tabPages");
    auto* site = tab->findChild<QLineEdit*>("edtPagesSite");
    auto* match = tab->findChild<QLineEdit*>("edtPagesMatch");
    ui::PagesModel* model = tab->Model();
    const auto waitFor = [&](const std::function<bool()>& done) {
      const auto t0 = Clock::now();
      const auto end = t0 + std::chrono::seconds(60);
      while (!done() && Clock::now() < end) QApplication::processEvents();
      return Ms(t0, Clock::now());
    };
    site->setText("site2.example");
    emit site->returnPressed();
    siteMs += waitFor([&] { return model->rowCount() > 0; });
    site->clear();
    match->setText("page/0999999");
    emit match->returnPressed();
    textMs += waitFor([&] { return model->AllRead(); });
  }
  const auto n = static_cast<double>(state.iterations());
  Report(state, siteMs / n, fullMs);
  state.counters["text_ms"] = textMs / n;
  state.counters["text_ratio"] = textMs / n / fullMs;
}
BENCHMARK(BM_FilterPagesTab)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortPagesTab(benchmark::State& state) {
  ui::ResultsSources sources;
  sources.pagesFile = PagesFile();
  const double fullMs = FullReadMs();
  double total = 0;
  for (auto _ : state) {
    ui::ResultsWindow window;
    window.ShowFor(sources);
    QApplication::processEvents();
    auto* tab = window.findChild<ui::PagesTab*>("tabPages");
    const auto t0 = Clock::now();
    tab->Model()->SortBy(3, Qt::AscendingOrder);
    tab->Model()->WaitForSort();
    QApplication::processEvents();
    total += Ms(t0, Clock::now());
  }
  Report(state, total / static_cast<double>(state.iterations()), fullMs);
}
BENCHMARK(BM_SortPagesTab)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return quarvel::bench::RunBenchmarksInApplication<QApplication>(argc, argv);
}
