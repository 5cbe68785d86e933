// The page cycle's own cost against the size of the que and track tables.
//
//   BM_PageCycle/N        time per page cycle with N addresses in the que and in
//                         the track table (N = 1,000 and 1,000,000), 60 sessions
//   BM_PageCycleRatio     both sizes, sessions alternating, in one run: the
//                         per-page times and their ratio (target: at most 1.5)
//   BM_FetchAheadRatio    1,000 addresses, sessions alternating with fetching
//                         ahead off and on, in one run: pages per second of
//                         each and their ratio
//   BM_SaveFoundLinksRatio 1,000 addresses, sessions alternating without and
//                         with "/savefilesfound", in one run: pages per
//                         second of each and their ratio
//
// A real Crawler runs whole sessions on real table files in a temp folder. The
// que and the track table are filled beforehand with N addresses
// "http://www.zz-fill.org/000000123/", which sort after the benchmark's own
// pages, so every session takes those first. The pages come from the loopback
// test server, used as the proxy, and each has about 30 links: one to the next
// page (a new link, which the cycle looks up three times and appends to the que
// and track tables), nine to pages crawled before it in the session, and twenty
// to filled addresses (found in the large track table, all different within a
// session). Every page passes the save rules and goes into the database table.
//
// One session crawls kPagesPerSession pages, ending at the page limit. The time
// of a page cycle is measured between two consecutive updates of the Done
// label, which the cycle makes at its end, so the session's start and end
// (opening the tables, the robots.txt request of the first page) are left
// out. Between sessions the benchmark's pages are deleted from the three
// tables again, so every session does the same work.
//
// Build in a Release folder with -DQUARVEL_BENCH=ON and run bench_page_cycle.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

constexpr int kPagesPerSession = 50;
constexpr int kOldLinks = 9;
constexpr int kFillLinks = 20;
const char* const kHost = "www.aa-bench.org";

using quarvel::testing::TempFolder;

// The window: records when the Done label changes, once per counted cycle.
class TimingView : public ConsoleView {
 public:
  void SetDoneText(const std::string& text) override {
    doneAt.push_back(Clock::now());
    ConsoleView::SetDoneText(text);
  }
  std::vector<Clock::time_point> doneAt;
};

class SilentPrompter : public Prompter {
 public:
  void ShowMessage(const std::string& text, MessageIcon) override { last = text; }
  bool Confirm(const std::string&) override { return false; }
  std::string Input(const std::string&, const std::string&, const std::string& initial) override {
    return initial;
  }
  std::string last;
};

// A raw connection to one table file, for filling and cleaning up outside
// the measured time.
class RawTable {
 public:
  RawTable(const std::filesystem::path& file, TableKind kind)
      : schema_(SchemaOf(kind)), db_(file, 5000) {}

  // Appends the keys in one transaction (the other fields stay empty).
  void Insert(const std::vector<std::string>& keys) {
    db_.InsertKeys(std::string(schema_.table), Key(), keys);
  }
  // Deletes every record whose key starts with `prefix` (the count triggers
  // keep the record count right).
  void DeletePrefix(const std::string& prefix) {
    const std::string key = Key();
    std::string end = prefix;
    end.back() = static_cast<char>(end.back() + 1);
    db_.MustExec("DELETE FROM \"" + std::string(schema_.table) + "\" WHERE \"" + key + "\" >= '" +
                 prefix + "' AND \"" + key + "\" < '" + end + "'");
  }

 private:
  std::string Key() const { return std::string(schema_.fields[schema_.keyField]); }

  const TableSchema& schema_;
  testing::RawDb db_;
};

std::string FillAddress(long long i) {
  char text[64];
  std::snprintf(text, sizeof text, "http://www.zz-fill.org/%09lld/", i);
  return text;
}

std::string PagePath(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "/r/p%03d.htm", i);
  return text;
}

std::string PageUrl(int i) {
  return std::string("http://") + kHost + PagePath(i);
}

