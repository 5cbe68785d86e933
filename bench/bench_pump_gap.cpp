// How long the window goes without its events being processed during a crawl
// session over a local site with pages of up to 5 MB. The program runs with
// its real windows (offscreen platform) on a temporary program folder; the
// site is played by the loopback test server, reached as the proxy.
//
// A zero-interval timer in the event loop fires once in every pump of the
// loop (each processEvents of the crawl and of the HTTP client's wait loop),
// so the time between two of its firings is the time between two pumps. The
// benchmark reports the longest gap and the 99th percentile, and prints the
// longest gaps with the status label at their start and end, which names the
// step of the page cycle that ran without pumping.
//
//   build-rel/bin/bench_pump_gap

#include <benchmark/benchmark.h>

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "data/DataFiles.h"
#include "support/HttpServer.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"
#include "ui_MainWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarvel::testing::HttpResponse;
using quarvel::testing::HttpServer;
using quarvel::testing::TempFolder;

constexpr const char* kSite = "www.site.com";
const std::vector<std::size_t> kPageSizes = {64 << 10, 256 << 10, 1 << 20, 2 << 20,
                                             3 << 20,  4 << 20,   5 << 20};

std::string PageName(std::size_t i) {
  return "/page" + std::to_string(i) + ".htm";
}

// A page of about `size` bytes: head with title and META tags, then
// paragraphs of text with links, most of them to pages of the site (already
// known to the crawl), a few to pages of another host, and a contact address.
std::string MakePage(std::size_t index, std::size_t size) {
  std::string page =
      "<html><head><title>Page " + std::to_string(index) +
      " of the large site</title>\r\n"
      "<meta name=\"description\" content=\"A large page for the pump benchmark.\">\r\n"
      "<meta name=\"keywords\" content=\"widgets, gadgets, large pages\">\r\n"
      "</head><body bgcolor=\"#ffffff\">\r\n<h1>Widgets and gadgets</h1>\r\n"
      "<p>Write to <a href=\"mailto:info@site.com\">info@site.com</a>.</p>\r\n";
  std::size_t paragraph = 0;
  while (page.size() < size) {
    const std::size_t target = paragraph % kPageSizes.size();
    std::string link = paragraph % 500 == 499 ? "http://www.other.com/p" + std::to_string(index) +
                                                    "-" + std::to_string(paragraph) + ".htm"
                                              : std::string("http://") + kSite + PageName(target);
    page += "<p>Paragraph " + std::to_string(paragraph) +
            " tells about <b>widgets</b>, <i>gadgets</i> and the ways they are made; see <a "
            "href=\"" +
            link + "\">more</a> and <img src=\"/img/w" + std::to_string(paragraph % 7) +
            ".gif\"> for pictures. Lorem ipsum dolor sit amet, consectetur adipiscing elit, "
            "sed do eiusmod tempor.</p>\r\n";
    ++paragraph;
  }
  page += "</body></html>\r\n";
  return page;
}

std::string StartingSettings() {
  std::ifstream in(std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini",
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Gap {
  double ms;
  std::string before, after;
};

void BM_PumpGapDuringSession(benchmark::State& state) {
  TempFolder home, config;
  setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
  const auto oldPath = std::filesystem::current_path();
  std::filesystem::current_path(home.path());  // the error log lands here

  HttpServer server;
  std::string index = "<html><head><title>The large site</title></head><body>";
  for (std::size_t i = 0; i < kPageSizes.size(); ++i) {
    const std::string body = MakePage(i, kPageSizes[i]);
    server.Serve(kSite, PageName(i), HttpResponse::Page(body));
    index += "<a href=\"http://" + std::string(kSite) + PageName(i) + "\">page</a>\r\n";
  }
  index += "</body></html>";
  server.Serve(kSite, "/", HttpResponse::Page(index));
  std::size_t siteBytes = 0;
  for (std::size_t s : kPageSizes) siteBytes += s;

  std::vector<double> gaps;
  std::vector<Gap> longest;
  double sessionSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"harvik.dat", "que.dat", "track.dat"}) {
      std::filesystem::remove(home / name);
    }
    quarvel::CreateProgramTables(home.path());
    home.Write("harvik.ini", StartingSettings() +
                                 "\r\n[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                 std::to_string(server.Port()) + "\r\n");
    quarvel::ui::ProgramWindows program({std::string("http://") + kSite + "/"}, home.path());
    program.windows.mainWindow->SetQuitOnClose(false);
    program.program.Crawl().Connectivity().SetAddressProvider(
        [] { return std::string("192.0.2.1"); });
    program.Launch();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QLabel* status = program.windows.mainWindow->Form()->lblStatus;

    gaps.clear();
    longest.clear();
    Clock::time_point last{};
    std::string lastStatus;
    QTimer pumpProbe;
    pumpProbe.setInterval(0);
    QObject::connect(&pumpProbe, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      const std::string text = status->text().toStdString();
      if (last != Clock::time_point{}) {
        const double ms = std::chrono::duration<double, std::milli>(now - last).count();
        gaps.push_back(ms);
        if (ms > 20) longest.push_back({ms, lastStatus, text});
      }
      last = now;
      lastStatus = text;
    });
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    pumpProbe.start();
    program.windows.mainWindow->Form()->cmdIndex->click();
    pumpProbe.stop();
    sessionSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    program.windows.mainWindow->close();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  std::filesystem::current_path(oldPath);

  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  const double maxGap = sorted.empty() ? 0 : sorted.back();
  const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  state.counters["max_gap_ms"] = maxGap;
  state.counters["p99_gap_ms"] = p99;
  state.counters["pumps"] = static_cast<double>(gaps.size());
  state.counters["session_s"] = sessionSeconds;
  state.counters["site_MB"] = static_cast<double>(siteBytes) / (1 << 20);
  state.counters["requests"] = static_cast<double>(server.RequestCount());

  std::sort(longest.begin(), longest.end(), [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
  std::fprintf(stderr, "pumps %zu, max gap %.1f ms, p99 %.2f ms; gaps over 20 ms: %zu\n",
               gaps.size(), maxGap, p99, longest.size());
  for (std::size_t i = 0; i < longest.size() && i < 12; ++i) {
    std::fprintf(stderr, "  %7.1f ms  from \"%s\" to \"%s\"\n", longest[i].ms,
                 longest[i].before.c_str(), longest[i].after.c_str());
  }
}
BENCHMARK(BM_PumpGapDuringSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quarvel::bench::RunBenchmarksInApplication<quarvel::ui::QuarvelApplication>(argc, argv);
}
