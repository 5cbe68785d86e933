/*
 * Keeps a set of URLs as an open-addressed hash index over texts that stay put in memory. An
 * insert hashes the URL, probes the index, and only for a new one copies the text and records its
 * view, its hash and a slot pointing at them. Lookups follow the same probe, and growth rebuilds
 * the index alone from the recorded hashes.
 */
#include "analysis/MemoryLinkTables.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quarvel {

namespace {

std::uint64_t SlotOf(std::uint64_t hash, size_t entry) {
  // The added 1 keeps 0 free as the empty mark: entry 0 with an all-zero upper half is stored as
  // 1.
  return (hash & 0xFFFFFFFF00000000ull) | static_cast<std::uint64_t>(entry + 1);
}
size_t EntryOf(std::uint64_t slot) {
  return static_cast<size_t>(slot & 0xFFFFFFFFull) - 1;
}

}  // namespace

std::uint64_t UrlSet::Hash(std::string_view url) {
  return static_cast<std::uint64_t>(std::hash<std::string_view>{}(url));
}

// Needs a non-empty index with a free slot, or the probe has no valid mask or no end. The low hash
// bits choose the start and the search wraps: with 16 slots, 15 is followed by 0.
size_t UrlSet::Locate(std::string_view url, std::uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const std::uint64_t upper = hash & 0xFFFFFFFF00000000ull;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    // Comparing the upper halves first spares most text comparisons; equal halves alone prove
    // nothing.
    if ((slot & 0xFFFFFFFF00000000ull) == upper && entries_[EntryOf(slot)] == url) return i;
  }
}

bool UrlSet::contains(std::string_view url) const {
  if (slots_.empty()) return false;
  return slots_[Locate(url, Hash(url))] != 0;
}

std::string_view UrlSet::Store(std::string_view url) {
  if (url.empty()) return {};
  if (url.size() > kBlockSize / 4) {
    // A long text gets a block of its own; the current block stays open.
    char* at = longTexts_.emplace_back(new char[url.size()]).get();
    std::memcpy(at, url.data(), url.size());
    return std::string_view(at, url.size());
  }
  // True on the first call too, since blockUsed_ starts at kBlockSize.
  if (kBlockSize - blockUsed_ < url.size()) {
    blocks_.emplace_back(new char[kBlockSize]);
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, url.data(), url.size());
  blockUsed_ += url.size();
  return std::string_view(at, url.size());
}

bool UrlSet::insert(std::string_view url) {
  // At most half the slots are used, so a free slot always ends a probe.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const std::uint64_t hash = Hash(url);
  // Must follow Grow, which moves the slots.
  const size_t at = Locate(url, hash);
  if (slots_[at] != 0) return false;
  entries_.push_back(Store(url));
  hashes_.push_back(hash);
  slots_[at] = SlotOf(hash, entries_.size() - 1);
  ++count_;
  return true;
}

void UrlSet::Grow() {
  slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
  const size_t mask = slots_.size() - 1;
  // The entries are distinct, so a free slot is enough and no text is compared.
  for (size_t e = 0; e < entries_.size(); ++e) {
    const std::uint64_t hash = hashes_[e];
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = SlotOf(hash, e);
  }
}

std::vector<std::string> UrlSet::Sorted() const {
  std::vector<std::string> out(entries_.begin(), entries_.end());
  std::sort(out.begin(), out.end());
  return out;
}

bool operator==(const UrlSet& a, const UrlSet& b) {
  // With equal counts and no duplicates, finding each member of a in b proves equality.
  if (a.count_ != b.count_) return false;
  for (std::string_view url : a.entries_) {
    if (!b.contains(url)) return false;
  }
  return true;
}

}  // namespace quarvel