// Page i of a session: prose, the META tags, a contact address and its links.
// `fillBase` and `fillStride` pick the filled addresses it links to.
std::string PageBody(int i, long long fillBase, long long fillStride) {
  static const char* const prose[] = {
      "The old harbour town keeps a careful record of every harvest, and visitors from the "
      "neighbouring valleys come every autumn to see the boats come in.",
      "In the evenings the light falls across the fields in long golden bands; the walking club "
      "meets by the bridge and follows the river path towards the ridge.",
      "The county museum opens its rooms above the post office on the first Saturday of each "
      "month, with letters written during the long winter and maps of roads that no longer exist.",
      "Most of the work in the orchard is done by hand, slowly and with great patience, so that "
      "the next generation can learn from it.",
  };
  std::string body = "<html>\r\n<head>\r\n<title>Harbour notes, page " + std::to_string(i) +
                     "</title>\r\n<meta name=\"description\" content=\"Notes on the harbour town, "
                     "its museum, its orchard and the walking club.\">\r\n<meta name=\"keywords\" "
                     "content=\"harbour, museum, orchard, walking\">\r\n</head>\r\n<body>\r\n";
  body += "<h1>Harbour notes</h1>\r\n";
  int link = 0;
  auto paragraph = [&](int n) {
    body += "<p>";
    body += prose[n % 4];
    body += " ";
    body += prose[(n + 1) % 4];
    body += "</p>\r\n";
  };
  body += "<ul>\r\n<li><a href=\"" + PageUrl(i + 1) + "\">next page</a></li>\r\n";
  for (int k = 1; k <= kOldLinks; ++k) {
    const int older = i - k < 0 ? 0 : i - k;
    char relative[32];
    std::snprintf(relative, sizeof relative, "p%03d.htm", older);
    body += "<li><a href=\"" + std::string(relative) + "\">earlier page</a></li>\r\n";
  }
  body += "</ul>\r\n";
  for (int k = 0; k < kFillLinks; ++k) {
    if (k % 5 == 0) paragraph(link++);
    const long long index = fillBase + (static_cast<long long>(i) * kFillLinks + k) * fillStride;
    body += "<p><a href=\"" + FillAddress(index) + "\">another town</a></p>\r\n";
  }
  body += "<p>Write to <a href=\"mailto:editor@aa-bench.org\">editor@aa-bench.org</a></p>\r\n";
  body += "</body>\r\n</html>\r\n";
  return body;
}

// A program folder with filled que and track tables, the loopback server with
// the session's pages, and a crawler on them.
class Rig {
 public:
  explicit Rig(long long fill)
      : fill_(fill),
        data_(view_, prompter_, pump_, dir_.path()),
        log_(stats_, clock_, pump_, dir_.path()),
        crawler_(settings_, data_, stats_, log_, CrawlPorts{view_, prompter_, pump_, clock_}) {
    CreateProgramTables(dir_.path());
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(fill));
    for (long long i = 0; i < fill; ++i) keys.push_back(FillAddress(i));
    RawTable(dir_.path() / "que.dat", TableKind::Que).Insert(keys);
    RawTable(dir_.path() / "track.dat", TableKind::Track).Insert(keys);

    StartServer();

