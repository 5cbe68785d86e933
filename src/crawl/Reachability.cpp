#include "crawl/Reachability.h"

#include <algorithm>

namespace quarvel {

void Reachability::Begin() {
  unreachable_.clear();
  streak_.clear();
  proxyUnreached_ = false;
}

void Reachability::Reached() {
  streak_.clear();
}

void Reachability::Unreached(const std::string& site, bool proxy) {
  if (proxy) proxyUnreached_ = true;
  streak_.push_back(site);
  if (streak_.size() > kLostAfter) streak_.erase(streak_.begin());
}

std::optional<std::string> Reachability::Lost(bool othersReachable) const {
  if (proxyUnreached_) return "The proxy cannot be reached.";
  if (streak_.empty()) return std::nullopt;
  const bool oneSite = std::all_of(streak_.begin(), streak_.end(),
                                   [this](const std::string& s) { return s == streak_.front(); });
  const bool lost =
      streak_.size() >= kLostAfter ? !oneSite || !othersReachable : !oneSite && !othersReachable;
  if (!lost) return std::nullopt;
  return "The last " + std::to_string(streak_.size()) + " requests reached no server.";
}

}  // namespace quarvel
