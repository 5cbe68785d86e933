#include "crawl/SessionLinkTables.h"

#include <exception>
#include <string_view>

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
  // An entry costs its text and about as much again for its view, its hash
  // and its slots of the index.
  const std::size_t cost = url.size() + sizeof(std::string) + 2 * sizeof(void*);
  if (urls_.size() >= kMaxEntries || bytes_ + cost > kMaxBytes) Clear();
  if (urls_.insert(url)) bytes_ += cost;
}

void KnownLinks::Clear() {
  urls_ = UrlSet();
  bytes_ = 0;
}

std::optional<std::int64_t> SessionQueView::Count() {
  try {
    return store_ ? store_->Table("Que").Count() : data_.Que().RecordCount();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SessionQueView::Read(const std::optional<std::string>& after, std::int64_t count,
                          std::vector<std::string>& block, std::optional<std::string>& last) {
  block.clear();
  try {
    const auto keep = [&block](const std::vector<std::string_view>& values) {
      block.emplace_back(values.empty() ? std::string_view() : values[0]);
    };
    last = store_ ? store_->Table("Que").Scan(after, count, keep, {0})
                  : data_.Que().Scan(after, count, keep, {0});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quarvel
