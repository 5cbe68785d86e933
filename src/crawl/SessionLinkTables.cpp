#include "crawl/SessionLinkTables.h"

namespace quarvel {

bool SessionLinkTables::InTrack(const std::string& url) {
  if (known_.contains(url)) return true;
  if (!data_.Track().FindKey(url)) return false;
  Remember(url);
  return true;
}

void SessionLinkTables::AppendToTrack(const std::string& url) {
  data_.Track().AppendRecord({url});
  Remember(url);
}

void SessionLinkTables::Remember(const std::string& url) {
  if (known_.size() >= kMaxKnownLinks) known_.clear();
  known_.insert(url);
}

}  // namespace quarvel
