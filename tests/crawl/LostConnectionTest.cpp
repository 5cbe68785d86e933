// A request that reaches neither its site nor the proxy is no verdict on the
// page: a dead proxy, a network cut in mid-crawl and a dead host among live
// ones keep every address not reached in the que, log no "In Robots.txt",
// and end the session on a lost connection when nothing can be reached. At
// one and at many requests in flight, with the robots standard on and off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Reachability.h"

namespace quarvel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// A port on which nothing listens: that of a server that has ended.
int ClosedPort() {
  return HttpServer().Port();
}

std::vector<std::string> Texts(const std::vector<testing::Session::ErrorEntry>& entries) {
  std::vector<std::string> texts;
  for (const auto& [url, text] : entries) texts.push_back(text);
  return texts;
}

struct Mode {
  int parallel;
  int robotsRfc;
};
const Mode kModes[] = {{1, 0}, {1, 1}, {8, 0}, {8, 1}};

std::string Name(const Mode& m) {
  return "PARALLEL=" + std::to_string(m.parallel) + " ROBOTSRFC=" + std::to_string(m.robotsRfc);
}

TEST(LostConnection, ADeadProxyEndsTheSessionAndKeepsTheWholeQue) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(Name(m));
    testing::Session s;
    s.settings.Parallel = m.parallel;
    s.settings.RobotsRfc = m.robotsRfc;
    s.settings.ProxyPort = ClosedPort();
    const std::vector<std::string> urls = {"http://www.a.org/1.htm", "http://www.a.org/2.htm",
                                           "http://www.b.org/1.htm", "http://www.c.org/1.htm"};
    s.Queue(urls);
    s.crawler.RunSession();
    EXPECT_TRUE(s.stats.ConnectionLost(1));
    EXPECT_THAT(testing::Keys(s.data.Que()), UnorderedElementsAreArray(urls));
    EXPECT_THAT(Texts(s.Errors()), Not(Contains("In Robots.txt")));
    ASSERT_FALSE(s.prompter.messages.empty());
    EXPECT_THAT(
        s.prompter.messages.back().text,
        HasSubstr("Connection to the Internet has been lost.\nThe proxy cannot be reached."));
  }
}

TEST(LostConnection, ANetworkCutInMidCrawlKeepsWhatWasNotReached) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(Name(m));
    testing::Session s;
    s.settings.Parallel = m.parallel;
    s.settings.RobotsRfc = m.robotsRfc;
    // The pages come straight from a server of their own, on two sites (two
    // names of one loopback server); the server goes after the first page.
    auto live = std::make_unique<HttpServer>();
    s.settings.UseProxy = 0;
    const std::string port = std::to_string(live->Port());
    std::vector<std::string> urls;
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      for (int n = 1; n <= 4; ++n) {
        const std::string path = "/" + std::to_string(n) + ".htm";
        live->Serve(path, HttpResponse::Page(testing::SavablePage(path)));
        urls.push_back("http://" + host + ":" + port + path);
      }
    }
    s.Queue(urls);
    s.pump.onPump = [&](int) {
      if (live && !s.crawler.Http().InProgress() && s.stats.UrlsIndexed(1) >= 1) live.reset();
    };
    s.crawler.RunSession();
    EXPECT_TRUE(s.stats.ConnectionLost(1));
    // Every address is either saved or still queued.
    std::vector<std::string> accounted = s.StoredUrls();
    for (const std::string& url : testing::Keys(s.data.Que())) accounted.push_back(url);
    EXPECT_THAT(accounted, UnorderedElementsAreArray(urls));
    EXPECT_THAT(Texts(s.Errors()), Not(Contains("In Robots.txt")));
  }
}

TEST(LostConnection, ADeadHostAmongLiveOnesIsLeftAloneAndKeptInTheQue) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(Name(m));
    testing::Session s;
    s.settings.Parallel = m.parallel;
    s.settings.RobotsRfc = m.robotsRfc;
    s.settings.UseProxy = 0;
    HttpServer live;
    // The dead site sorts first, so that live ones follow it in the que.
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
    const std::string up = "http://localhost:" + std::to_string(live.Port());
    std::vector<std::string> deadUrls;
    std::vector<std::string> liveUrls;
    for (int n = 1; n <= 3; ++n) {
      const std::string path = "/" + std::to_string(n) + ".htm";
      live.Serve(path, HttpResponse::Page(testing::SavablePage(path)));
      deadUrls.push_back(dead + path);
      liveUrls.push_back(up + path);
    }
    std::vector<std::string> all = deadUrls;
    all.insert(all.end(), liveUrls.begin(), liveUrls.end());
    s.Queue(all);
    s.crawler.RunSession();
    EXPECT_FALSE(s.stats.ConnectionLost(1));
    EXPECT_THAT(s.StoredUrls(), UnorderedElementsAreArray(liveUrls));
    EXPECT_THAT(testing::Keys(s.data.Que()), UnorderedElementsAreArray(deadUrls));
    // One failed request logged for the site, never an exclusion; it counts
    // as a failed request.
    EXPECT_THAT(Texts(s.Errors()), ::testing::ElementsAre("Server Error"));
    EXPECT_EQ(s.stats.RequestsFailed(1), 1);
  }
}

// When the que holds that one site alone, its address is tried again until
// the connection counts as lost.
TEST(LostConnection, OneSiteAloneIsTriedUntilTheConnectionCountsAsLost) {
  testing::Session s;
  s.settings.UseProxy = 0;
  const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
  s.Queue({dead + "/1.htm", dead + "/2.htm"});
  s.crawler.RunSession();
  EXPECT_TRUE(s.stats.ConnectionLost(1));
  EXPECT_EQ(s.stats.RequestsFailed(1), static_cast<int>(Reachability::kLostAfter));
  EXPECT_EQ(testing::Keys(s.data.Que()).size(), 2u);
  // The next session starts afresh.
  s.crawler.RunSession();
  EXPECT_TRUE(s.stats.ConnectionLost(2));
  EXPECT_EQ(testing::Keys(s.data.Que()).size(), 2u);
}

TEST(LostConnection, TheRulesAsATable) {
  struct Case {
    const char* name;
    std::vector<std::string> streak;  // sites of the requests in a row that reached nothing
    bool proxy;
    bool othersReachable;
    bool lost;
  };
  const Case cases[] = {
      {"none", {}, false, true, false},
      {"the proxy", {"a"}, true, true, true},
      {"one site, others left", {"a"}, false, true, false},
      {"two sites, others left", {"a", "b"}, false, true, false},
      {"two sites, nothing else", {"a", "b"}, false, false, true},
      {"one site four times, alone", {"a", "a", "a", "a"}, false, false, false},
      {"one site five times, alone", {"a", "a", "a", "a", "a"}, false, false, true},
      {"one site five times, others left", {"a", "a", "a", "a", "a"}, false, true, false},
      {"five over three sites", {"a", "b", "c", "d", "e"}, false, true, true},
  };
  for (const Case& c : cases) {
    Reachability r;
    r.Begin();
    for (const std::string& site : c.streak) r.Unreached(site, c.proxy);
    EXPECT_EQ(r.Lost(c.othersReachable).has_value(), c.lost) << c.name;
    r.Reached();
    EXPECT_EQ(r.Lost(c.othersReachable).has_value(), c.proxy) << c.name << ", after an answer";
  }
}

}  // namespace
}  // namespace quarvel
