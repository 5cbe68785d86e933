// The fetch scheduler's choices on fakes of its views: a que of records in
// key order, a pool that records what is started, robots rules per site and
// a clock that moves only when told. No server, no sleep.

#include "crawl/FetchScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/Site.h"
#include "support/Fakes.h"

namespace quarvel {
namespace {

using namespace std::chrono_literals;

class FakeQue : public QueView {
 public:
  std::optional<std::int64_t> Count() override { return static_cast<std::int64_t>(keys.size()); }
  bool Read(const std::optional<std::string>& after, std::int64_t count,
            std::vector<std::string>& block, std::optional<std::string>& last) override {
    block.clear();
    auto it = after ? keys.upper_bound(*after) : keys.begin();
    for (; it != keys.end() && static_cast<std::int64_t>(block.size()) < count; ++it) {
      block.push_back(*it);
    }
    last = it == keys.end() ? std::nullopt : std::optional<std::string>(block.back());
    return true;
  }
  std::set<std::string> keys;
};

class FakePool : public PoolView {
 public:
  struct Request {
    bool running = true;
    int status = 200;
    std::string body;
  };
  bool Add(const std::string& url) override {
    if (requests.contains(url)) return false;
    requests[url] = Request{};
    started.push_back(url);
    return true;
  }
  bool Has(const std::string& url) const override { return requests.contains(url); }
  bool IsRunning(const std::string& url) const override {
    const auto it = requests.find(url);
    return it != requests.end() && it->second.running;
  }
  bool Peek(const std::string& url, int& status, std::string& body) const override {
    const auto it = requests.find(url);
    if (it == requests.end() || it->second.running) return false;
    status = it->second.status;
    body = it->second.body;
    return true;
  }
  std::vector<std::string> RunningUrls() const override {
    std::vector<std::string> urls;
    for (const auto& [url, r] : requests) {
      if (r.running) urls.push_back(url);
    }
    urls.insert(urls.end(), goingDown.begin(), goingDown.end());
    return urls;
  }
  std::size_t Count() const override { return requests.size(); }
  std::size_t CountOf(const std::string& prefix) const override {
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(),
        [&](const auto& r) { return r.first.compare(0, prefix.size(), prefix) == 0; }));
  }
  std::int64_t HeldBytes() const override { return held; }
  std::uint64_t EndedCount() const override { return ended; }
  double MedianResponseMicros() const override { return medianMicros; }
  void DropBefore(const std::string& key,
                  const std::function<bool(const std::string&)>& keep) override {
    for (auto it = requests.begin(); it != requests.end() && it->first < key;) {
      it = keep(it->first) ? std::next(it) : requests.erase(it);
    }
  }
  bool TransfersWait() const override { return waiting; }
  void Drop(const std::string& url) override {
    const auto it = requests.find(url);
    if (slowDrops && it != requests.end() && it->second.running) goingDown.push_back(url);
    requests.erase(url);
  }
  // With slowDrops a dropped request still runs until TakeDown, as on the
  // fetch thread.
  bool slowDrops = false;
  std::vector<std::string> goingDown;
  void TakeDown() {
    goingDown.clear();
    ++ended;
  }
  // Ends the request of url as the fetch thread would.
  void Finish(const std::string& url, int status = 200, const std::string& body = "") {
    requests[url] = Request{false, status, body};
    ++ended;
  }
  std::map<std::string, Request> requests;
  std::vector<std::string> started;
  std::int64_t held = 0;
  std::uint64_t ended = 0;
  double medianMicros = 10000;  // distant servers unless a case says otherwise
  bool waiting = false;         // the transfers ahead wait for the bytes held to fall
};

// Every site's rules are held by the cycle unless listed in `unread`; a
// held site excludes the URLs in `excluded` and asks for the gap in
// `delays`. Rules read from a robots.txt body fetched ahead exclude the URLs
// that the body names, one a line, and ask for a gap of as many
// milliseconds as a line "delay N" says.
class FakeRobots : public RobotsView {
 public:
  bool Holds(const std::string& site) const override { return !unread.contains(site); }
  bool HeldAllow(const std::string& url) const override { return !excluded.contains(url); }
  SiteRules RulesOf(const std::string& body, const std::string&) const override {
    SiteRules rules;
    rules.allows = [body](const std::string& url) {
      return body.find(url + "\n") == std::string::npos;
    };
    const std::size_t at = body.find("delay ");
    if (at != std::string::npos)
      rules.crawlDelay = std::chrono::milliseconds(std::stoi(body.substr(at + 6)));
    return rules;
  }
  std::optional<std::chrono::milliseconds> CrawlDelayOf(const std::string& site) const override {
    if (!Holds(site)) return std::nullopt;
    const auto it = delays.find(site);
    return it == delays.end() ? std::chrono::milliseconds(0) : it->second;
  }
  std::set<std::string> unread;
  std::set<std::string> excluded;
  std::map<std::string, std::chrono::milliseconds> delays;
};

