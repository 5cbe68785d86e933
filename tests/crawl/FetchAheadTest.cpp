// Fetching the next page ahead changes nothing a user, a file or a server's
// robots.txt sees: each case crawls the same scripted site twice, with
// fetch-ahead off and on, on real table files against the loopback server,
// and compares the requests whose responses were used (in order), every
// table, the error log and the Done count. A request fetched ahead that is
// then dropped may reach the server; the cases bound how many did.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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

using testing::ErrorLines;
using testing::FakeClock;
using testing::FakePrompter;
using testing::FakePump;
using testing::FakeView;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::Not;
using testing::StatusTexts;
using testing::TempFolder;

using Records = std::vector<std::vector<std::string>>;

std::string Html(const std::string& title, const std::string& description,
                 const std::string& body) {
  return "<html><head><title>" + title + "</title>\r\n<meta name=\"description\" content=\"" +
         description + "\">\r\n</head><body>" + body + "</body></html>\r\n";
}

// A page that passes every save gate of the settings below, with links.
std::string GoodPage(const std::string& name, const std::vector<std::string>& links = {}) {
  std::string body = "Text of " + name + ".";
  for (const std::string& link : links) body += "<a href=\"" + link + "\">x</a>\r\n";
  return Html("Page " + name, "The description of page " + name + ".", body);
}

// One program folder, server and crawler: one crawl of a case.
struct SiteCrawl : testing::Session {
  explicit SiteCrawl(bool fetchAhead) {
    settings.FollowLinks = 1;
    crawler.SetFetchAhead(fetchAhead);
    view.enabled[Command::StopSession] = false;
  }

  void ServeGood(const std::string& path, const std::vector<std::string>& links = {}) {
    server.Serve("www.a.org", path, HttpResponse::Page(GoodPage(path, links)));
  }
  // Runs the session; `onCrawlerPump` sees the pumps made outside requests
  // (the cycle's own, the same in number with fetch-ahead on and off) with
  // their running number.
  void Crawl(const std::function<void(SiteCrawl&, int)>& onCrawlerPump) {
    testing::RunRecordingResponses(crawler, pump, used, crawlerPumps, [this, onCrawlerPump](int n) {
      if (onCrawlerPump) onCrawlerPump(*this, n);
    });
  }
  std::size_t UnusedRequests() const { return server.RequestCount() - used.size(); }

  // The address of every response whose header reached the crawler.
  std::vector<std::string> used;
  int crawlerPumps = 0;
};

const std::string kA = "http://www.a.org";

// The site of most cases: /1.htm links to /2.htm and /0.htm (which sorts
// before the que's head), /2.htm redirects to /2b.htm, /3.htm arrives slowly
// (still running when its cycle takes it), /4.htm is missing.
void BasicSite(SiteCrawl& run) {
  run.ServeGood("/1.htm", {"2.htm", "0.htm"});
  run.ServeGood("/0.htm");
  run.server.Serve("www.a.org", "/2.htm", HttpResponse::Redirect("/2b.htm"));
  run.ServeGood("/2b.htm", {"3.htm"});
  HttpResponse slow = HttpResponse::Page("");
  slow.WithoutHeader("Content-Length").Piece(GoodPage("/3.htm").substr(0, 40), 150);
  slow.Piece(GoodPage("/3.htm").substr(40), 150);
  run.server.Serve("www.a.org", "/3.htm", slow);
  run.server.ServeRobots("www.a.org", "User-agent: *\r\nDisallow: /private/\r\n");
  run.Queue({kA + "/1.htm", kA + "/4.htm", kA + "/5.htm"});
  run.ServeGood("/5.htm");
}

struct Case {
  std::string name;
  std::function<void(SiteCrawl&)> setUp;
  std::function<void(SiteCrawl&, int)> onCrawlerPump;
  // Requests that may reach the server with fetch-ahead on and go unused.
  std::size_t maxUnused = 0;
  // Gets that at least used a response fetched ahead.
  std::int64_t minAheadUsed = 0;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"LinksSortBeforeTheQueHead", BasicSite, nullptr, 0, 3});
  // Another program adds a URL that sorts first while the first page is
  // saved: the head fetched ahead is not the URL taken next.
  cases.push_back({"QueHeadChangesAfterTheFetchAhead", BasicSite,
                   [](SiteCrawl& run, int) {
                     if (run.view.done != "1" || run.data.Que().FindKey(kA + "/0-new.htm")) return;
                     run.data.Que().AppendRecord({kA + "/0-new.htm"});
                   },
                   1});
  for (int at : {4, 20, 45, 70, 100, 140, 185}) {
    cases.push_back({"StopAtCrawlerPump" + std::to_string(at), BasicSite,
                     [at](SiteCrawl& run, int n) {
                       if (n == at) run.crawler.Stop();
                     },
                     1});
  }
  // Created by another process at the end of the second cycle.
  cases.push_back({"StopFileAppears", BasicSite,
                   [](SiteCrawl& run, int) {
                     if (run.view.done == "2") run.folder.Write("stop.txt", "");
                   },
                   1});
  cases.push_back({"PageLimit",
                   [](SiteCrawl& run) {
                     BasicSite(run);
                     run.settings.MaxPages = 2;
                   },
                   nullptr, 0});
  cases.push_back({"RobotsExcludeTheQueHead",
                   [](SiteCrawl& run) {
                     BasicSite(run);
                     run.settings.FollowLinks = 0;
                     run.Queue({kA + "/2private.htm", kA + "/private/p.htm"});
                     run.ServeGood("/2private.htm");
                     run.ServeGood("/private/p.htm");
                   },
                   nullptr, 0});
  return cases;
}

class FetchAheadTest : public ::testing::TestWithParam<Case> {};

TEST_P(FetchAheadTest, OnAndOffCrawlAlike) {
  const Case& c = GetParam();
  std::unique_ptr<SiteCrawl> runs[2];
  for (int on = 0; on < 2; ++on) {
    runs[on] = std::make_unique<SiteCrawl>(on == 1);
    SiteCrawl& run = *runs[on];
    c.setUp(run);
    run.Crawl(c.onCrawlerPump);
  }
  SiteCrawl& off = *runs[0];
  SiteCrawl& on = *runs[1];
  EXPECT_EQ(on.used, off.used);
  EXPECT_EQ(testing::Records(on.data.Pages()), testing::Records(off.data.Pages()));
  EXPECT_EQ(testing::Records(on.data.Que()), testing::Records(off.data.Que()));
  EXPECT_EQ(testing::Records(on.data.Track()), testing::Records(off.data.Track()));
  EXPECT_EQ(ErrorLines(on.folder), ErrorLines(off.folder));
  EXPECT_EQ(on.crawler.DoneCount(), off.crawler.DoneCount());
  EXPECT_EQ(StatusTexts(on.view), StatusTexts(off.view));
  EXPECT_EQ(on.crawler.Options().autoRun, off.crawler.Options().autoRun);
  EXPECT_LE(on.UnusedRequests(), c.maxUnused);
  EXPECT_GE(on.crawler.Http().AheadUsedCount(), c.minAheadUsed);
  EXPECT_EQ(off.crawler.Http().AheadUsedCount(), 0);
  EXPECT_EQ(off.UnusedRequests(), 0u) << "the crawl without fetch-ahead";
  for (const auto& r : on.server.Requests()) {
    EXPECT_THAT(r.path, Not(::testing::StartsWith("/private/"))) << "robots.txt excludes it";
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, FetchAheadTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

}  // namespace
}  // namespace quarvel
