#include "crawl/FetchScheduler.h"

#include <algorithm>
#include <string>
#include <utility>

#include "analysis/Site.h"

namespace quarvel {

// How the requests ahead are chosen. The que is in key order, which is site
// by site, so its head alone would keep one site busy: the entries are chosen
// by site instead. Walking the que from its head, each site below its PERHOST
// limit whose gap has passed gets its next entries not yet fetched ahead,
// until PARALLEL requests (the cycle's own included) are in flight. A site
// that has its share is skipped with one seek past its entries (they are
// contiguous in key order). The walk reads the que itself, so it is always in
// step with it: links just appended, entries another program added or took.
// It is bounded per call (kWalkRecords), so a long que costs no more than a
// short one, and it runs only after a change (a request ended, a take, an
// append, the cycle's own request began or ended) unless a gap between
// requests makes time itself a change.
//
// A page is fetched ahead only when robots.txt allows it: by the rules the
// cycle holds, or by its site's robots.txt, itself fetched ahead first as a
// pooled request of exactly the URL the cycle's robots check asks for later,
// so that the cycle takes that response over and reads the very same rules.
// A robots.txt that does not arrive whole with a status below 300 leaves the
// site to the cycle's own robots check: nothing of it is fetched ahead before
// the cycle reaches it.
//
// Bounds: no more is started once the responses held pass kHeldLimit bytes,
// nor more entries than the page limit leaves; far ahead only where it pays
// (RoomFor). A response whose entry left the que is dropped at the next take
// (Took), and everything pooled at the session end (by the session).
struct FetchScheduler::Walk {
  std::unordered_map<std::string, std::size_t> running;  // in flight per site
  std::size_t total = 0;                                 // in flight in all
  std::size_t pagesAhead = 0;                            // pooled
  std::size_t pageRoom = static_cast<std::size_t>(-1);   // what the page limit leaves
  std::string cycleUrl;
  std::string headSite;  // the site of cycleUrl
  Room room;
};

namespace {

bool IsRobotsUrl(const std::string& url, const std::string& site) {
  return url.size() == site.size() + 11 && url.compare(0, site.size(), site) == 0 &&
         url.compare(site.size(), 11, "/robots.txt") == 0;
}

}  // namespace

FetchScheduler::FetchScheduler(QueView& que, PoolView& pool, RobotsView& robots, const Clock& clock)
    : que_(que), pool_(pool), robots_(robots), clock_(clock) {}

void FetchScheduler::Begin(const Limits& limits) {
  limits_ = limits;
  sites_.clear();
  leftAlone_.clear();
  anyCrawlDelay_ = false;
  cycleSite_.clear();
  walkQueCount_ = -1;
  takesSinceWalk_ = 0;
  removedSinceWalk_ = 0;
  appends_.clear();
  walkSeen_.reset();
}

void FetchScheduler::End() {
  sites_.clear();
}

std::chrono::milliseconds FetchScheduler::GapOf(const std::string& site) {
  std::chrono::milliseconds gap(std::max(limits_.hostGapMs, 0));
  Site& s = sites_[site];
  if (!s.crawlDelay) s.crawlDelay = robots_.CrawlDelayOf(site);
  if (s.crawlDelay && *s.crawlDelay > std::chrono::milliseconds(0)) {
    anyCrawlDelay_ = true;
    gap = std::max(gap, *s.crawlDelay);
  }
  return gap.count() > 0 ? gap + kGapMargin : gap;
}

bool FetchScheduler::InGap(const std::string& site) {
  const auto gap = GapOf(site);
  if (gap.count() == 0) return false;
  const Site& s = sites_[site];
  return s.started && clock_.Monotonic() - s.lastStart < gap;
}

void FetchScheduler::Took(const std::string& url) {
  ++takesSinceWalk_;
  pool_.DropBefore(url,
                   [](const std::string& pooled) { return IsRobotsUrl(pooled, SiteOf(pooled)); });
  // The sites' resume points need nothing: the entries before the take are
  // gone, and those appended behind a resume point moved it back.
}

void FetchScheduler::Schedule(const std::string& cycleUrl, std::int32_t pagesSaved) {
  lastSchedule_ = clock_.Monotonic();
  if (!AnyGap() && !ChangedSinceWalk()) return;

  // What is in flight now, per site: the pooled requests that still
  // transfer and the cycle's own request.
  Walk walk;
  walk.pagesAhead = pool_.Count();
  for (const std::string& url : pool_.RunningUrls()) {
    ++walk.running[SiteOf(url)];
    ++walk.total;
  }
  if (!cycleSite_.empty()) {
    ++walk.running[cycleSite_];
    ++walk.total;
  }
  if (ShowInFlight) ShowInFlight(walk.total);
  if (walk.total >= limits_.parallel || pool_.HeldBytes() >= kHeldLimit) return;
  // The page limit: no more entries ahead than pages may still be saved
  // after the one the cycle has in hand.
  if (limits_.maxPages != 0) {
    const std::int64_t room = std::int64_t{limits_.maxPages} - pagesSaved - 1;
    if (room <= 0) return;
    walk.pageRoom = static_cast<std::size_t>(room);
  }
  walk.cycleUrl = cycleUrl;
  walk.headSite = cycleUrl.empty() ? std::string() : SiteOf(cycleUrl);
  walk.room = RoomFor(walk.headSite);
  if (!CatchUpWithQue()) return;

  std::optional<std::string> after;
  std::int64_t read = 0;
  std::vector<std::string> block;
  while (walk.total < limits_.parallel && read < kWalkRecords) {
    std::optional<std::string> last;
    if (!que_.Read(after, kWalkBlock, block, last)) return;  // the take reports it
    // A read of a shared que may pass over many records it does not show
    // (see SharedQueView): each read counts as a whole block at least.
    read += std::max(static_cast<std::int64_t>(block.size()), kWalkBlock);
    bool stop = false;
    std::optional<std::string> next = WalkBlock(walk, block, last, stop);
    if (stop) return;
    if (!next) break;  // the end of the que
    after = std::move(next);
  }
  if (ShowInFlight) ShowInFlight(walk.total);
}

// One request ahead. On a fast server the cycle spends much of its time
// between two requests; link extraction is the only step that changes the
// que, so once the page's links are in, the que's head is (nearly always) the
// next URL taken. Its request is started on the client's fetch thread, which
// only transfers (and makes the page text of a whole response): the events,
// the pump, the time-out and every window effect stay on the cycle's thread.
// When the next cycle takes that URL, its Get uses the response, completing
// it under the cycle's own "Connecting..."/"Receiving..." texts and time-out
// ticks, which count only while the cycle waits; a response whose URL is not
// taken next is dropped, never saved under another URL.
//
// Nothing is fetched ahead past the page limit, for a site whose robots.txt
// has not been read in this run (the next cycle would read it first: the
// head's site must be the one whose rules are held), or for a URL those
// rules exclude. Stop.txt is known only at the cycle's end, and a Stop
// pressed while the page is saved only after the request began: then the one
// request fetched ahead may have reached the server; it is aborted at the
// cycle's end and never saved.
std::optional<std::string> FetchScheduler::NextAhead(std::int32_t pagesAfterThis) {
  if (limits_.maxPages != 0 && pagesAfterThis >= limits_.maxPages) return std::nullopt;
  std::vector<std::string> head;
  std::optional<std::string> last;
  // An unreadable que: the take reports it.
  if (!que_.Read(std::nullopt, 1, head, last) || head.empty() || head.front().empty()) {
    return std::nullopt;
  }
  if (!robots_.HeldAllow(head.front())) return std::nullopt;
  // A site with a gap: the cycle's own request waits for it instead.
  const std::string site = SiteOf(head.front());
  if (InGap(site)) return std::nullopt;
  CycleRequestStarts(site);
  return head.front();
}

std::optional<std::string> FetchScheduler::WalkBlock(Walk& walk,
                                                     const std::vector<std::string>& block,
                                                     const std::optional<std::string>& last,
                                                     bool& stop) {
  for (const std::string& url : block) {
    if (walk.total >= limits_.parallel) break;
    if (url.empty() || url == walk.cycleUrl) continue;
    const std::string site = SiteOf(url);
    const std::string prefix = site + "/";
    const bool inBlock = url.compare(0, prefix.size(), prefix) == 0;
    // The site's entries up to its resume point were looked at before: the
    // walk goes on after it (see Site::resume).
    const auto known = sites_.find(site);
    if (inBlock && known != sites_.end() && !known->second.resume.empty() &&
        url <= known->second.resume) {
      return known->second.resume;
    }
    const Look seen = LookAt(walk, url, site, inBlock);
    if (seen == Look::Stop) {
      stop = true;
      return std::nullopt;
    }
    // The site has its share, or must wait: seek past its entries.
    if (seen == Look::SkipSite && inBlock) return prefix + std::string(4, '\xff');
  }
  return last;
}

FetchScheduler::Look FetchScheduler::LookAt(Walk& walk, const std::string& url,
                                            const std::string& site, bool inBlock) {
  Site* known = inBlock ? &sites_[site] : nullptr;
  // Looked at: the walk resumes the site after it next time.
  auto next = [&] {
    if (known) known->resume = url;
    return Look::Next;
  };
  if (leftAlone_.contains(site)) return Look::SkipSite;
  const bool beyond = !known || url > known->furthest;
  const Room& room = walk.room;
  if (site == walk.headSite ? (beyond ? room.headFull : room.headGapsFull) : room.othersFull) {
    return Look::SkipSite;
  }
  if (pool_.Has(url)) return next();
  if (!SiteFree(walk, site)) return Look::SkipSite;
  bool robotsStarted = false;
  bool siteWaits = false;
  const bool allowed = MayFetch(url, site, walk.headSite, robotsStarted, siteWaits);
  if (robotsStarted) NoteStart(walk, site);
  // Its robots.txt is not known yet: none of the site's entries goes in this
  // walk, so that none is passed over for a later one.
  if (siteWaits) return Look::SkipSite;
  if (!allowed) return next();
  // The site's robots.txt, just read, may ask for a gap of its own.
  if (InGap(site)) return Look::SkipSite;
  if (walk.pagesAhead >= walk.pageRoom) return Look::Stop;
  if (!pool_.Add(url)) return next();
  ++walk.pagesAhead;
  NoteStart(walk, site);
  if (known && beyond) known->furthest = url;
  return next();
}

bool FetchScheduler::SiteFree(Walk& walk, const std::string& site) {
  return walk.running[site] < limits_.perHost && !InGap(site);
}

void FetchScheduler::NoteStart(Walk& walk, const std::string& site) {
  Site& s = sites_[site];
  s.lastStart = clock_.Monotonic();
  s.started = true;
  ++walk.running[site];
  ++walk.total;
}

// True when url may be fetched ahead as far as robots.txt goes: the rules the
// cycle holds allow it, or its site's robots.txt, itself fetched ahead whole,
// allows it. Starts that robots.txt request when it is due (`started`);
// `siteWaits` is set when the answer is no because the site's rules are not
// known yet (no entry of the site may go then). The cycle's own site waits
// for the cycle's robots check.
bool FetchScheduler::MayFetch(const std::string& url, const std::string& site,
                              const std::string& cycleSite, bool& started, bool& siteWaits) {
  started = false;
  siteWaits = false;
  if (robots_.Holds(site)) return robots_.HeldAllow(url);
  siteWaits = true;
  if (site == cycleSite) return false;
  Site& s = sites_[site];
  const std::string robotsUrl = site + "/robots.txt";
  if (s.robots == Site::Robots::Unasked) {
    if (pool_.Add(robotsUrl)) {
      s.robots = Site::Robots::Coming;
      started = true;
    } else {
      s.robots = Site::Robots::Unusable;
    }
    return false;
  }
  if (s.robots == Site::Robots::Coming) {
    if (pool_.IsRunning(robotsUrl)) return false;
    int status = 0;
    std::string body;
    if (pool_.Peek(robotsUrl, status, body) && status < 300) {
      SiteRules rules = robots_.RulesOf(body, site);
      s.rules = std::move(rules.allows);
      s.crawlDelay = rules.crawlDelay;
      s.robots = Site::Robots::Known;
    } else {
      s.robots = Site::Robots::Unusable;
    }
  }
  if (s.robots != Site::Robots::Known) return false;
  siteWaits = false;
  return s.rules(url);
}

FetchScheduler::Room FetchScheduler::RoomFor(const std::string& headSite) const {
  // Far ahead only where it pays. The cycle's own site gets no more than
  // 2 x PARALLEL pooled past its furthest entry fetched ahead: more than
  // PARALLEL responses waiting whole means the cycle is behind. The gaps
  // before that entry are among the next taken and go first; at near
  // servers they too stop once kNearGapsHeldLimit is held (a site reached
  // with its furthest entry far ahead would otherwise be fetched whole at
  // once). The places left over go to the next sites, so that their pages
  // are in when the cycle reaches them: up to kHeldLimit while the servers
  // are distant, only kNearHeldLimit while they answer within a few
  // milliseconds (then the cycle, not the network, sets the pace: holding
  // more would cost memory and gain little). With headUnbounded the cycle's
  // own site has no bound of its own beyond these.
  const bool near = pool_.MedianResponseMicros() < kNearResponseMicros;
  Room room;
  if (!headSite.empty() && !limits_.headUnbounded)
    room.headFull = pool_.CountOf(headSite + "/") >= 2 * limits_.parallel;
  const std::int64_t held = near ? pool_.HeldBytes() : 0;
  room.headGapsFull = near && held >= kNearGapsHeldLimit;
  room.othersFull = near && held >= kNearHeldLimit;
  return room;
}

bool FetchScheduler::ChangedSinceWalk() {
  // A walk can start something only after a change since the last one: a
  // request ended, a take, an entry appended, the cycle's own request began
  // or ended (or, with a gap between requests, time passed: the caller
  // looks at that). The wait loop calls the walk often: without a change it
  // costs nothing.
  const Seen seen{pool_.EndedCount(), !cycleSite_.empty()};
  const bool same = takesSinceWalk_ == 0 && appends_.empty() && walkSeen_ &&
                    walkSeen_->ended == seen.ended && walkSeen_->cycleRequest == seen.cycleRequest;
  walkSeen_ = seen;
  return !same;
}

bool FetchScheduler::CatchUpWithQue() {
  // Entries added to the que since the last walk may sort anywhere, also
  // before the point where the walk resumes a site. Those this session
  // appended are known: each moves its site's point back before it. When
  // the count shows more (another program added entries), the walk looks at
  // every site from its head again. (The count falls by one when a taken
  // URL's record is deleted, which is later than the take.)
  const std::optional<std::int64_t> count = que_.Count();
  if (!count) return false;  // the take reports what is wrong with the que
  const std::int64_t expected =
      walkQueCount_ - removedSinceWalk_ + static_cast<std::int64_t>(appends_.size());
  if (walkQueCount_ < 0 || *count > expected) {
    for (auto& [name, site] : sites_) {
      site.furthest.clear();
      site.resume.clear();
    }
  } else {
    for (const std::string& url : appends_) NoteAppendedEntry(url);
  }
  appends_.clear();
  walkQueCount_ = *count;
  takesSinceWalk_ = 0;
  removedSinceWalk_ = 0;
  return true;
}

void FetchScheduler::NoteAppendedEntry(const std::string& url) {
  const auto it = sites_.find(SiteOf(url));
  if (url.empty() || it == sites_.end() || it->second.resume.empty() || url > it->second.resume) {
    return;
  }
  // The walk goes on after the resume point: a key just below url makes it
  // look at url (and again at the few entries between, if any).
  std::string below = url;
  below.back() = static_cast<char>(static_cast<unsigned char>(below.back()) - 1);
  if (below < it->second.resume) it->second.resume = std::move(below);
}

bool FetchScheduler::CycleRequestWaits(const std::string& site) {
  // The cycle's own request takes a place like any other: in all and on its
  // site.
  const std::vector<std::string> others = pool_.RunningUrls();
  const auto ofSite = [&site](const std::string& other) { return SiteOf(other) == site; };
  const bool allFull = others.size() >= limits_.parallel;
  const bool siteFull = static_cast<std::size_t>(
                            std::count_if(others.begin(), others.end(), ofSite)) >= limits_.perHost;
  if (!allFull && !siteFull) return InGap(site);
  // While the transfers ahead wait for the bytes held to fall, the places
  // they hold would free only when the cycle takes them: the one the cycle
  // needs last (of its site when the site is full) gives its place up. With
  // cycleFirst it always does: the page in hand is needed first, and
  // waiting for a place costs a whole response time of a distant server.
  // One at a time: while a request given up is still being taken down (it
  // runs, and is no longer pooled), the cycle waits for its place.
  const auto givenUp = [this](const std::string& url) {
    return !IsRobotsUrl(url, SiteOf(url)) && !pool_.Has(url);
  };
  const bool giving = limits_.cycleFirst && !std::any_of(others.begin(), others.end(), givenUp);
  if (pool_.TransfersWait() || giving) {
    std::optional<std::string> last;
    for (const std::string& url : others) {
      if (IsRobotsUrl(url, SiteOf(url)) || !pool_.Has(url) || (siteFull && !ofSite(url))) continue;
      if (!last || url > *last) last = url;
    }
    if (last) pool_.Drop(*last);
  }
  return true;
}

void FetchScheduler::CycleRequestStarts(const std::string& site) {
  Site& s = sites_[site];
  s.lastStart = clock_.Monotonic();
  s.started = true;
}

}  // namespace quarvel
