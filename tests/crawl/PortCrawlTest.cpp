// A crawl of a site on a port of its own: the links of its pages name the
// host with that port, and the domain-extension rule must still follow them.
// The loopback server plays the site through the proxy settings, on real
// table files in a temporary program folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponse;

std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title>\r\n<meta name=\"description\" content=\"" +
         "The page called " + title + ".\">\r\n</head><body>" + body + "</body></html>\r\n";
}

TEST(PortCrawl, LinksOnAHostWithAPortAreFollowedAndSaved) {
  testing::TempFolder folder;
  testing::HttpServer server;
  testing::FakeView view;
  testing::FakePrompter prompter;
  testing::FakePump pump;
  testing::FakeClock clock;
  CreateProgramTables(folder.path());

  CrawlSettings settings = testing::SiteSettings(server.Port());
  settings.FollowLinks = 1;

  DataFiles data{view, prompter, pump, folder.path()};
  data.BindDataFiles(settings);
  SessionStats stats;
  ErrorLog log{stats, clock, pump, folder.path()};
  Crawler crawler{settings, data, stats, log, CrawlPorts{view, prompter, pump, clock}};
  crawler.Connectivity().SetAddressProvider([] { return std::string("10.0.0.5"); });

  // The server answers by host; the port travels in the proxy request.
  server.Serve("www.a.org", "/", HttpResponse::Page(Page("Home", "<a href=\"/next.htm\">n</a>")));
  server.Serve("www.a.org", "/next.htm", HttpResponse::Page(Page("Next", "The end.")));
  const std::string home = "http://www.a.org:8080/";
  data.Que().Open();
  data.Track().Open();
  data.Que().AppendRecord({home});
  data.Track().AppendRecord({home});
  data.Que().Close();
  data.Track().Close();

  crawler.RunSession();

  EXPECT_THAT(testing::Keys(data.Pages()), ElementsAre(home, "http://www.a.org:8080/next.htm"));
  EXPECT_THAT(testing::Keys(data.Que()), ::testing::IsEmpty());
  std::vector<std::string> asked;
  for (const auto& request : server.Requests()) {
    if (request.path != "/robots.txt") asked.push_back(request.target);
  }
  EXPECT_THAT(asked, ElementsAre(home, "http://www.a.org:8080/next.htm"));
}

}  // namespace
}  // namespace quarvel
