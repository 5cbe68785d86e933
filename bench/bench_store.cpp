// The table work of one page of a crawl on each store, in the same run:
//   BM_StorePageCycle  for each of N pages, in one piece of work: take the
//                      first que address, look each of its 20 links up in
//                      the track table, queue and track the new ones, save
//                      the page's record; on the table files of a folder
//                      (FileStore) and on a PostgreSQL server of the
//                      benchmark's own with its durable defaults on
//                      loopback (ServerStore). Counters files_us_per_page,
//                      server_us_per_page and ratio (server / files); no
//                      target: the figure says what the server costs.
//   BM_StoreCopy       harvik-tables copy's work: N saved pages (and N que
//                      and track addresses) from a folder to the server and
//                      back into an empty folder, every count checked.
//                      Counters up_records_per_s, down_records_per_s.
// The fetching, parsing and the session around the tables are not in it;
// bench_server_crawl.cpp measures whole sessions on either store.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "data/ServerTables.h"
#include "data/StoreCopy.h"
#include "support/PostgresCluster.h"
#include "support/RawTable.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLinksPerPage = 20;

std::string Address(long long page, int link) {
  char text[96];
  std::snprintf(text, sizeof text, "http://www.site%04lld.example/page%07lld-%02d.htm", page % 500,
                page, link);
  return text;
}

// The table work of `pages` pages on `store`, whose que holds the start
// address; returns seconds.
double RunPages(quarvel::TableStore& store, long long pages) {
  quarvel::RecordTable& que = store.Table("Que");
  quarvel::RecordTable& track = store.Table("Track");
  quarvel::RecordTable& saved = store.Table("Pages");
  const auto start = Clock::now();
  for (long long page = 0; page < pages; ++page) {
    store.BeginWork();
    const auto taken = que.Take();
    const std::string url = taken ? taken->at(0) : Address(page, 0);
    for (int link = 0; link < kLinksPerPage; ++link) {
      // Half the links were seen before (the site's menu), half are new.
      const std::string target = link % 2 == 0 ? Address(page % 50, link) : Address(page, link);
      if (!track.Find(target)) {
        track.AppendIfAbsent({target});
        que.AppendIfAbsent({target});
      }
    }
    saved.AppendIfAbsent({"A page of " + url, std::string(180, 'd'), "robot, index", url,
                          "Tue, 01 Jan 2030 10:00:00 GMT", "12345", "webmaster@site.example"});
    store.CommitWork();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StorePageCycle(benchmark::State& state) {
  const long long pages = state.range(0);
  if (quarvel::testing::PostgresCluster::BinDir().empty()) {
    state.SkipWithError("the PostgreSQL server is not installed");
    return;
  }
  quarvel::testing::PostgresCluster cluster({true});
  const quarvel::testing::ScopedEnv password("PGPASSWORD",
                                             quarvel::testing::PostgresCluster::kPassword);
  double filesSeconds = 0, serverSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    quarvel::testing::TempFolder folder;
    quarvel::CreateProgramTables(folder.path());
    const std::string database = "bench" + std::to_string(++round);
    cluster.CreateDatabase(database);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(cluster.Port()) +
                                 " user=" + quarvel::testing::PostgresCluster::kUser +
                                 " dbname=" + database;
    quarvel::CreateServerTables(conninfo);
    {
      quarvel::FileStore files(folder.path(), true);
      files.Table("Que").AppendIfAbsent({Address(0, 0)});
      filesSeconds = RunPages(files, pages);
    }
    quarvel::ServerStore server(conninfo);
    server.Table("Que").AppendIfAbsent({Address(0, 0)});
    serverSeconds = RunPages(server, pages);
    state.SetIterationTime(filesSeconds + serverSeconds);
  }
  const double perPage = 1e6 / static_cast<double>(pages);
  state.counters["files_us_per_page"] = filesSeconds * perPage;
  state.counters["server_us_per_page"] = serverSeconds * perPage;
  state.counters["ratio"] = serverSeconds / filesSeconds;
}
BENCHMARK(BM_StorePageCycle)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StoreCopy(benchmark::State& state) {
  const long long count = state.range(0);
  if (quarvel::testing::PostgresCluster::BinDir().empty()) {
    state.SkipWithError("the PostgreSQL server is not installed");
    return;
  }
  quarvel::testing::PostgresCluster cluster({true});
  const quarvel::testing::ScopedEnv password("PGPASSWORD",
                                             quarvel::testing::PostgresCluster::kPassword);
  quarvel::testing::TempFolder source;
  quarvel::CreateProgramTables(source.path());
  quarvel::testing::RawDb(source / "harvik.dat")
      .InsertRows("Pages",
                  {"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"},
                  count, [](long long i, std::vector<std::string>& v) {
                    v = {"A page of a site",      std::string(180, 'd'),           "robot, index",
                         Address(i, 0),           "Tue, 01 Jan 2030 10:00:00 GMT", "12345",
                         "webmaster@site.example"};
                  });
  for (const char* file : {"que.dat", "track.dat"}) {
    const char* table = file[0] == 'q' ? "Que" : "Track";
    quarvel::testing::RawDb(source / file)
        .InsertRows(table, {file[0] == 'q' ? "URL" : "TRACK"}, count,
                    [](long long i, std::vector<std::string>& v) { v = {Address(i, 1)}; });
  }
  double upSeconds = 0, downSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string database = "copy" + std::to_string(++round);
    cluster.CreateDatabase(database);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(cluster.Port()) +
                                 " user=" + quarvel::testing::PostgresCluster::kUser +
                                 " dbname=" + database;
    quarvel::CreateServerTables(conninfo);
    quarvel::testing::TempFolder back;
    quarvel::CreateProgramTables(back.path());
    auto start = Clock::now();
    {
      quarvel::FileStore from(source.path(), false);
      quarvel::ServerStore to(conninfo);
      quarvel::CopyTables(from, to);
    }
    upSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    {
      quarvel::ServerStore from(conninfo);
      quarvel::FileStore to(back.path(), true);
      quarvel::CopyTables(from, to);
    }
    downSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(upSeconds + downSeconds);
  }
  const auto records = static_cast<double>(3 * count);
  state.counters["up_records_per_s"] = records / upSeconds;
  state.counters["down_records_per_s"] = records / downSeconds;
}
BENCHMARK(BM_StoreCopy)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
