#pragma once

// The fetch scheduler: with many requests in flight ([CONNECTION] PARALLEL
// above 1) it decides which que entries are requested ahead of the page
// cycle, and which pooled responses no later take can use. The page cycle
// stays one page at a time in que order; only how many of the next entries
// are already on their way when the cycle takes them changes.
//
// It sees the rest of the crawl through the views of SchedulerViews.h (the
// que, the pool, the robots rules) and time through the Clock port; it
// holds no table, no connection and no window. Everything runs on the page
// cycle's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crawl/SchedulerViews.h"
#include "ports/Clock.h"

namespace quarvel {

class FetchScheduler {
 public:
  // What the settings allow: requests in flight in all (the cycle's own
  // included) and per site, the gap between two requests to one site
  // (CrawlSettings::HostGapMs, 0 for none), the page limit (0 for none).
  struct Limits {
    std::size_t parallel = 1;
    std::size_t perHost = 1;
    std::int32_t hostGapMs = 0;
    std::int32_t maxPages = 0;
    // The cycle's own request never waits for a place held by a request
    // ahead: the one needed last gives it up (CrawlSettings::CycleFirst).
    bool cycleFirst = false;
    // The cycle's own site is fetched ahead past its furthest entry without
    // the 2 x PARALLEL bound (only the bytes held bound it): a robot of a
    // shared que holds only the sites it can keep busy, so a place the
    // bound leaves free stays idle while the cycle works through the pool.
    bool headUnbounded = false;
  };

  // No more is started once the responses held pass this many bytes.
  static constexpr std::int64_t kHeldLimit = std::int64_t{64} * 1024 * 1024;
  // What the next sites may hold while the servers are near: while the
  // median time to a whole response is below kNearResponseMicros.
  static constexpr std::int64_t kNearHeldLimit = std::int64_t{1024} * 1024;
  static constexpr double kNearResponseMicros = 3000;
  // What all may hold at near servers before the gaps of the cycle's own
  // site wait too.
  static constexpr std::int64_t kNearGapsHeldLimit = std::int64_t{2} * 1024 * 1024;
  // Records a walk reads at most, and records per read.
  static constexpr std::int64_t kWalkRecords = 512;
  static constexpr std::int64_t kWalkBlock = 32;
  // The wait loop schedules at most once per this much monotonic time.
  static constexpr std::chrono::microseconds kScheduleInterval{500};
  // A gap between two requests to one site is kept with this margin, so that
  // the server sees it whole despite the jitter of connection set-up (the
  // start is taken when the request is handed to the network, the server's
  // when the request line has arrived).
  static constexpr std::chrono::milliseconds kGapMargin{5};

  FetchScheduler(QueView& que, PoolView& pool, RobotsView& robots, const Clock& clock);
  FetchScheduler(const FetchScheduler&) = delete;
  FetchScheduler& operator=(const FetchScheduler&) = delete;

  // A session begins (or ends): everything known of the sites is forgotten.
  void Begin(const Limits& limits);
  void End();

  // Shown the number of requests in flight whenever a walk counted them.
  std::function<void(std::size_t)> ShowInFlight;

  // --- what the page cycle tells --------------------------------------------
  // The cycle took url, the que's head: the pooled responses of entries that
  // sort before it are dropped (the que is taken in key order), robots.txt
  // responses apart.
  void Took(const std::string& url);
  // The session leaves `site` alone: none of its entries is fetched ahead.
  void LeaveAlone(const std::string& site) { leftAlone_.insert(site); }
  // The record of a taken URL was deleted.
  void TakenRemoved() { ++removedSinceWalk_; }
  // The entries the session appends to the que (links and requeued URLs)
  // are pushed here, so that the walk looks at them again.
  std::vector<std::string>& Appends() { return appends_; }

  // Keeps up to `parallel` requests in flight for entries of the que, chosen
  // site by site (see the .cpp). `cycleUrl` is the URL the cycle has in hand
  // (its site comes first; it is never requested ahead), `pagesSaved` the
  // pages saved so far (with the cycle's own, counted against the page
  // limit).
  void Schedule(const std::string& cycleUrl, std::int32_t pagesSaved);
  // With one request in flight: the que's head, to be fetched ahead of the
  // next cycle once the page's links are in; nullopt when it may not go.
  // `pagesAfterThis` is the page count once this cycle's page is saved.
  std::optional<std::string> NextAhead(std::int32_t pagesAfterThis);
  // The gap to keep between two requests to `site`, its margin included: the
  // larger of HOSTGAP and the site's Crawl-delay; 0 when there is none.
  std::chrono::milliseconds GapOf(const std::string& site);
  // True while the gap of `site` since its last request has not passed.
  bool InGap(const std::string& site);
  // True when the client's wait loop may schedule again.
  bool Due() const { return clock_.Monotonic() - lastSchedule_ >= kScheduleInterval; }

