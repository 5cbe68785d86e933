// A whole crawl session of one robot on each table store, in the same run:
//   BM_ServerCrawlRatio  a chain of kPages loopback pages (each links to the
//                        next and to the nine before it; every page saved),
//                        crawled by a real Crawler on the table files of a
//                        fresh folder and on a fresh database of a PostgreSQL
//                        server of the benchmark's own (its durable defaults,
//                        on loopback), rounds alternating. Counters
//                        files_ms_per_page, server_ms_per_page (medians of the
//                        rounds) and ratio (the median of each round's server
//                        / files); no target: the figure says what the server
//                        store costs a crawl.
// The wall time of RunSession is measured, the session's start and end
// included.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "data/ServerTables.h"
#include "ports/ConsolePorts.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "support/HttpServer.h"
#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 300;
constexpr int kRounds = 3;
const char* const kHost = "www.aa-bench.org";

std::string PagePath(int i) {
  return "/p" + std::to_string(i) + ".htm";
}

std::string PageBody(int i) {
  std::string links = "<a href=\"" + PagePath(i + 1) + "\">next</a>";
  for (int back = 1; back <= 9 && i - back >= 0; ++back) {
    links += " <a href=\"" + PagePath(i - back) + "\">b</a>";
  }
  return "<html><head><title>Page " + std::to_string(i) +
         "</title>\r\n<meta name=\"description\" content=\"The description of page " +
         std::to_string(i) + ".\">\r\n</head><body>Text. " + links + "</body></html>\r\n";
}

class SilentPrompter : public Prompter {
 public:
  void ShowMessage(const std::string&, MessageIcon) override {}
  bool Confirm(const std::string&) override { return false; }
  std::string Input(const std::string&, const std::string&, const std::string& initial) override {
    return initial;
  }
};

CrawlSettings BenchSettings(int port) {
  CrawlSettings s;
  s.TitleCutOff = 70;
  s.OldestYear = 1998;
  s.IncludeUnknownDates = 1;
  s.MetaDescriptionFirst = 1;
  s.FollowLinks = 1;
  s.MaxPages = kPages;
  s.DomainExtensions = {".com", ".edu", ".net", ".org"};
  s.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  s.UseProxy = 1;
  s.ProxyAddress = "127.0.0.1";
  s.ProxyPort = port;
  s.TimeoutSeconds = "30";
  s.UserAgent = "Quarvel bench agent";
  return s;
}

// One session from the first page to the page limit; `conninfo` empty: on
// the files. Returns seconds per page.
double CrawlOnce(testing::HttpServer& site, const std::string& conninfo) {
  testing::TempFolder folder("quarvel-server-crawl-");
  CreateProgramTables(folder.path());
  const std::string start = std::string("http://") + kHost + PagePath(0);
  ConsoleView view;
  SilentPrompter prompter;
  NullPump pump;
  SystemClock clock;
  CrawlSettings settings = BenchSettings(site.Port());
  settings.TableServer = conninfo;
  DataFiles data(view, prompter, pump, folder.path());
  data.BindDataFiles(settings);
  if (conninfo.empty()) {
    data.Que().Open();
    data.Track().Open();
    data.Que().AppendRecord({start});
    data.Track().AppendRecord({start});
    data.Que().Close();
    data.Track().Close();
  } else {
    CreateServerTables(conninfo);
    ServerStore store(conninfo);
    store.Table("Que").AppendIfAbsent({start});
    store.Table("Track").AppendIfAbsent({start});
  }
  SessionStats stats;
  ErrorLog log(stats, clock, pump, folder.path());
  Crawler crawler(settings, data, stats, log, CrawlPorts{view, prompter, pump, clock});
  crawler.Connectivity().SetAddressProvider([] { return std::string("192.0.2.1"); });
  const auto begin = Clock::now();
  crawler.RunSession();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::int64_t saved = 0;
  if (conninfo.empty()) {
    data.Pages().Open();
    saved = data.Pages().RecordCount();
    data.Pages().Close();
  } else {
    saved = ServerStore(conninfo).Table("Pages").Count();
  }
  // A session that ended early would make the figure meaningless.
  if (saved != kPages) throw std::runtime_error("saved " + std::to_string(saved) + " pages");
  return seconds / kPages;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ServerCrawlRatio(benchmark::State& state) {
  std::unique_ptr<testing::PostgresCluster> cluster;
  try {
    cluster = std::make_unique<testing::PostgresCluster>(testing::PostgresCluster::Options{true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const testing::ScopedEnv password("PGPASSWORD", testing::PostgresCluster::kPassword);
  testing::HttpServer site;
  site.ServeRobots(kHost, "User-agent: *\r\nDisallow: /private/\r\n");
  for (int i = 0; i <= kPages + 1; ++i) {
    site.Serve(kHost, PagePath(i), testing::HttpResponse::Page(PageBody(i)));
  }
  std::vector<double> files;
  std::vector<double> server;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string name = "crawl" + std::to_string(round);
      cluster->CreateDatabase(name);
      const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(cluster->Port()) +
                                   " user=" + testing::PostgresCluster::kUser + " dbname=" + name;
      try {
        files.push_back(CrawlOnce(site, ""));
        server.push_back(CrawlOnce(site, conninfo));
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
      }
      ratios.push_back(server.back() / files.back());
    }
  }
  state.counters["files_ms_per_page"] = Median(files) * 1e3;
  state.counters["server_ms_per_page"] = Median(server) * 1e3;
  state.counters["ratio"] = Median(ratios);
}
BENCHMARK(BM_ServerCrawlRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
