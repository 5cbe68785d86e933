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