    {
      std::ofstream ini(dir_.path() / "harvik.ini", std::ios::binary);
      ini << "[PATHS]\r\nDATABASE=HARVIK.DAT\r\nQUE=QUE.DAT\r\nTRACK=TRACK.DAT\r\n"
          << "[OUTPUT]\r\nCUTOFF=70\r\nDESCLEN=0\r\nDATE=1998\r\nB1=1\r\nB2=1\r\nB3=0\r\nB4=0\r\n"
          << "[FOLLOWING]\r\nEXT1=.COM,.EDU,.NET,.ORG\r\nEXT2=.asp,.cfm,.htm,.html\r\n"
          << "QUESTION=1\r\n[OPTIONS]\r\nFOLLOW=1\r\nNOINDEX=1\r\nINTERNAL=0\r\n"
          << "[PROXY]\r\nADDRESS=127.0.0.1\r\nPORT=" << server_->Port() << "\r\nENABLED=1\r\n"
          << "[DEPTH]\r\nDEPTH=0\r\nMAXPAGES=" << kPagesPerSession << "\r\n"
          << "[CONNECTION]\r\nTIMEOUT=30\r\n[MISC]\r\nUSERAGENT=quarvel-bench\r\n";
    }
    LoadSettings(settings_, dir_.path() / "harvik.ini", true);
    data_.BindDataFiles(settings_);
    crawler_.Connectivity().SetAddressProvider([] { return std::string("192.0.2.1"); });
  }

  // One session; returns the seconds of its page cycles after the first and
  // their number.
  std::pair<double, int> Session() {
    if (++sessionsOnServer_ > kSessionsPerServer) {
      StartServer();
      settings_.ProxyPort = server_->Port();
    }
    const std::string prefix = std::string("http://") + kHost + "/";
    RawTable(dir_.path() / "harvik.dat", TableKind::Database).DeletePrefix(prefix);
    RawTable(dir_.path() / "que.dat", TableKind::Que).DeletePrefix(prefix);
    RawTable track(dir_.path() / "track.dat", TableKind::Track);
    track.DeletePrefix(prefix);
    track.Insert({PageUrl(0)});
    RawTable(dir_.path() / "que.dat", TableKind::Que).Insert({PageUrl(0)});

    view_.doneAt.clear();
    crawler_.RunSession();
    const int cycles = static_cast<int>(view_.doneAt.size());
    if (cycles != kPagesPerSession) {
      throw std::runtime_error("the session crawled " + std::to_string(cycles) + " pages, not " +
                               std::to_string(kPagesPerSession) + " (" + prompter_.last + ")");
    }
    const double seconds =
        std::chrono::duration<double>(view_.doneAt.back() - view_.doneAt.front()).count();
    return {seconds, cycles - 1};
  }

  void SetFetchAhead(bool on) { crawler_.SetFetchAhead(on); }
  // "/savefilesfound": the links found are kept in found.txt.
  void SetSaveFoundLinks(bool on) { crawler_.Options().saveFoundLinks = on; }
  std::size_t FoundLinks() { return crawler_.Files().FoundLinks().size(); }
  std::int64_t AheadUsed() { return crawler_.Http().AheadUsedCount(); }

  // The status bar after the last session, e.g. "Que: 1,000,049".
  std::string Counts() const {
    return view_.StatusPanel(0) + ", " + view_.StatusPanel(1) + ", " + view_.StatusPanel(2);
  }

 private:
  // The test server keeps a thread per connection until it is destroyed, so
  // a new one takes over after a number of sessions (outside the timing).
  static constexpr int kSessionsPerServer = 8;

  void StartServer() {
    server_.reset();
    server_ = std::make_unique<testing::HttpServer>();
    sessionsOnServer_ = 1;
    // Links to filled addresses: all different within a session, spread over
    // the whole table.
    const long long needed = static_cast<long long>(kPagesPerSession + 1) * kFillLinks;
    const long long stride = fill_ / needed > 0 ? fill_ / needed : 1;
    server_->ServeRobots(kHost, "User-agent: *\r\nDisallow: /private/\r\n");
    for (int i = 0; i <= kPagesPerSession + 1; ++i) {
      server_->Serve(kHost, PagePath(i),
                     testing::HttpResponse::Page(PageBody(i, 0, stride))
                         .Header("Last-Modified: Mon, 02 Jun 2025 10:00:00 GMT"));
    }
  }

  long long fill_;
  int sessionsOnServer_ = 0;
  TempFolder dir_{"quarvel-cycle-"};
  TimingView view_;
  SilentPrompter prompter_;
  NullPump pump_;
  SystemClock clock_;
  CrawlSettings settings_;
  SessionStats stats_;
  std::unique_ptr<testing::HttpServer> server_;
  DataFiles data_;
  ErrorLog log_;
  Crawler crawler_;
};

Rig& RigOf(long long fill) {
  static std::map<long long, std::unique_ptr<Rig>> rigs;
  auto& rig = rigs[fill];
  if (!rig) rig = std::make_unique<Rig>(fill);
  return *rig;
}