std::vector<std::string> Pages(const std::string& host, int count) {
  std::vector<std::string> urls;
  for (int n = 1; n <= count; ++n)
    urls.push_back("http://" + host + "/" + std::to_string(n) + ".htm");
  return urls;
}

struct Rig {
  explicit Rig(FetchScheduler::Limits limits) {
    scheduler.Begin(limits);
    scheduler.ShowInFlight = [this](std::size_t n) { shown = n; };
  }
  void Queue(const std::vector<std::string>& urls) { que.keys.insert(urls.begin(), urls.end()); }
  // The cycle's take: the head leaves the que view as its record is deleted.
  void Schedule(const std::string& cycleUrl = "", std::int32_t pagesSaved = 0) {
    scheduler.Schedule(cycleUrl, pagesSaved);
  }
  std::size_t StartedOf(const std::string& host) const {
    return static_cast<std::size_t>(
        std::count_if(pool.started.begin(), pool.started.end(),
                      [&](const std::string& u) { return SiteOf(u) == "http://" + host; }));
  }
  FakeQue que;
  FakePool pool;
  FakeRobots robots;
  testing::FakeClock clock;
  FetchScheduler scheduler{que, pool, robots, clock};
  std::size_t shown = 0;
};

// PARALLEL and PERHOST, with and without the cycle's own request in flight.
TEST(FetchSchedulerTest, NeverMoreInFlightThanParallelInAllOrPerHostOnASite) {
  struct Case {
    std::size_t parallel, perHost;
    bool cycleRequest;  // the cycle's own request to a.org is in flight
    std::size_t a, b, c;
  };
  const Case cases[] = {
      {8, 2, false, 2, 2, 1}, {4, 2, false, 2, 2, 0}, {4, 2, true, 1, 2, 0},
      {3, 1, false, 1, 1, 1}, {10, 5, true, 4, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel) + "/" + std::to_string(c.perHost));
    Rig rig({c.parallel, c.perHost, 0, 0});
    rig.Queue(Pages("a.org", 6));
    rig.Queue(Pages("b.org", 6));
    rig.Queue({"http://c.org/1.htm"});
    if (c.cycleRequest) rig.scheduler.CycleRequestComes("http://a.org");
    rig.Schedule("http://a.org/1.htm");
    EXPECT_EQ(rig.StartedOf("a.org"), c.a);
    EXPECT_EQ(rig.StartedOf("b.org"), c.b);
    EXPECT_EQ(rig.StartedOf("c.org"), c.c);
    EXPECT_LE(rig.shown, c.parallel);
    EXPECT_EQ(std::count(rig.pool.started.begin(), rig.pool.started.end(), "http://a.org/1.htm"), 0)
        << "the cycle's own URL is never fetched ahead";
    // A second walk without a change starts nothing more.
    const std::size_t before = rig.pool.started.size();
    rig.Schedule("http://a.org/1.htm");
    EXPECT_EQ(rig.pool.started.size(), before);
    // The cycle's own request waits while the places are taken.
    EXPECT_EQ(rig.scheduler.CycleRequestWaits("http://b.org"),
              rig.pool.RunningUrls().size() >= c.parallel || c.b >= c.perHost);
  }
}

// Transfers ahead that wait for the bytes held to fall hold their places
// until the cycle takes them: the cycle's own request does not wait on
// them, the one it needs last gives its place up.
TEST(FetchSchedulerTest, WaitingTransfersGiveThePlaceTheCycleNeedsUp) {
  Rig rig({3, 2, 0, 0});
  rig.Queue(Pages("b.org", 2));
  rig.Queue(Pages("c.org", 2));
  rig.Schedule("http://a.org/1.htm");
  ASSERT_EQ(rig.pool.RunningUrls().size(), 3u);
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://a.org"));
  EXPECT_EQ(rig.pool.Count(), 3u) << "nothing dropped while the transfers flow";
  rig.pool.waiting = true;
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://a.org"));
  EXPECT_FALSE(rig.pool.Has("http://c.org/1.htm")) << "the last in key order gave its place up";
  EXPECT_FALSE(rig.scheduler.CycleRequestWaits("http://a.org"));
  // A full site gives up one of its own.
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://b.org"));
  EXPECT_FALSE(rig.pool.Has("http://b.org/2.htm"));
  EXPECT_TRUE(rig.pool.Has("http://b.org/1.htm"));
}

