#include "crawl/SiteLeases.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "analysis/Site.h"

namespace quarvel {

SiteLeases::SiteLeases(std::unique_ptr<LeaseBook> book, const Clock& clock,
                       std::chrono::seconds lease, std::size_t most)
    : book_(std::move(book)),
      clock_(clock),
      lease_(std::chrono::duration_cast<std::chrono::milliseconds>(lease)),
      most_(std::max<std::size_t>(most, 1)),
      renewed_(clock.Monotonic()) {}

std::size_t SiteLeases::MostLeases(std::int32_t parallel, std::int32_t perHost) {
  const auto inFlight = static_cast<std::size_t>(std::max(parallel, 1));
  const auto perSite = static_cast<std::size_t>(std::max(perHost, 1));
  return (inFlight + perSite - 1) / perSite;
}

bool SiteLeases::Fresh(std::chrono::steady_clock::time_point since) const {
  // A request is sent only while at least a third of the lease is left: it
  // then ends, or the lease is renewed meanwhile, well before the lease
  // could pass to another robot.
  return clock_.Monotonic() - since < lease_ - lease_ / 3;
}

bool SiteLeases::MaySend(const std::string& site) {
  auto held = held_.find(site);
  if (held == held_.end()) return false;
  if (Fresh(held->second)) return true;
  Renew();
  held = held_.find(site);
  return held != held_.end() && Fresh(held->second);
}

bool SiteLeases::Admit(const std::string& site) {
  if (held_.contains(site)) return MaySend(site);
  if (held_.size() >= most_) return false;
  if (!othersRead_ || clock_.Monotonic() - *othersRead_ >= kOthersInterval) ReadOthers();
  if (others_.contains(site)) return false;
  const auto before = clock_.Monotonic();
  if (!book_->Take(site)) {
    others_.insert(site);
    return false;
  }
  held_[site] = before;
  return true;
}

void SiteLeases::Tick() {
  if (!held_.empty() && clock_.Monotonic() - renewed_ >= lease_ / 3) Renew();
}

void SiteLeases::Renew() {
  const auto before = clock_.Monotonic();
  const std::vector<std::string> still = book_->Renew();
  renewed_ = before;
  std::vector<std::string> lost;
  for (auto it = held_.begin(); it != held_.end();) {
    if (std::find(still.begin(), still.end(), it->first) == still.end()) {
      lost.push_back(it->first);
      others_.insert(it->first);
      nothingAt_.reset();
      it = held_.erase(it);
    } else {
      it->second = before;
      ++it;
    }
  }
  for (const std::string& site : lost) {
    if (OnLost) OnLost(site);
  }
}

void SiteLeases::ReadOthers() {
  const std::vector<std::string> sites = book_->OthersSites();
  others_ = std::set<std::string>(sites.begin(), sites.end());
  othersRead_ = clock_.Monotonic();
}

std::vector<std::string> SiteLeases::DrySites(const std::optional<std::string>& head) const {
  std::vector<std::string> dry;
  for (const auto& [site, since] : held_) {
    const std::string prefix = site + "/";
    const bool before = !head || (head->compare(0, prefix.size(), prefix) != 0 && prefix < *head);
    if (before) dry.push_back(site);
  }
  return dry;
}

std::vector<std::string> SiteLeases::HeldSites() const {
  std::vector<std::string> sites;
  sites.reserve(held_.size());
  for (const auto& [site, since] : held_) sites.push_back(site);
  return sites;
}

bool SiteLeases::IdleCheckDue() {
  const auto now = clock_.Monotonic();
  if (idleChecked_ && now - *idleChecked_ < kOthersInterval) return false;
  idleChecked_ = now;
  return true;
}

bool SiteLeases::LookForSites() const {
  if (Full()) return false;
  return held_.empty() || !nothingAt_ || clock_.Monotonic() - *nothingAt_ >= kOthersInterval;
}

void SiteLeases::Release(const std::string& site) {
  if (held_.erase(site) == 0) return;
  nothingAt_.reset();  // room for another site: the next read looks for one
  book_->Release(site);
}

void SiteLeases::ReleaseAll() noexcept {
  held_.clear();
  try {
    book_->ReleaseAll();
  } catch (const std::exception&) {
    // The server is out of reach: the leases expire by themselves.
  }
}

bool SiteLeases::OthersWorking() {
  ReadOthers();
  return !others_.empty();
}

std::string PastSite(const std::string& site) {
  return site + "/" + std::string(4, '\xff');
}

namespace {

using Reader =
    std::function<bool(const std::optional<std::string>& after, std::int64_t count,
                       std::vector<std::string>& block, std::optional<std::string>& last)>;

// One bounded stretch of the walk: up to `count` admitted addresses (and
// empty records) after `after` into `block`; `last` where the next stretch
// goes on, nullopt at the end of the que. False when the que cannot be read.
bool WalkAdmitted(const Reader& read, SiteLeases& leases, const std::optional<std::string>& after,
                  std::int64_t count, std::vector<std::string>& block,
                  std::optional<std::string>& last) {
  block.clear();
  std::optional<std::string> from = after;
  for (int seeks = 0; seeks < SharedQueView::kSeeksPerRead; ++seeks) {
    std::vector<std::string> raw;
    std::optional<std::string> rawLast;
    if (!read(from, count, raw, rawLast)) return false;
    std::optional<std::string> seekTo;
    for (const std::string& url : raw) {
      if (url.empty() || leases.Admit(SiteOf(url))) {
        block.push_back(url);
        if (static_cast<std::int64_t>(block.size()) >= count) {
          last = url;
          return true;
        }
        continue;
      }
      const std::string site = SiteOf(url);
      if (url.compare(0, site.size() + 1, site + "/") == 0) {
        seekTo = PastSite(site);
        break;
      }
    }
    if (seekTo) {
      from = std::move(seekTo);
      continue;
    }
    if (!rawLast) {
      last.reset();
      return true;
    }
    from = std::move(rawLast);
  }
  last = std::move(from);
  return true;
}

// A key just below `site` (its last byte one less, then 0xFF bytes), so
// that a read after it finds the address that is the site itself.
std::string JustBelow(const std::string& site) {
  std::string below = site;
  if (below.empty()) return below;
  below.back() = static_cast<char>(static_cast<unsigned char>(below.back()) - 1);
  return below + std::string(4, '\xff');
}

// What one held site's range gave: `count` addresses (Filled), the end of
// the range (Done), the bound of seeks (Bounded), or a failed read.
enum class RangeRead { Filled, Done, Bounded, Failed };

// Reads the addresses of `site` from `from` on into `block` until it holds
// `count`, passing over the addresses of other sites inside the range.
RangeRead ReadHeldRange(const Reader& read, SiteLeases& leases, const std::string& site,
                        std::optional<std::string>& from, std::int64_t count,
                        std::vector<std::string>& block, int& seeks) {
  const std::string past = PastSite(site);
  while (seeks++ < SharedQueView::kSeeksPerRead) {
    std::vector<std::string> raw;
    std::optional<std::string> rawLast;
    if (!read(from, count, raw, rawLast)) return RangeRead::Failed;
    std::optional<std::string> seekTo;
    for (const std::string& url : raw) {
      // Past the range, or the lease lost meanwhile: the site is done.
      if (url >= past) return RangeRead::Done;
      const std::string of = SiteOf(url);
      if (of == site) {
        if (!leases.Admit(site)) return RangeRead::Done;
        block.push_back(url);
        if (static_cast<std::int64_t>(block.size()) >= count) return RangeRead::Filled;
      } else if (url.compare(0, of.size() + 1, of + "/") == 0) {
        seekTo = PastSite(of);
        break;
      }
    }
    if (seekTo) {
      from = std::move(seekTo);
    } else if (rawLast) {
      from = std::move(rawLast);
    } else {
      return RangeRead::Done;
    }
  }
  return RangeRead::Bounded;
}

// The same stretch while the leases are full: only the held sites' ranges
// are read, each from its first address (or from `after` inside it), so no
// other site's addresses need passing over but those whose names sort
// inside a held site's range ("http://a.org-b" before "http://a.org/").
bool WalkHeld(const Reader& read, SiteLeases& leases, const std::optional<std::string>& after,
              std::int64_t count, std::vector<std::string>& block,
              std::optional<std::string>& last) {
  block.clear();
  int seeks = 0;
  for (const std::string& site : leases.HeldSites()) {
    if (after && *after >= PastSite(site)) continue;
    std::optional<std::string> from = after && *after > site ? after : JustBelow(site);
    switch (ReadHeldRange(read, leases, site, from, count, block, seeks)) {
      case RangeRead::Failed:
        return false;
      case RangeRead::Filled:
        last = block.back();
        return true;
      case RangeRead::Bounded:
        // The next read goes on where this one stopped.
        last = std::move(from);
        return true;
      case RangeRead::Done:
        break;
    }
  }
  last.reset();
  return true;
}

}  // namespace

bool SharedQueView::Read(const std::optional<std::string>& after, std::int64_t count,
                         std::vector<std::string>& block, std::optional<std::string>& last) {
  if (leases_ == nullptr) return que_.Read(after, count, block, last);
  try {
    const Reader read = [this](const std::optional<std::string>& from, std::int64_t n,
                               std::vector<std::string>& raw, std::optional<std::string>& end) {
      return que_.Read(from, n, raw, end);
    };
    if (!leases_->LookForSites()) return WalkHeld(read, *leases_, after, count, block, last);
    if (!WalkAdmitted(read, *leases_, after, count, block, last)) return false;
    // At the que's end with room left: the walk met no site free to take.
    if (!last && !leases_->Full()) leases_->NothingToTake();
    return true;
  } catch (const std::exception&) {
    return false;  // a lease that cannot be taken: the take reports the server's failure
  }
}

namespace {

// Reads `que` itself: a table failure is thrown.
Reader TableReader(RecordTable& que) {
  return [&que](const std::optional<std::string>& from, std::int64_t n,
                std::vector<std::string>& raw, std::optional<std::string>& end) {
    raw.clear();
    end = que.Scan(from, n,
                   [&raw](const std::vector<std::string_view>& values) {
                     raw.emplace_back(values.empty() ? std::string_view() : values[0]);
                   },
                   {0});
    return true;
  };
}

}  // namespace

std::vector<std::string> DrySitesAfter(RecordTable& que, SiteLeases& leases,
                                       const std::string& head) {
  const Reader read = TableReader(que);
  std::vector<std::string> dry;
  for (const std::string& site : leases.HeldSites()) {
    const std::string prefix = site + "/";
    if (head.compare(0, prefix.size(), prefix) == 0 || prefix < head) continue;
    std::optional<std::string> from = JustBelow(site);
    std::vector<std::string> block;
    int seeks = 0;
    // A range that could not be read to its end counts as not dry.
    if (ReadHeldRange(read, leases, site, from, 1, block, seeks) == RangeRead::Done &&
        block.empty()) {
      dry.push_back(site);
    }
  }
  return dry;
}

std::optional<std::string> FirstAdmitted(RecordTable& que, SiteLeases& leases) {
  const Reader read = TableReader(que);
  std::optional<std::string> after;
  std::vector<std::string> block;
  for (;;) {
    std::optional<std::string> last;
    if (leases.LookForSites()) {
      WalkAdmitted(read, leases, after, 1, block, last);
    } else {
      WalkHeld(read, leases, after, 1, block, last);
    }
    if (!block.empty()) return block.front();
    if (!last) return std::nullopt;
    after = std::move(last);
  }
}

}  // namespace quarvel