  // --- the cycle's own request ----------------------------------------------
  // Before each transfer the cycle sends itself: CycleRequestComes names its
  // site (a walk meanwhile counts it in flight); the cycle waits while
  // CycleRequestWaits (a place in all and on its site, the end of its gap),
  // at most WaitTurns turns; CycleRequestStarts notes its start for the gap.
  void CycleRequestComes(const std::string& site) { cycleSite_ = site; }
  bool CycleRequestWaits(const std::string& site);
  void CycleRequestStarts(const std::string& site);
  void CycleRequestEnded() { cycleSite_.clear(); }
  // A bound of the cycle's wait in turns of 1 ms (so that a clock that does
  // not move cannot hold the cycle): the gap and twice the total time limit.
  static std::int64_t WaitTurns(std::chrono::milliseconds gap, std::int32_t maxRequestSeconds) {
    return static_cast<std::int64_t>(gap.count()) + std::int64_t{2000} * maxRequestSeconds;
  }

 private:
  // What the scheduler knows of one site.
  struct Site {
    std::chrono::steady_clock::time_point lastStart{};
    bool started = false;
    // robots.txt as fetched ahead: not asked for, on its way, rules known,
    // unusable (the cycle's own robots check decides).
    enum class Robots { Unasked, Coming, Known, Unusable } robots = Robots::Unasked;
    AllowRule rules;
    // The site's Crawl-delay, once known (from its robots.txt fetched ahead
    // or the rules the cycle holds).
    std::optional<std::chrono::milliseconds> crawlDelay;
    // The walk skips the site's entries up to `resume`, which it looked at
    // before; an entry this session appends below it moves it back.
    // `furthest` is the last of the site's entries fetched ahead. Both are
    // cleared when another program added entries.
    std::string resume;
    std::string furthest;
  };
  // Where a walk may still add requests.
  struct Room {
    bool headFull = false;      // the cycle's own site, past its furthest entry
    bool headGapsFull = false;  // the cycle's own site, before it
    bool othersFull = false;    // the other sites
  };
  // One walk's state (see Schedule).
  struct Walk;
  enum class Look { Next, SkipSite, Stop };

  // Whether any site may have a gap: time itself is then a change.
  bool AnyGap() const { return limits_.hostGapMs > 0 || anyCrawlDelay_; }
  bool ChangedSinceWalk();
  bool CatchUpWithQue();
  void NoteAppendedEntry(const std::string& url);
  Room RoomFor(const std::string& headSite) const;
  bool SiteFree(Walk& walk, const std::string& site);

  void NoteStart(Walk& walk, const std::string& site);
  // Whether url may go as far as robots.txt goes (see the .cpp).
  bool MayFetch(const std::string& url, const std::string& site, const std::string& cycleSite,
                bool& started, bool& siteWaits);
  Look LookAt(Walk& walk, const std::string& url, const std::string& site, bool inBlock);
  // Walks one block of the que; the key to go on after, nullopt at the end.
  std::optional<std::string> WalkBlock(Walk& walk, const std::vector<std::string>& block,
                                       const std::optional<std::string>& last, bool& stop);

  QueView& que_;
  PoolView& pool_;
  RobotsView& robots_;
  const Clock& clock_;
  Limits limits_;
  std::unordered_map<std::string, Site> sites_;
  std::unordered_set<std::string> leftAlone_;
  bool anyCrawlDelay_ = false;
  std::string cycleSite_;
  // The que's record count at the last walk (-1 before the first), the
  // takes since and the taken records deleted since.
  std::int64_t walkQueCount_ = -1;
  std::int64_t takesSinceWalk_ = 0;
  std::int64_t removedSinceWalk_ = 0;
  std::vector<std::string> appends_;
  // What the last walk saw of the requests in flight.
  struct Seen {
    std::uint64_t ended = 0;
    bool cycleRequest = false;
  };
  std::optional<Seen> walkSeen_;
  std::chrono::steady_clock::time_point lastSchedule_{};
};

}  // namespace quarvel