// With cycleFirst the cycle's own request never waits for a place that a
// request ahead holds, flowing or not: the one needed last gives it up, one
// at a time, and robots.txt never does.
TEST(FetchSchedulerTest, WithCycleFirstThePlaceTheCycleNeedsIsGivenUpAtOnce) {
  Rig rig({3, 2, 0, 0, true});
  rig.Queue(Pages("b.org", 2));
  rig.Queue(Pages("c.org", 2));
  rig.Schedule("http://a.org/1.htm");
  ASSERT_EQ(rig.pool.RunningUrls().size(), 3u);
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://a.org"));
  EXPECT_FALSE(rig.pool.Has("http://c.org/1.htm")) << "the last in key order gave its place up";
  EXPECT_TRUE(rig.pool.Has("http://b.org/2.htm"));
  EXPECT_FALSE(rig.scheduler.CycleRequestWaits("http://a.org"));
  // A full site gives up one of its own.
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://b.org"));
  EXPECT_FALSE(rig.pool.Has("http://b.org/2.htm"));
  EXPECT_TRUE(rig.pool.Has("http://b.org/1.htm"));
  // While the one given up is being taken down, nothing more is given up.
  Rig slow({3, 2, 0, 0, true});
  slow.pool.slowDrops = true;
  slow.Queue(Pages("b.org", 2));
  slow.Queue(Pages("c.org", 2));
  slow.Schedule("http://a.org/1.htm");
  ASSERT_EQ(slow.pool.RunningUrls().size(), 3u);
  EXPECT_TRUE(slow.scheduler.CycleRequestWaits("http://a.org"));
  EXPECT_EQ(slow.pool.Count(), 2u);
  EXPECT_TRUE(slow.scheduler.CycleRequestWaits("http://a.org"));
  EXPECT_EQ(slow.pool.Count(), 2u) << "one at a time";
  slow.pool.TakeDown();
  EXPECT_FALSE(slow.scheduler.CycleRequestWaits("http://a.org"));
}

TEST(FetchSchedulerTest, TheGapBetweenTwoRequestsToASiteIsKeptOnTheClock) {
  Rig rig({8, 4, 100, 0});
  rig.Queue(Pages("a.org", 5));
  rig.Schedule();
  ASSERT_EQ(rig.pool.started, std::vector<std::string>{"http://a.org/1.htm"});
  rig.pool.Finish("http://a.org/1.htm");
  rig.clock.Advance(100ms);  // the gap is 100 ms and a margin
  rig.Schedule();
  EXPECT_EQ(rig.pool.started.size(), 1u);
  rig.clock.Advance(FetchScheduler::kGapMargin);
  rig.Schedule();
  EXPECT_EQ(rig.pool.started.size(), 2u);
  // The cycle's own request waits for the gap too, and starts it anew.
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://a.org"));
  rig.clock.Advance(105ms);
  EXPECT_FALSE(rig.scheduler.CycleRequestWaits("http://a.org"));
  rig.scheduler.CycleRequestStarts("http://a.org");
  EXPECT_TRUE(rig.scheduler.CycleRequestWaits("http://a.org"));
}

