// Several headless robots ([PATHS] SHARED) on one que of a PostgreSQL server
// of the benchmark's own, against a loopback site of kHosts equal hosts that
// delays each response by kDelayMs:
//   BM_SharedRobots  the same site crawled by 1, 2 and 4 `harvik /start`
//                    processes started together, in one run. Counters
//                    pages_per_s_1, _2, _4 (pages saved by all over the wall
//                    time from the start of the robots to the end of the
//                    last) and ratio_2, ratio_4 (against one robot). Each
//                    robot keeps PARALLEL 2 and PERHOST 1, so it leases two
//                    sites at a time and four robots can keep all eight busy.
// Everything runs on this machine: the robots, the server, the site; the
// figure shows what sharing the que costs and gains, not a network's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crawl/ConnectivityProbe.h"
#include "data/ServerTables.h"
#include "support/HttpServer.h"
#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 8;
constexpr int kPagesPerHost = 60;
constexpr int kDelayMs = 20;

std::string Host(int h) {
  return "www.shared" + std::to_string(h) + ".org";
}

std::string PagePath(int p) {
  return p == 0 ? "/" : "/p" + std::to_string(p) + ".htm";
}

// A page links to two more of its host (a tree from the home page) and to
// the same page of the next host.
void ServeSite(testing::HttpServer& site) {
  for (int h = 0; h < kHosts; ++h) {
    for (int p = 0; p < kPagesPerHost; ++p) {
      std::string links;
      for (const int child : {2 * p + 1, 2 * p + 2}) {
        if (child < kPagesPerHost) links += "<a href=\"" + PagePath(child) + "\">c</a> ";
      }
      links += "<a href=\"http://" + Host((h + 1) % kHosts) + PagePath(p) + "\">n</a>";
      testing::HttpResponse page = testing::HttpResponse::Page(
          "<html><head><title>Page " + std::to_string(h) + "-" + std::to_string(p) +
          "</title>\r\n<meta name=\"description\" content=\"The description of a page.\">\r\n"
          "</head><body>Text. " +
          links + "</body></html>\r\n");
      page.pauseBeforeHeadersMs = kDelayMs;
      site.Serve(Host(h), PagePath(p), page);
    }
  }
}

// The built programs stand beside this one.
std::string ProgramPath(const std::string& name) {
  std::array<char, 4096> self{};
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) throw std::runtime_error("cannot find the benchmark's own folder");
  return (std::filesystem::path(std::string(self.data(), static_cast<std::size_t>(length)))
              .parent_path() /
          name)
      .string();
}

std::unique_ptr<testing::TempFolder> RobotFolder(int port, const std::string& conninfo) {
  auto folder = std::make_unique<testing::TempFolder>("quarvel-shared-robot-");
  const testing::ToolRun created =
      testing::RunTool(ProgramPath("harvik-tables"), {"create", folder->str()});
  if (created.status != 0) throw std::runtime_error("harvik-tables create: " + created.err);
  folder->Write("harvik.ini",
                "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(port) +
                    "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
                    "[OPTIONS]\r\nFOLLOW=1\r\n[CONNECTION]\r\nPARALLEL=2\r\nPERHOST=1\r\n"
                    "[PATHS]\r\nSERVER=" +
                    conninfo + "\r\nSHARED=1\r\nLEASE=10\r\n");
  return folder;
}

// One crawl of the whole site by `robots` robots; pages saved per second.
double CrawlWith(int robots, testing::PostgresCluster& cluster, const std::string& database) {
  testing::HttpServer site;
  ServeSite(site);
  cluster.CreateDatabase(database);
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(cluster.Port()) +
                               " user=" + testing::PostgresCluster::kUser + " dbname=" + database;
  CreateServerTables(conninfo);
  {
    ServerStore store(conninfo);
    for (int h = 0; h < kHosts; ++h) {
      store.Table("Que").AppendIfAbsent({"http://" + Host(h) + "/"});
      store.Table("Track").AppendIfAbsent({"http://" + Host(h) + "/"});
    }
  }
  std::vector<std::unique_ptr<testing::TempFolder>> folders;
  for (int r = 0; r < robots; ++r) folders.push_back(RobotFolder(site.Port(), conninfo));
  std::vector<std::unique_ptr<testing::RunningTool>> running;
  const auto begin = Clock::now();
  for (const auto& folder : folders) {
    testing::RunOptions options;
    options.workDir = folder->path();
    options.env = {{"HARVIK_HOME", folder->str()},
                   {"PGPASSWORD", testing::PostgresCluster::kPassword}};
    options.timeout = std::chrono::minutes(5);
    running.push_back(std::make_unique<testing::RunningTool>(
        ProgramPath("harvik"), std::vector<std::string>{"/start"}, options));
  }
  for (auto& robot : running) {
    const testing::ToolRun ended = robot->Finish();
    if (ended.status != 0) throw std::runtime_error("a robot failed: " + ended.err);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const std::int64_t saved = ServerStore(conninfo).Table("Pages").Count();
  // A crawl that ended early would make the figure meaningless.
  if (saved != std::int64_t{kHosts} * kPagesPerHost) {
    throw std::runtime_error("saved " + std::to_string(saved) + " pages");
  }
  return static_cast<double>(saved) / seconds;
}

void BM_SharedRobots(benchmark::State& state) {
  const std::string local = GetLocalAddress();
  if (local.empty() || local == "127.0.0.1" || local == "0.0.0.0") {
    state.SkipWithError("no address other than loopback: the robots would find the network lost");
    return;
  }
  std::unique_ptr<testing::PostgresCluster> cluster;
  try {
    cluster = std::make_unique<testing::PostgresCluster>(testing::PostgresCluster::Options{true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const testing::ScopedEnv password("PGPASSWORD", testing::PostgresCluster::kPassword);
  std::array<double, 3> rates{};
  const std::array<int, 3> robots = {1, 2, 4};
  for (auto _ : state) {
    try {
      for (std::size_t i = 0; i < robots.size(); ++i) {
        rates[i] = CrawlWith(robots[i], *cluster, "shared" + std::to_string(robots[i]));
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.counters["pages_per_s_1"] = rates[0];
  state.counters["pages_per_s_2"] = rates[1];
  state.counters["pages_per_s_4"] = rates[2];
  state.counters["ratio_2"] = rates[1] / rates[0];
  state.counters["ratio_4"] = rates[2] / rates[0];
}
BENCHMARK(BM_SharedRobots)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
