#include "analysis/MemoryLinkTables.h"

#include <algorithm>
#include <functional>

namespace quarvel {

std::uint64_t UrlSet::Tag(std::string_view url) {
  return static_cast<std::uint64_t>(std::hash<std::string_view>{}(url)) | 1u;
}

std::string_view UrlSet::At(const Slot& slot) const {
  return std::string_view(texts_).substr(slot.offset, slot.length);
}

size_t UrlSet::Locate(std::string_view url, std::uint64_t tag) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = (tag >> 1) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.tag == 0 || (slot.tag == tag && At(slot) == url)) return i;
  }
}

bool UrlSet::contains(std::string_view url) const {
  if (slots_.empty()) return false;
  return slots_[Locate(url, Tag(url))].tag != 0;
}

bool UrlSet::insert(std::string_view url) {
  // At most half the slots are used, so a free slot always ends a probe.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const std::uint64_t tag = Tag(url);
  Slot& slot = slots_[Locate(url, tag)];
  if (slot.tag != 0) return false;
  slot = Slot{tag, texts_.size(), url.size()};
  texts_.append(url);
  ++count_;
  return true;
}

void UrlSet::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.tag == 0) continue;
    size_t i = (slot.tag >> 1) & mask;
    while (slots_[i].tag != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::vector<std::string> UrlSet::Sorted() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (const Slot& slot : slots_) {
    if (slot.tag != 0) out.emplace_back(At(slot));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool operator==(const UrlSet& a, const UrlSet& b) {
  if (a.count_ != b.count_) return false;
  for (const UrlSet::Slot& slot : a.slots_) {
    if (slot.tag != 0 && !b.contains(a.At(slot))) return false;
  }
  return true;
}

}  // namespace quarvel