// A site's Crawl-delay is its gap when it is larger than HOSTGAP, from the
// rules the cycle holds or from its robots.txt fetched ahead; with one
// request in flight the request ahead keeps it too.
TEST(FetchSchedulerTest, ACrawlDelayLargerThanTheHostGapIsTheSitesGap) {
  struct Case {
    std::int32_t hostGapMs;
    int delayMs;  // of a.org; 0: none
    std::chrono::milliseconds gap;
  };
  const auto margin = FetchScheduler::kGapMargin;
  for (const Case& c :
       {Case{0, 0, 0ms}, Case{100, 0, 100ms + margin}, Case{100, 300, 300ms + margin},
        Case{500, 300, 500ms + margin}, Case{0, 300, 300ms + margin}}) {
    Rig rig({8, 4, c.hostGapMs, 0});
    if (c.delayMs > 0) rig.robots.delays["http://a.org"] = std::chrono::milliseconds(c.delayMs);
    EXPECT_EQ(rig.scheduler.GapOf("http://a.org"), c.gap) << c.hostGapMs << " " << c.delayMs;
    EXPECT_EQ(rig.scheduler.GapOf("http://b.org"),
              c.hostGapMs > 0 ? std::chrono::milliseconds(c.hostGapMs) + margin : 0ms);
  }

  // Learned from a robots.txt fetched ahead: the walk keeps the gap on the clock.
  Rig rig({8, 4, 0, 0});
  rig.robots.unread = {"http://b.org"};
  rig.Queue(Pages("b.org", 3));
  rig.Schedule("http://a.org/9.htm");
  rig.pool.Finish("http://b.org/robots.txt", 200, "delay 1000\n");
  rig.Schedule("http://a.org/9.htm");
  EXPECT_EQ(rig.pool.started.size(), 1u) << "the robots.txt request started the gap";
  rig.clock.Advance(1000ms + margin);
  rig.Schedule("http://a.org/9.htm");
  EXPECT_EQ(rig.pool.started.back(), "http://b.org/1.htm");
  rig.clock.Advance(500ms);
  rig.Schedule("http://a.org/9.htm");
  EXPECT_EQ(rig.pool.started.size(), 2u);

  // One request in flight: the request ahead waits for the gap as well.
  Rig one({1, 2, 200, 0});
  one.Queue(Pages("a.org", 2));
  EXPECT_EQ(one.scheduler.NextAhead(0), "http://a.org/1.htm");
  EXPECT_EQ(one.scheduler.NextAhead(0), std::nullopt) << "within the gap of the request before";
  EXPECT_TRUE(one.scheduler.CycleRequestWaits("http://a.org"));
  one.clock.Advance(205ms);
  EXPECT_FALSE(one.scheduler.CycleRequestWaits("http://a.org"));
  EXPECT_EQ(one.scheduler.NextAhead(0), "http://a.org/1.htm");
}

TEST(FetchSchedulerTest, RobotsTxtOfASiteGoesBeforeItsPagesAndItsRulesAreKept) {
  Rig rig({8, 2, 0, 0});
  rig.robots.unread = {"http://b.org"};
  rig.Queue(Pages("b.org", 4));
  rig.Schedule("http://a.org/9.htm");
  ASSERT_EQ(rig.pool.started, std::vector<std::string>{"http://b.org/robots.txt"});
  rig.Schedule("http://a.org/9.htm");
  EXPECT_EQ(rig.pool.started.size(), 1u) << "no page while its robots.txt is on its way";
  rig.pool.Finish("http://b.org/robots.txt", 200, "http://b.org/1.htm\n");
  rig.Schedule("http://a.org/9.htm");
  EXPECT_EQ(rig.pool.started,
            (std::vector<std::string>{"http://b.org/robots.txt", "http://b.org/2.htm",
                                      "http://b.org/3.htm"}));

  // A robots.txt that does not arrive whole below 300 leaves the site to the
  // cycle; so does the cycle's own site.
  for (int status : {404, 500}) {
    Rig failed({8, 2, 0, 0});
    failed.robots.unread = {"http://b.org", "http://a.org"};
    failed.Queue(Pages("a.org", 2));
    failed.Queue(Pages("b.org", 2));
    failed.Schedule("http://a.org/1.htm");
    failed.pool.Finish("http://b.org/robots.txt", status, "");
    failed.Schedule("http://a.org/1.htm");
    EXPECT_EQ(failed.pool.started, std::vector<std::string>{"http://b.org/robots.txt"}) << status;
  }
  // Held rules exclude what they exclude.
  Rig held({8, 4, 0, 0});
  held.robots.excluded = {"http://a.org/2.htm"};
  held.Queue(Pages("a.org", 3));
  held.Schedule();
  EXPECT_EQ(held.pool.started,
            (std::vector<std::string>{"http://a.org/1.htm", "http://a.org/3.htm"}));
}

TEST(FetchSchedulerTest, ALinkAppendedBeforeTheFrontierIsFoundByTheNextWalk) {
  Rig rig({3, 2, 0, 0});
  rig.Queue({"http://a.org/5.htm", "http://a.org/6.htm", "http://a.org/7.htm"});
  rig.Schedule("http://a.org/5.htm");
  ASSERT_EQ(rig.pool.started,
            (std::vector<std::string>{"http://a.org/6.htm", "http://a.org/7.htm"}));
  rig.pool.Finish("http://a.org/6.htm");
  rig.pool.Finish("http://a.org/7.htm");
  // The page's link sorts before the site's resume point.
  rig.que.keys.insert("http://a.org/0.htm");
  rig.scheduler.Appends().push_back("http://a.org/0.htm");
  rig.Schedule("http://a.org/5.htm");
  EXPECT_EQ(rig.pool.started.back(), "http://a.org/0.htm");

  // Entries another program added are found too (the count shows them).
  rig.pool.Finish("http://a.org/0.htm");
  rig.que.keys.insert("http://a.org/00.htm");
  rig.Schedule("http://a.org/5.htm");
  EXPECT_EQ(rig.pool.started.back(), "http://a.org/00.htm");
}

