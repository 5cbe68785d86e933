// The total time limit of a request (MISC MAXTIME, CrawlSettings::
// MaxRequestSeconds): a server that trickles keeps the inactivity time-out
// from ever running out, so every request, robots.txt included, also ends
// when it has taken the limit in all, exactly as a time-out ends it.
//
// The time runs on the fake clock, which moves 100 ms on every pump while the
// request under test is in progress; the client pumps at least every 50 ms
// while it waits, so a limit of 2 s is about 20 pumps. A trickling response
// sends a block every 50 ms, far inside the inactivity limit of 30 ticks, and
// stops at its cap after about 5 s of real time (bounded, and long after the
// limit would have ended it).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponse;
using ::testing::IsEmpty;
using testing::SavablePage;
using namespace std::chrono_literals;

constexpr auto kStep = 100ms;

// A page whose start arrives at once and whose rest trickles on: eight bytes
// every 50 ms, 800 bytes in all.
HttpResponse Trickle(const std::string& name) {
  HttpResponse r = HttpResponse::Endless(8, 50);
  r.endlessCapBytes = 800;
  r.Piece(SavablePage(name));
  return r;
}

class RequestTimeLimitTest : public testing::SessionFixture {};

TEST_F(RequestTimeLimitTest, ATricklingRequestEndsAtTheLimitAsATimeOut) {
  struct Case {
    const char* name;
    HttpResponse page;
    bool trickleRobots;              // robots.txt trickles, not the page
    std::vector<ErrorEntry> errors;  // the page URL stands for ""
    bool saved;
    int sessionErrors;
    bool endsAtLimit;  // the request under test took the limit, and no more
  };
  const std::vector<Case> cases = {
      {"trickle", Trickle("t"), false, {{"", "Timed Out"}}, false, 2, true},
      // The robots.txt request is limited too: the entry names the page,
      // which is still fetched and saved.
      {"robots", HttpResponse::Page(SavablePage("r")), true, {{"", "Timed Out"}}, true, 2, true},
      // A page that arrives at once is not touched by the limit.
      {"normal", HttpResponse::Page(SavablePage("n")), false, {}, true, 0, false},
  };
  settings.MaxRequestSeconds = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = std::string("www.") + c.name + ".org";
    const std::string url = "http://" + host + "/page.htm";
    const std::string timed = c.trickleRobots ? "http://" + host + "/robots.txt" : url;
    std::chrono::steady_clock::duration taken{};
    pump.onPump = [&](int) {
      if (crawler.Http().InProgress() && crawler.Http().URL == timed) {
        clock.Advance(kStep);
        taken += kStep;
      }
    };
    server.Serve(host, "/page.htm", c.page);
    if (c.trickleRobots) server.Serve(host, "/robots.txt", Trickle("robots"));
    Queue({url});
    std::filesystem::remove(folder.path() / "error.txt");
    crawler.RunSession();

    std::vector<ErrorEntry> expected;
    for (const auto& [u, e] : c.errors) expected.emplace_back(u.empty() ? url : u, e);
    EXPECT_EQ(Errors(), expected);
    EXPECT_EQ(stats.SessionErrors(stats.SessionCount()), c.sessionErrors);
    const std::vector<std::string> stored = StoredUrls();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), url), c.saved ? 1 : 0);
    if (c.endsAtLimit) {
      EXPECT_GE(taken, 2s);
      EXPECT_LE(taken, 2s + kStep);
    } else {
      EXPECT_LT(taken, 2s);
    }
  }
}

// A response fetched ahead while the previous page was saved: its limit runs
// from when the cycle takes it over, so the time it spent ahead (10 s of the
// clock per pump here, far past the limit) costs the page nothing.
TEST_F(RequestTimeLimitTest, TheLimitOfAResponseFetchedAheadRunsFromItsTakeOver) {
  const std::string first = "http://www.a.org/1.htm";
  const std::string second = "http://www.a.org/2.htm";
  server.ServeRobots("www.a.org", "User-agent: *\r\nDisallow: /private/\r\n");
  server.Serve("www.a.org", "/1.htm", HttpResponse::Page(SavablePage("1")));
  HttpResponse slow = HttpResponse::Page(SavablePage("2"));
  slow.pauseBeforeHeadersMs = 300;  // still on its way when the cycle takes it
  server.Serve("www.a.org", "/2.htm", slow);
  Queue({first, second});
  settings.MaxRequestSeconds = 2;
  int aheadPumps = 0;
  std::chrono::steady_clock::duration taken{};
  pump.onPump = [&](int) {
    if (crawler.Http().InProgress()) {
      clock.Advance(kStep);
      if (crawler.Http().URL == second) taken += kStep;
    } else if (crawler.Http().AheadURL() == second) {
      clock.Advance(10s);
      ++aheadPumps;
    }
  };
  crawler.RunSession();
  EXPECT_GT(aheadPumps, 0);
  EXPECT_EQ(crawler.Http().AheadUsedCount(), 1);
  EXPECT_GT(taken, 0s);  // the cycle waited for it
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_THAT(StoredUrls(), ElementsAre(first, second));
}

}  // namespace
}  // namespace quarvel
