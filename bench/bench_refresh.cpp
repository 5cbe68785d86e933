// Keeping the index fresh against crawling it anew.
//
//   BM_RefreshRatio   10,000 saved pages of one site, of which 1% changed:
//                     the first crawl of the pages and then their refresh,
//                     in one run; pages per second of each and their ratio
//
// A real Crawler runs on real table files in a temp folder, the pages served
// by the loopback test server as its proxy. The first crawl takes the 10,000
// addresses from the que (links are not followed, so both walks ask for the
// same pages), with the connection settings of the starting harvik.ini
// (PARALLEL=8). Every page carries a Last-Modified date, so the refresh asks
// for each with If-Modified-Since; the server then answers 304 for the 99%
// unchanged and a new page for the 1% changed, as a server that compares the
// date would. The pages are about 20 KB each. Both walks are timed whole,
// from the call to its return.
//
// Build in a Release folder with -DQUARVEL_BENCH=ON and run bench_refresh.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "ports/ConsolePorts.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 10000;
constexpr int kChangedEvery = 100;  // 1%
const char* const kHost = "www.aa-bench.org";
const char* const kDate = "Tue, 15 Nov 2022 08:12:31 GMT";

class SilentPrompter : public Prompter {
 public:
  void ShowMessage(const std::string& text, MessageIcon) override { last = text; }
  bool Confirm(const std::string&) override { return false; }
  std::string Input(const std::string&, const std::string&, const std::string& initial) override {
    return initial;
  }
  std::string last;
};

std::string PagePath(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "/r/p%05d.htm", i);
  return text;
}

// About 20 KB, the size of a plain article page: its text, read and
// judged anew, is what a 304 spares besides the bytes.
std::string PageBody(int i, const char* edition) {
  std::string body = "<html>\r\n<head>\r\n<title>Harbour notes, page " + std::to_string(i) + " (" +
                     edition +
                     ")</title>\r\n<meta name=\"description\" content=\"Notes on the harbour "
                     "town, its museum, its orchard and the walking club.\">\r\n</head>\r\n"
                     "<body>\r\n";
  for (int p = 0; p < 120; ++p) {
    body +=
        "<p>The old harbour town keeps a careful record of every harvest, and visitors "
        "from the neighbouring valleys come every autumn to see the boats come in.</p>\r\n";
  }
  return body + "</body>\r\n</html>\r\n";
}

void BM_RefreshRatio(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempFolder dir;
    testing::HttpServer server;
    CreateProgramTables(dir.path());
    std::vector<std::string> urls;
    for (int i = 0; i < kPages; ++i) {
      testing::HttpResponse page = testing::HttpResponse::Page(PageBody(i, "first"));
      page.Header(std::string("Last-Modified: ") + kDate);
      server.Serve(kHost, PagePath(i), page);
      urls.push_back(std::string("http://") + kHost + PagePath(i));
    }
    {
      testing::RawDb que(dir.path() / "que.dat", 5000);
      que.InsertKeys("Que", "URL", urls);
      testing::RawDb track(dir.path() / "track.dat", 5000);
      track.InsertKeys("Track", "TRACK", urls);
      std::ofstream ini(dir.path() / "harvik.ini", std::ios::binary);
      ini << "[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB1=1\r\nB2=1\r\nB4=1\r\n"
          << "[FOLLOWING]\r\nEXT2=.htm\r\n[OPTIONS]\r\nFOLLOW=0\r\nROBOTSRFC=1\r\nSTATUS=1\r\n"
          << "[PROXY]\r\nADDRESS=127.0.0.1\r\nPORT=" << server.Port() << "\r\nENABLED=1\r\n"
          << "[CONNECTION]\r\nTIMEOUT=30\r\nPARALLEL=8\r\nPERHOST=8\r\n"
          << "[MISC]\r\nUSERAGENT=quarvel-bench\r\n";
    }
    ConsoleView view;
    SilentPrompter prompter;
    NullPump pump;
    SystemClock clock;
    CrawlSettings settings;
    LoadSettings(settings, dir.path() / "harvik.ini", true);
    DataFiles data(view, prompter, pump, dir.path());
    data.BindDataFiles(settings);
    SessionStats stats;
    ErrorLog log(stats, clock, pump, dir.path());
    Crawler crawler(settings, data, stats, log, CrawlPorts{view, prompter, pump, clock});
    crawler.Connectivity().SetAddressProvider([] { return std::string("192.0.2.1"); });

    const auto crawlStart = Clock::now();
    crawler.RunSession();
    const double crawlSeconds = std::chrono::duration<double>(Clock::now() - crawlStart).count();
    const std::vector<std::string> count =
        testing::RawDb(dir.path() / "harvik.dat").Column("SELECT count(*) FROM Pages");
    const long long saved = count.empty() ? 0 : std::stoll(count.front());
    if (saved != kPages) {
      throw std::runtime_error("the first crawl saved " + std::to_string(saved) + " pages");
    }

    for (int i = 0; i < kPages; ++i) {
      if (i % kChangedEvery == 0) {
        testing::HttpResponse page = testing::HttpResponse::Page(PageBody(i, "second"));
        page.Header("Last-Modified: Wed, 16 Nov 2022 08:12:31 GMT");
        server.Serve(kHost, PagePath(i), page);
      } else {
        server.Serve(kHost, PagePath(i), testing::HttpResponse::Status(304, "Not Modified"));
      }
    }
    server.ClearRequests();
    const auto refreshStart = Clock::now();
    crawler.RunRefresh();
    const double refreshSeconds =
        std::chrono::duration<double>(Clock::now() - refreshStart).count();
    const RefreshCounts& counts = crawler.LastRefreshCounts();
    if (counts.unchanged != kPages - kPages / kChangedEvery ||
        counts.replaced != kPages / kChangedEvery) {
      throw std::runtime_error("the refresh gave: " + counts.Text());
    }
    state.SetIterationTime(crawlSeconds + refreshSeconds);
    state.counters["pages"] = kPages;
    // Requests the server saw during the refresh: one a page (and robots.txt)
    // when every page fetched ahead was taken over.
    state.counters["refresh_requests"] = static_cast<double>(server.RequestCount());
    state.counters["crawl_pages_per_s"] = kPages / crawlSeconds;
    state.counters["refresh_pages_per_s"] = kPages / refreshSeconds;
    state.counters["ratio_refresh_to_crawl"] = crawlSeconds / refreshSeconds;
    state.SetLabel(counts.Text());
  }
}
BENCHMARK(BM_RefreshRatio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