TEST(FetchSchedulerTest, NearServersHoldLittleAheadAndTheCycleSiteComesFirst) {
  struct Case {
    const char* name;
    double medianMicros;
    std::int64_t held;
    std::size_t pooledOfA;  // responses of a.org already pooled past its frontier
    std::size_t a, b;       // then started
  };
  const Case cases[] = {
      {"distant, much held", 10000, 32 << 20, 0, 2, 2},
      {"distant, held limit", 10000, FetchScheduler::kHeldLimit, 0, 0, 0},
      {"near, little held", 1000, 0, 0, 2, 2},
      {"near, the next sites full", 1000, FetchScheduler::kNearHeldLimit, 0, 2, 0},
      {"near, all full", 1000, FetchScheduler::kNearGapsHeldLimit, 0, 2, 0},
      {"own site 2 x PARALLEL ahead", 10000, 0, 8, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({4, 2, 0, 0});
    rig.pool.medianMicros = c.medianMicros;
    rig.pool.held = c.held;
    for (std::size_t n = 0; n < c.pooledOfA; ++n) {
      rig.pool.requests["http://a.org/x" + std::to_string(n)] = FakePool::Request{false, 200, ""};
    }
    rig.Queue(Pages("a.org", 4));
    rig.Queue(Pages("b.org", 4));
    rig.Schedule("http://a.org/0.htm");
    EXPECT_EQ(rig.StartedOf("a.org"), c.a);
    EXPECT_EQ(rig.StartedOf("b.org"), c.b);
  }
}

// With headUnbounded (a robot of a shared que) the cycle's own site is
// fetched on past 2 x PARALLEL pooled responses, up to the bytes held: the
// places would otherwise stay idle while the cycle works through the pool.
TEST(FetchSchedulerTest, UnboundedTheCycleSiteGoesOnPastItsPooledResponses) {
  struct Case {
    const char* name;
    bool headUnbounded;
    std::int64_t held;
    std::size_t a;  // then started
  };
  const Case cases[] = {
      {"bounded", false, 0, 0},
      {"unbounded", true, 0, 2},
      {"unbounded, held limit", true, FetchScheduler::kHeldLimit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchScheduler::Limits limits{4, 2, 0, 0};
    limits.headUnbounded = c.headUnbounded;
    Rig rig(limits);
    rig.pool.held = c.held;
    for (std::size_t n = 0; n < 8; ++n) {
      rig.pool.requests["http://a.org/0" + std::to_string(n)] = FakePool::Request{false, 200, ""};
    }
    rig.Queue(Pages("a.org", 6));
    rig.Schedule("http://a.org/00");
    EXPECT_EQ(rig.StartedOf("a.org"), c.a);
    EXPECT_LE(rig.shown, 4U);
  }
}

TEST(FetchSchedulerTest, ThePageLimitBoundsWhatGoesAheadAndATakeDropsWhatItPassed) {
  struct Case {
    std::int32_t maxPages, saved;
    std::size_t started;
  };
  for (const Case& c :
       {Case{0, 0, 4}, Case{10, 0, 4}, Case{4, 1, 2}, Case{3, 1, 1}, Case{3, 2, 0}}) {
    Rig rig({8, 8, 0, c.maxPages});
    rig.Queue(Pages("a.org", 5));
    rig.Schedule("http://a.org/1.htm", c.saved);
    EXPECT_EQ(rig.pool.started.size(), c.started) << c.maxPages << " " << c.saved;
  }

  Rig rig({8, 8, 0, 0});
  rig.robots.unread = {"http://b.org"};
  rig.Queue(Pages("a.org", 4));
  rig.Queue(Pages("b.org", 1));
  rig.Schedule("http://a.org/1.htm");
  ASSERT_TRUE(rig.pool.Has("http://a.org/2.htm"));
  ASSERT_TRUE(rig.pool.Has("http://b.org/robots.txt"));
  // The cycle takes b.org/1.htm: everything before it is of no use, but a
  // site's robots.txt, which the cycle's robots check takes over.
  rig.scheduler.Took("http://b.org/1.htm");
  EXPECT_EQ(rig.pool.Count(), 1u);
  EXPECT_TRUE(rig.pool.Has("http://b.org/robots.txt"));
}

}  // namespace
}  // namespace quarvel
