#include "crawl/SessionLinkTables.h"

namespace quarvel {

bool SessionLinkTables::InTrack(const std::string& url) {
  if (known_.Contains(url)) return true;
  if (!data_.Track().FindKey(url)) return false;
  Remember(url);
  return true;
}

void SessionLinkTables::AppendToTrack(const std::string& url) {
  data_.Track().AppendRecord({url});
  Remember(url);
}

void SessionLinkTables::Remember(const std::string& url) {
  known_.Insert(url);
}

void KnownLinks::Insert(const std::string& url) {
  // An entry costs its text and about as much again for the node and the
  // bucket.
  const std::size_t cost = url.size() + sizeof(std::string) + 2 * sizeof(void*);
  if (urls_.size() >= kMaxEntries || bytes_ + cost > kMaxBytes) Clear();
  if (urls_.insert(url).second) bytes_ += cost;
}

void KnownLinks::Clear() {
  std::unordered_set<std::string>().swap(urls_);
  bytes_ = 0;
}

}  // namespace quarvel
