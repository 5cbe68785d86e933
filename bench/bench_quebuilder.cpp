// The que builder's harvest into large tables, and how long the window waits
// between two pumps during a build.
//
//   BM_HarvestPerKeptLink/N  a result page of N links (about 105 bytes each:
//                            50,000 make 5 MB), every link new, harvested
//                            into que and track tables of 1,000,000
//                            addresses each; reports the time per kept link
//                            against the reference measured in the same run:
//                            one append of an address to the que and one to
//                            the track table, each with its commit, on the
//                            same open tables (ratio = harvest / reference)
//   BM_PumpGapDuringBuild    a whole build from three loopback engines (the
//                            5 MB page among them) into those tables: the
//                            longest time between two pumps, from the start
//                            of the build to its end
//
// The tables are filled by harvik-tables (beside this program) before the
// measured time. Build in a Release folder with -DQUARVEL_BENCH=ON and run
//   build-rel/bin/bench_quebuilder

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "ports/ConsolePorts.h"
#include "quebuilder/QueBuilder.h"
#include "quesearch/HttpResultPages.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace {

using namespace quarvel;
using Steady = std::chrono::steady_clock;
using quarvel::testing::HttpResponse;
using quarvel::testing::HttpServer;
using quarvel::testing::TempFolder;

constexpr long long kFill = 1000000;

struct NullBuildView : QueBuildView {
  void SetQueStatus(const std::string&) override {}
  void SetBuildRunning(bool) override {}
};

// Records the time between two pumps.
struct GapPump : EventPump {
  void Pump() override { Mark(); }
  void Reset() {
    last = Steady::time_point{};
    maxGap = 0;
    count = 0;
  }
  void Mark() {
    const Steady::time_point now = Steady::now();
    if (last != Steady::time_point{}) {
      maxGap = std::max(maxGap, std::chrono::duration<double, std::milli>(now - last).count());
    }
    last = now;
    ++count;
  }
  Steady::time_point last{};
  double maxGap = 0;
  long long count = 0;
};

std::filesystem::path ToolPath(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// A program folder whose que and track tables hold kFill addresses each.
struct Rig {
  TempFolder folder{"quarvel-bench-"};
  quarvel::testing::FakeView view;
  quarvel::testing::FakePrompter prompter;
  GapPump pump;
  std::unique_ptr<DataFiles> files;

  Rig() {
    CreateProgramTables(folder.path());
    for (const char* table : {"que.dat", "track.dat"}) {
      const auto run = quarvel::testing::RunTool(
          ToolPath("harvik-tables").string(),
          {"fill", (folder / table).string(), std::to_string(kFill), "http://www.zz-fill.org/"});
      if (run.status != 0) throw std::runtime_error("harvik-tables fill failed: " + run.err);
    }
    files = std::make_unique<DataFiles>(view, prompter, pump, folder.path());
    CrawlSettings paths;
    paths.DatabaseFile = "HARVIK.DAT";
    paths.QueFile = "QUE.DAT";
    paths.TrackFile = "TRACK.DAT";
    files->BindDataFiles(paths);
  }
};

Rig& SharedRig() {
  static Rig rig;
  return rig;
}

// A result page of `links` new links, about 105 bytes of page per link;
// `round` makes every round's links new to the tables.
std::string ResultPage(int links, int round) {
  std::string page = "<html><body>\r\n";
  const std::string filler(40, 'w');
  const std::string host = "http://www.r" + std::to_string(round) + "-site";
  for (int i = 0; i < links; ++i) {
    page += "<p><a href=\"" + host + std::to_string(i) + ".com/page.htm\">Result " +
            std::to_string(i) + "</a> " + filler + "</p>\r\n";
  }
  page += "</body></html>\r\n";
  return page;
}

int g_round = 0;

void BM_HarvestPerKeptLink(benchmark::State& state) {
  Rig& rig = SharedRig();
  const int links = static_cast<int>(state.range(0));
  double harvestSeconds = 0;
  double referenceSeconds = 0;
  long long kept = 0;
  long long referencePairs = 0;
  std::size_t pageBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string page = ResultPage(links, ++g_round);
    pageBytes = page.size();
    const std::string engine = "engine.example";
    OpenTables open;
    open.OpenForWriting(rig.files->Que());
    open.OpenForWriting(rig.files->Track());
    // The reference: an address appended to the que and to the track table,
    // each append with its commit, as many as the page has links.
    const std::string prefix = "http://www.ref" + std::to_string(g_round) + "-site";
    const Steady::time_point referenceStart = Steady::now();
    for (int i = 0; i < links; ++i) {
      const std::string address = prefix + std::to_string(i) + ".com/page.htm";
      rig.files->Que().AppendRecord({address});
      rig.files->Track().AppendRecord({address});
    }
    referenceSeconds += std::chrono::duration<double>(Steady::now() - referenceStart).count();
    referencePairs += links;
    state.ResumeTiming();

    const Steady::time_point start = Steady::now();
    const HarvestCount count = HarvestLinks(
        HarvestContext{page, engine, rig.files->Que(), rig.files->Track(), &rig.pump, nullptr});
    harvestSeconds += std::chrono::duration<double>(Steady::now() - start).count();
    kept += count.kept;
    if (count.kept != links) state.SkipWithError("not every link was kept");
  }
  const double perKept = harvestSeconds / static_cast<double>(std::max(kept, 1LL));
  const double perPair = referenceSeconds / static_cast<double>(std::max(referencePairs, 1LL));
  state.counters["page_MB"] = static_cast<double>(pageBytes) / (1 << 20);
  state.counters["per_kept_us"] = perKept * 1e6;
  state.counters["append_pair_us"] = perPair * 1e6;
  state.counters["ratio"] = perKept / perPair;
  state.counters["per_MB_ms"] = harvestSeconds * 1e3 / static_cast<double>(state.iterations()) /
                                (static_cast<double>(pageBytes) / (1 << 20));
}
BENCHMARK(BM_HarvestPerKeptLink)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PumpGapDuringBuild(benchmark::State& state) {
  Rig& rig = SharedRig();
  HttpServer server;
  SystemClock clock;
  double maxGap = 0;
  long long pumps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++g_round;
    const std::string query = "/search?q=%2Bweb+design+%2Bseo";
    server.Serve("www.engine-a.localhost", query, HttpResponse::Page(ResultPage(50000, g_round)));
    server.Serve("www.engine-b.localhost", query,
                 HttpResponse::Page(ResultPage(500, g_round + 1000000)).Stall(300));
    server.Serve("www.engine-c.localhost", query, HttpResponse::Status(500, "Internal Error"));
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> engines = {
        "http://www.engine-a.localhost:" + port + "/search?q=!keywords!",
        "http://www.engine-b.localhost:" + port + "/search?q=!keywords!",
        "http://www.engine-c.localhost:" + port + "/search?q=!keywords!"};
    const std::vector<std::string> keywords = {"web design", "seo"};
    NullBuildView view;
    HttpResultPages pages(rig.pump, clock);
    QueBuilder builder(*rig.files, pages, QueBuildPorts{view, rig.prompter, rig.pump});
    rig.pump.Reset();
    state.ResumeTiming();

    rig.pump.Mark();  // the build starts
    builder.BuildQue({engines, keywords, true});
    rig.pump.Mark();  // and ends
    maxGap = std::max(maxGap, rig.pump.maxGap);
    pumps += rig.pump.count;
  }
  state.counters["max_gap_ms"] = maxGap;
  state.counters["pumps"] = static_cast<double>(pumps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PumpGapDuringBuild)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
