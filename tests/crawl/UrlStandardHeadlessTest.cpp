// The headless program with links resolved as browsers do, from its
// settings file: a rooted extension-less link and a redirect whose target
// is linked too give one record each.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "crawl/ConnectivityProbe.h"
#include "data/DataFiles.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::HttpResponse;

testing::ToolRun RunIn(const testing::TempFolder& folder, const std::string& program,
                       const std::vector<std::string>& args) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"HARVIK_HOME", folder.str()}};
  options.timeout = 60s;
  return testing::RunTool(testing::BinPath(program), args, "", options);
}

std::vector<std::string> Keys(Table& table) {
  table.Open();
  std::vector<std::string> keys;
  for (table.First(); !table.Eof(); table.Next()) {
    keys.push_back(table.FieldAsText(table.Schema().keyField));
  }
  table.Close();
  return keys;
}

TEST(UrlStandardHeadless, TheSettingsFileTurnsItOn) {
  const std::string local = GetLocalAddress();
  if (local.empty() || local == "127.0.0.1" || local == "0.0.0.0") {
    GTEST_SKIP() << "this machine has no address other than loopback; harvik would find the "
                    "connection lost";
  }
  auto page = [](const std::string& title, const std::string& links) {
    return "<html><head><title>" + title + "</title>\r\n<meta name=\"description\" content=\"" +
           title + " of the loopback site.\">\r\n</head><body>" + links + "</body></html>\r\n";
  };
  testing::HttpServer server;
  server.Serve("www.a.org", "/",
               HttpResponse::Page(page("Home",
                                       "<a href=/about>a</a> <a href='/moved'>m</a> "
                                       "<a href=\"target.html\">t</a>")));
  server.Serve("www.a.org", "/about", HttpResponse::Page(page("About", "")));
  server.Serve("www.a.org", "/moved", HttpResponse::Redirect("http://www.a.org/target.html"));
  server.Serve("www.a.org", "/target.html", HttpResponse::Page(page("Target", "")));

  testing::TempFolder folder;
  ASSERT_EQ(RunIn(folder, "harvik-tables", {"create", folder.str()}).status, 0);
  folder.Write("start.txt", "http://www.a.org/\r\n");
  folder.Write("harvik.ini", "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                 std::to_string(server.Port()) +
                                 "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
                                 "[OPTIONS]\r\nFOLLOW=1\r\n[FOLLOWING]\r\nURLSTANDARD=1\r\n");
  const testing::ToolRun run = RunIn(folder, "harvik", {"/importque:start.txt", "/start"});
  EXPECT_EQ(run.status, 0) << run.err;

  testing::FakeView view;
  testing::FakePrompter prompter;
  testing::FakePump pump;
  DataFiles data(view, prompter, pump, folder.path());
  data.BindDataFiles(CrawlSettings{});
  EXPECT_THAT(Keys(data.Pages()), ElementsAre("http://www.a.org/", "http://www.a.org/about",
                                              "http://www.a.org/target.html"));
  EXPECT_THAT(Keys(data.Que()), ElementsAre());
  EXPECT_THAT(Keys(data.Track()),
              ElementsAre("http://www.a.org/", "http://www.a.org/about", "http://www.a.org/moved",
                          "http://www.a.org/target.html"));
  EXPECT_EQ(server.RequestsFor("www.a.org", "/target.html").size(), 1u);
}

}  // namespace
}  // namespace quarvel