void BM_PageCycle(benchmark::State& state) {
  Rig& rig = RigOf(state.range(0));
  rig.Session();  // warm up
  long long pages = 0;
  for (auto _ : state) {
    // One iteration is one session; its time is that of one of its cycles.
    const auto [seconds, cycles] = rig.Session();
    state.SetIterationTime(seconds / cycles);
    pages += cycles;
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.SetLabel(rig.Counts());
}
BENCHMARK(BM_PageCycle)
    ->Arg(1000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

void BM_PageCycleRatio(benchmark::State& state) {
  Rig& small = RigOf(1000);
  Rig& large = RigOf(1000000);
  small.Session();
  large.Session();
  double smallSeconds = 0, largeSeconds = 0;
  int smallCycles = 0, largeCycles = 0;
  for (auto _ : state) {
    for (int round = 0; round < 40; ++round) {
      const auto [s, sc] = small.Session();
      const auto [l, lc] = large.Session();
      smallSeconds += s;
      smallCycles += sc;
      largeSeconds += l;
      largeCycles += lc;
    }
  }
  const double smallUs = smallSeconds / smallCycles * 1e6;
  const double largeUs = largeSeconds / largeCycles * 1e6;
  state.counters["pages_each"] = smallCycles;
  state.counters["tables1k_us"] = smallUs;
  state.counters["tables1M_us"] = largeUs;
  state.counters["ratio_1M_to_1k"] = largeUs / smallUs;
}
BENCHMARK(BM_PageCycleRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sessions of `rig` with a switch off and on in turn, 40 rounds, so that
// both see the same machine load; sets the counters of the two rates and
// their ratio. The switch is left `after`.
void AlternateSessions(benchmark::State& state, Rig& rig, const std::function<void(bool)>& set,
                       bool after) {
  double seconds[2] = {0, 0};
  int cycles[2] = {0, 0};
  for (auto _ : state) {
    for (int round = 0; round < 40; ++round) {
      for (int on = 0; on < 2; ++on) {
        set(on == 1);
        const auto [s, c] = rig.Session();
        seconds[on] += s;
        cycles[on] += c;
      }
    }
  }
  set(after);
  const double offPerSecond = cycles[0] / seconds[0];
  const double onPerSecond = cycles[1] / seconds[1];
  state.counters["pages_each"] = cycles[0];
  state.counters["off_pages_per_s"] = offPerSecond;
  state.counters["on_pages_per_s"] = onPerSecond;
  state.counters["ratio_on_to_off"] = onPerSecond / offPerSecond;
}

// The same rig with fetching ahead off and on in turn, so that both see the
// same machine load; the sessions' records and requests are the same.
void BM_FetchAheadRatio(benchmark::State& state) {
  Rig& rig = RigOf(1000);
  rig.SetFetchAhead(false);
  rig.Session();
  rig.SetFetchAhead(true);
  rig.Session();
  const std::int64_t usedBefore = rig.AheadUsed();
  AlternateSessions(
      state, rig, [&rig](bool on) { rig.SetFetchAhead(on); }, true);
  state.counters["ahead_used"] = static_cast<double>(rig.AheadUsed() - usedBefore);
}
BENCHMARK(BM_FetchAheadRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same rig without and with found.txt kept, in turn. found.txt holds
// every link found since the start (the same links in every session, so its
// size stays that of the first session's); it is rewritten whole at most
// once per Crawler::kFoundLinksInterval, and flushed at the session end,
// which lies outside the timing.
void BM_SaveFoundLinksRatio(benchmark::State& state) {
  Rig& rig = RigOf(1000);
  rig.SetSaveFoundLinks(true);
  rig.Session();
  rig.SetSaveFoundLinks(false);
  rig.Session();
  AlternateSessions(
      state, rig, [&rig](bool on) { rig.SetSaveFoundLinks(on); }, false);
  state.counters["found_links"] = static_cast<double>(rig.FoundLinks());
}
BENCHMARK(BM_SaveFoundLinksRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
