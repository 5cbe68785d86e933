// "harvik /refresh" run as the program it is: headless, and killed in the
// middle by the fault seam right after a commit of the database; the next
// refresh asks only for the pages it had not finished.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crawl/Refresh.h"
#include "support/HttpServer.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::HttpResponse;
using testing::TempFolder;
using namespace std::chrono_literals;

const std::string kHarvik = testing::BinPath("harvik");
constexpr int kPages = 6;

std::string PageUrl(int i) {
  return "http://www.a.org/p" + std::to_string(i) + ".htm";
}

testing::ToolRun RunRefresh(const TempFolder& folder, const std::string& fault) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {
      {"HARVIK_HOME", folder.str()}, {"QT_QPA_PLATFORM", "offscreen"}, {"QUARVEL_FAULT", fault}};
  options.timeout = 60s;
  return testing::RunTool(kHarvik, {"/refresh"}, "", options);
}

std::vector<std::string> Titles(const TempFolder& folder) {
  return testing::RawDb(folder / "harvik.dat").Column("SELECT Title FROM Pages ORDER BY URL");
}

std::vector<std::string> PathsAsked(const testing::HttpServer& server) {
  std::vector<std::string> paths;
  for (const auto& r : server.Requests()) {
    if (r.path != "/robots.txt") paths.push_back(r.path);
  }
  return paths;
}

TEST(RefreshKill, AKilledRefreshGoesOnWhereItWas) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  testing::HttpServer server;
  for (int i = 0; i < kPages; ++i) {
    server.Serve("www.a.org", "/p" + std::to_string(i) + ".htm",
                 HttpResponse::Page("<html><head><title>New " + std::to_string(i) +
                                    "</title><meta name=\"description\" content=\"The new text "
                                    "of this page.\"></head><body>x</body></html>"));
  }
  TempFolder folder;
  CreateProgramTables(folder.path());
  folder.Write("harvik.ini", "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                 std::to_string(server.Port()) +
                                 "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n");
  {
    testing::RawDb pages(folder / "harvik.dat");
    for (int i = 0; i < kPages; ++i) {
      pages.MustExec("INSERT INTO Pages VALUES ('Old " + std::to_string(i) +
                     "', 'The old text of this page.', '', '" + PageUrl(i) +
                     "', 'Unknown', '', '')");
    }
  }

  // Killed right after the third page's record was committed.
  const testing::ToolRun killed = RunRefresh(folder, "after-commit:harvik.dat:3");
  ASSERT_NE(killed.status, 0) << killed.err;
  EXPECT_THAT(Titles(folder), ElementsAre("New 0", "New 1", "New 2", "Old 3", "Old 4", "Old 5"));
  // The third page's position was not yet written: it is the one asked again.
  EXPECT_EQ(RefreshPosition(folder / kRefreshPositionFileName).Load(), PageUrl(1));

  server.ClearRequests();
  const testing::ToolRun rest = RunRefresh(folder, "");
  ASSERT_EQ(rest.status, 0) << rest.err;
  EXPECT_THAT(PathsAsked(server), ElementsAre("/p2.htm", "/p3.htm", "/p4.htm", "/p5.htm"));
  EXPECT_THAT(Titles(folder), ElementsAre("New 0", "New 1", "New 2", "New 3", "New 4", "New 5"));
  EXPECT_FALSE(std::filesystem::exists(folder / kRefreshPositionFileName));
  EXPECT_NE(rest.err.find("Refreshed 4 of 4 pages: 0 unchanged, 4 replaced, 0 removed, 0 failed"),
            std::string::npos)
      << rest.err;
}

}  // namespace
}  // namespace quarvel
