// The tables are shared with other instances of the program: while a session
// waits for a server, a second harvik adds addresses, and a write that
// cannot be made is reported instead of being lost without a word.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::HttpResponse;
using testing::TempFolder;
using namespace std::chrono_literals;

const std::string kHarvik = testing::BinPath("harvik");

// harvik with `args`, headless, on the program folder `folder`.
testing::ToolRun RunHarvik(const TempFolder& folder, const std::vector<std::string>& args) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"HARVIK_HOME", folder.str()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.timeout = 60s;
  return testing::RunTool(kHarvik, args, "", options);
}

using SharedTablesTest = testing::SessionFixture;

TEST_F(SharedTablesTest, AnotherInstanceAddsToTheQueWhileAPageIsFetched) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  // The second page answers after three seconds (it is fetched ahead while
  // the first is saved, and still arriving when its cycle takes it); five
  // other runs of the program add an address each meanwhile. Each would give
  // up after its busy retries (1.5 s) if the session held the tables while
  // it waits for the server.
  server.ServeRobots("www.a.org", "User-agent: *\r\nDisallow: /private/\r\n");
  server.Serve("www.a.org", "/1fast.htm", HttpResponse::Page("<html><title>Fast</title></html>"));
  HttpResponse slow = HttpResponse::Page("<html><title>Slow</title></html>");
  slow.pauseBeforeHeadersMs = 3000;
  server.Serve("www.a.org", "/slow.htm", slow);
  data.Que().Open();
  data.Que().AppendRecord({"http://www.a.org/1fast.htm"});
  data.Que().AppendRecord({"http://www.a.org/slow.htm"});
  data.Que().Close();

  std::vector<std::string> added;
  std::vector<testing::ToolRun> runs;
  pump.onPump = [&](int) {
    if (!runs.empty() || !crawler.Http().InProgress() ||
        crawler.Http().URL.find("slow") == std::string::npos) {
      return;
    }
    for (int i = 1; i <= 5; ++i) {
      added.push_back("http://www.beta.com/added" + std::to_string(i) + ".html");
      runs.push_back(RunHarvik(folder, {added.back()}));
    }
  };
  crawler.RunSession();

  EXPECT_EQ(crawler.Http().AheadUsedCount(), 1);
  ASSERT_EQ(runs.size(), 5U);
  for (const testing::ToolRun& run : runs) EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> track = testing::Keys(data.Track());
  for (const std::string& url : added) {
    EXPECT_NE(std::find(track.begin(), track.end(), url), track.end()) << url;
  }
}

TEST_F(SharedTablesTest, ASecondSessionOnTheSameTablesIsRefusedNamingTheFolder) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  // While the session waits for the slow page, a second harvik asked to
  // crawl the same tables (through the same server) is refused at once; one
  // that adds an address still does so. Each page is fetched once.
  const std::vector<std::string> paths = {"/1fast.htm", "/2slow.htm", "/3next.htm", "/4last.htm"};
  for (const std::string& path : paths) {
    HttpResponse page = HttpResponse::Page("<html><title>" + path + "</title></html>");
    if (path == "/2slow.htm") page.pauseBeforeHeadersMs = 3000;
    server.Serve("www.a.org", path, page);
  }
  folder.Write("harvik.ini", "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                 std::to_string(server.Port()) + "\r\n");
  data.Que().Open();
  for (const std::string& path : paths) data.Que().AppendRecord({"http://www.a.org" + path});
  data.Que().Close();

  std::vector<testing::ToolRun> runs;
  pump.onPump = [&](int) {
    if (!runs.empty() || !crawler.Http().InProgress() ||
        crawler.Http().URL.find("slow") == std::string::npos) {
      return;
    }
    runs.push_back(RunHarvik(folder, {"/start"}));
    runs.push_back(RunHarvik(folder, {"http://www.beta.com/added.html"}));
  };
  crawler.RunSession();

  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0].status, 1) << runs[0].err;
  EXPECT_NE(runs[0].err.find("Another crawl session is running on the tables in " + folder.str()),
            std::string::npos)
      << runs[0].err;
  EXPECT_EQ(runs[1].status, 0) << runs[1].err;
  for (const std::string& path : paths) {
    EXPECT_EQ(server.RequestsFor("www.a.org", path).size(), 1U) << path;
  }
  const std::vector<std::string> track = testing::Keys(data.Track());
  EXPECT_NE(std::find(track.begin(), track.end(), "http://www.beta.com/added.html"), track.end());
  // The lock goes with the session: the next one starts.
  crawler.RunSession();
}

TEST(SharedTables, AWriteRefusedPastTheRetriesIsReportedWithStatusOne) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"http://www.beta.com/held.html"}},
      {{"/importque:list.txt"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    CreateProgramTables(folder.path());
    folder.Write("list.txt", "http://www.beta.com/listed.html\r\n");
    // Another program holds the que's write lock for longer than the busy
    // retries last.
    testing::RawDb holder(folder / "que.dat");
    holder.MustExec("BEGIN IMMEDIATE");
    holder.MustExec("DELETE FROM \"Que\" WHERE 0");
    const testing::ToolRun run = RunHarvik(folder, c.args);
    holder.MustExec("ROLLBACK");
    EXPECT_EQ(run.status, 1) << c.args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find("que.dat"), std::string::npos) << c.args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find("in use by another program"), std::string::npos) << run.err;
  }
  // A refused duplicate is still skipped without a word.
  TempFolder folder;
  CreateProgramTables(folder.path());
  ASSERT_EQ(RunHarvik(folder, {"http://www.beta.com/twice.html"}).status, 0);
  const testing::ToolRun again = RunHarvik(folder, {"http://www.beta.com/twice.html"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace quarvel
