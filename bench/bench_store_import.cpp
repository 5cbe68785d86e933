// The imports of Import Data (and harvik-tables import) on each store, in
// the same run, as lines per second:
//   BM_StoreImport/0  Import > Que: N addresses in random order into the que
//                     and the track table
//   BM_StoreImport/1  Import > Database: N saved pages ("|"-separated
//                     lines) into the pages and the track table
// each on the table files of a folder (RunTransfer on DataFiles), on a
// PostgreSQL server of the benchmark's own on loopback with its durable
// defaults (RunStoreTransfer: the records in statements of arrays), and on
// the same server one statement a record (the store's appends hidden
// behind a view that has only the one-record append), which is how the
// server import went before. Counters files_lines_per_s,
// server_lines_per_s, one_by_one_lines_per_s and the ratios server/files
// and server/one_by_one; no target.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/ServerTables.h"
#include "data/StoreTransfer.h"
#include "data/Transfer.h"
#include "ports/ConsolePorts.h"
#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarvel;

class NoGauge : public TransferGauge {
 public:
  void SetGauge(int) override {}
};

// A table whose many-record appends are the interface's own, one record
// at a time: the server's import as it was.
class OneByOne : public RecordTable {
 public:
  explicit OneByOne(RecordTable& table) : table_(table) {}
  using RecordTable::Scan;
  const TableSchema& Schema() const override { return table_.Schema(); }
  std::int64_t Count() override { return table_.Count(); }
  std::optional<Record> First() override { return table_.First(); }
  std::optional<Record> Take() override { return table_.Take(); }
  std::optional<Record> Find(std::string_view key) override { return table_.Find(key); }
  bool AppendIfAbsent(const Record& values) override { return table_.AppendIfAbsent(values); }
  void Put(const Record& values, const std::vector<int>& keep) override {
    table_.Put(values, keep);
  }
  bool Delete(std::string_view key) override { return table_.Delete(key); }
  std::optional<std::string> Scan(const std::optional<std::string>& afterKey, std::int64_t limit,
                                  const ScanVisit& visit, const std::vector<int>& fields) override {
    return table_.Scan(afterKey, limit, visit, fields);
  }
  void Empty() override { table_.Empty(); }

 private:
  RecordTable& table_;
};

class OneByOneStore : public TableStore {
 public:
  explicit OneByOneStore(TableStore& store) : store_(store) {
    for (const char* name : {"Pages", "Que", "Track"}) {
      tables_.emplace_back(name, std::make_unique<OneByOne>(store.Table(name)));
    }
  }
  std::string Describe() const override { return store_.Describe(); }
  bool Has(std::string_view table) const override { return store_.Has(table); }
  RecordTable& Table(std::string_view table) override {
    for (auto& [name, view] : tables_) {
      if (name == table) return *view;
    }
    return store_.Table(table);
  }
  void BeginWork() override { store_.BeginWork(); }
  void CommitWork() override { store_.CommitWork(); }
  void RollbackWork() noexcept override { store_.RollbackWork(); }
  bool InWork() const override { return store_.InWork(); }
  bool Repairable() const override { return false; }

 private:
  TableStore& store_;
  std::vector<std::pair<std::string, std::unique_ptr<OneByOne>>> tables_;
};

// The import file: N lines in random order.
void WriteLines(const std::filesystem::path& file, long long lines, bool pages) {
  std::vector<long long> order(static_cast<size_t>(lines));
  for (long long i = 0; i < lines; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::ofstream out(file, std::ios::binary);
  char url[96];
  for (const long long i : order) {
    std::snprintf(url, sizeof url, "http://www.site%04lld.example/page%07lld.htm", i % 500, i);
    if (pages) {
      out << "A page of a site|" << std::string(180, 'd') << "|robot, index|" << url
          << "|Tue, 01 Jan 2030 10:00:00 GMT|12345|webmaster@site.example\r\n";
    } else {
      out << url << "\r\n";
    }
  }
}

void BM_StoreImport(benchmark::State& state) {
  const bool pages = state.range(0) == 1;
  const long long lines = 200000;
  const long long oneByOneLines = 20000;
  if (testing::PostgresCluster::BinDir().empty()) {
    state.SkipWithError("the PostgreSQL server is not installed");
    return;
  }
  testing::PostgresCluster cluster({true});
  const testing::ScopedEnv password("PGPASSWORD", testing::PostgresCluster::kPassword);
  testing::TempFolder work;
  WriteLines(work / "all.txt", lines, pages);
  WriteLines(work / "part.txt", oneByOneLines, pages);
  const TransferKind kind = pages ? TransferKind::ImportDatabase : TransferKind::ImportQue;
  ConsoleView view;
  ConsolePrompter prompter;
  NullPump pump;
  SystemClock clock;
  NoGauge gauge;
  const QueImportPorts ports{view, prompter, pump, clock};
  double filesSeconds = 0, serverSeconds = 0, oneSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    testing::TempFolder folder;
    CreateProgramTables(folder.path());
    DataFiles data(view, prompter, pump, folder.path());
    CrawlSettings settings;
    data.BindDataFiles(settings);
    auto start = Clock::now();
    RunTransfer(kind, data, ports, work / "all.txt", gauge);
    filesSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::string conninfo[2];
    for (std::string& each : conninfo) {
      const std::string database = "import" + std::to_string(++round);
      cluster.CreateDatabase(database);
      each = "host=127.0.0.1 port=" + std::to_string(cluster.Port()) +
             " user=" + testing::PostgresCluster::kUser + " dbname=" + database;
      CreateServerTables(each);
    }
    {
      ServerStore server(conninfo[0]);
      start = Clock::now();
      RunStoreTransfer(kind, server, false, ports, work / "all.txt", gauge);
      serverSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ServerStore server(conninfo[1]);
    OneByOneStore oneByOne(server);
    start = Clock::now();
    RunStoreTransfer(kind, oneByOne, false, ports, work / "part.txt", gauge);
    oneSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(filesSeconds + serverSeconds + oneSeconds);
  }
  const auto all = static_cast<double>(lines);
  state.counters["files_lines_per_s"] = all / filesSeconds;
  state.counters["server_lines_per_s"] = all / serverSeconds;
  state.counters["one_by_one_lines_per_s"] = static_cast<double>(oneByOneLines) / oneSeconds;
  state.counters["server_vs_files"] = filesSeconds / serverSeconds;
  state.counters["server_vs_one_by_one"] =
      (all / serverSeconds) / (static_cast<double>(oneByOneLines) / oneSeconds);
}
BENCHMARK(BM_StoreImport)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
