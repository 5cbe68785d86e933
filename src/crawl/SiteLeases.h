#pragma once

// Several robots crawling one server's que together ([PATHS] SHARED with
// [PATHS] SERVER): a site (SiteOf: the scheme, host and port of an address)
// is crawled by one robot at a time. The robot takes the site's lease
// (RobotLeases, see data/ServerLeases.h) before its first request to it,
// renews its leases every third of the lease time while it works, releases a
// site whose que addresses have run out, and releases everything when its
// session ends. The que view that the cycle's take and the scheduler read
// shows only addresses of sites this robot holds, or can take now; so each
// robot's PERHOST, HOSTGAP, robots.txt and Crawl-delay hold for the site as
// a whole, and an address is fetched by the one robot that holds its site.
//
// Why no claim per address: an address belongs to one site and is fetched
// only by the robot holding that site's lease, which checks the lease before
// every request it sends (its own and those fetched ahead). The address
// leaves the que in the work that saves its page, which the robot commits
// before it releases the site. A robot killed with -9 leaves its addresses
// in the que; its leases expire after the lease time and another robot
// takes the sites over (its robots.txt may then be asked for once more). A
// claim row would expire at the same moment as the lease and so would add
// nothing but a write per request; the claim table stays for the tools that
// list and clear the robots' rows.
//
// A robot holds at most as many leases as it can keep busy,
// ceil(PARALLEL / PERHOST): more would leave sites idle under its lease
// while robots started later find none free.
//
// Times of the leases themselves are the server's (now()); this robot's
// view of how long a lease lasts runs on the monotonic clock from just
// before the statement that took or renewed it, which can only be earlier
// than the server's moment, so the robot never believes in a lease longer
// than the server keeps it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crawl/SchedulerViews.h"
#include "data/RecordStore.h"
#include "data/ServerLeases.h"
#include "ports/Clock.h"

namespace quarvel {

class SiteLeases {
 public:
  // How often the other robots' leases are read again, and how often the
  // session looks again while it waits for their sites.
  static constexpr std::chrono::milliseconds kOthersInterval{250};

  SiteLeases(std::unique_ptr<LeaseBook> book, const Clock& clock, std::chrono::seconds lease,
             std::size_t most);

  // ceil(parallel / perHost), at least 1.
  static std::size_t MostLeases(std::int32_t parallel, std::int32_t perHost);

  // Called with each site whose lease was found taken over by another
  // robot: its pooled requests must go, and none is sent to it again.
  std::function<void(const std::string& site)> OnLost;

  // True when this robot may send a request to `site` now: it holds the
  // site's lease with at least a third of the lease time left (renewing it
  // first when less is left).
  bool MaySend(const std::string& site);
  // For the que view: true when the site's addresses are this robot's to
  // take, because it holds the site (as MaySend) or took its lease now (it
  // holds fewer than its most, and no other robot holds a live lease).
  bool Admit(const std::string& site);
  // Renews every lease when a third of the lease time has passed since the
  // last renewal; cheap otherwise. Sites found lost go to OnLost.
  void Tick();
  // The sites held whose addresses would all sort before `head`, the first
  // address the view shows (all of them when there is none): the que holds
  // none of theirs, since the view shows every address of a site held.
  std::vector<std::string> DrySites(const std::optional<std::string>& head) const;
  // True at most once per kOthersInterval: time to look whether the sites
  // held after the head still have addresses (see DrySitesAfter).
  bool IdleCheckDue();
  void Release(const std::string& site);
  // Every lease and claim of this robot; never throws (a server out of
  // reach lets the leases expire instead).
  void ReleaseAll() noexcept;
  // True while another robot holds a live lease (it may still queue links).
  bool OthersWorking();
  // The other robots' sites are read again at the next Admit (after a wait
  // for them, when some may have been given back).
  void ForgetOthers() { othersRead_.reset(); }
  std::size_t HeldCount() const { return held_.size(); }
  // True when this robot holds as many sites as it may: no other is taken.
  bool Full() const { return held_.size() >= most_; }
  // True when a read of the que should walk past the other robots' sites
  // to find one to take: the robot has room for more, and holds none or
  // has not found the que's end with nothing to take (NothingToTake)
  // within kOthersInterval, nor lost or given back a site since. Otherwise
  // a read goes straight to the held sites' addresses: the scheduler reads
  // the que after every change, and a walk that seeks past each of the
  // others' sites every time starves the robot's own site once it holds
  // fewer than its most while the rest are leased.
  bool LookForSites() const;
  // A walk reached the que's end with room left: no site was free to take.
  void NothingToTake() { nothingAt_ = clock_.Monotonic(); }
  // The sites held, in key order.
  std::vector<std::string> HeldSites() const;
  bool Holds(const std::string& site) const { return held_.contains(site); }

 private:
  bool Fresh(std::chrono::steady_clock::time_point since) const;
  void Renew();
  void ReadOthers();

  std::unique_ptr<LeaseBook> book_;
  const Clock& clock_;
  std::chrono::milliseconds lease_;
  std::size_t most_;
  // The sites held, with the monotonic time just before the statement that
  // took or last renewed each lease.
  std::map<std::string, std::chrono::steady_clock::time_point> held_;
  std::chrono::steady_clock::time_point renewed_{};
  // The sites of the other robots' live leases, as last read.
  std::set<std::string> others_;
  std::optional<std::chrono::steady_clock::time_point> othersRead_;
  std::optional<std::chrono::steady_clock::time_point> idleChecked_;
  std::optional<std::chrono::steady_clock::time_point> nothingAt_;
};

// The que as one robot of a shared crawl sees it: the addresses of the
// sites SiteLeases admits, in key order, each other site passed over with
// one seek past its addresses (a site's addresses are contiguous in key
// order). While the robot holds all the sites it may, or has looked for
// more within kOthersInterval (SiteLeases::LookForSites), the read goes
// straight to the addresses of those sites instead of walking past the
// others' (a que of many sites would cost a seek per site). Without leases
// it is the que itself. Empty records are shown, so that the take deletes
// them as before.
class SharedQueView : public QueView {
 public:
  explicit SharedQueView(QueView& que) : que_(que) {}
  void UseLeases(SiteLeases* leases) { leases_ = leases; }
  SiteLeases* Leases() const { return leases_; }

  std::optional<std::int64_t> Count() override { return que_.Count(); }
  // As QueView::Read; `last` may be a key that no record has (where a seek
  // stopped), after which the next read goes on. A read looks at no more
  // than kSeeksPerRead sites of others.
  bool Read(const std::optional<std::string>& after, std::int64_t count,
            std::vector<std::string>& block, std::optional<std::string>& last) override;

  static constexpr int kSeeksPerRead = 64;

 private:
  QueView& que_;
  SiteLeases* leases_ = nullptr;
};

// The key past every address of `site` (site + "/" and four 0xFF bytes), as
// the scheduler's walk seeks past a site.
std::string PastSite(const std::string& site);

// The first address of `que` the leases admit, walking it with seeks as
// SharedQueView does, but with a table failure thrown (the take reports
// it); "" for an empty record first (so the take deletes it), nullopt when
// none is admitted.
std::optional<std::string> FirstAdmitted(RecordTable& que, SiteLeases& leases);

// The sites held whose addresses sort after `head` (the first address the
// view shows) and of which the que holds none: a site done while an earlier
// one is still crawled would otherwise stay leased, idle, until the take
// reaches it.
std::vector<std::string> DrySitesAfter(RecordTable& que, SiteLeases& leases,
                                       const std::string& head);

}  // namespace quarvel
