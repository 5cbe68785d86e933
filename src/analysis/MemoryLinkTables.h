#pragma once

// Link tables held in memory: what the inspector, the tests and the
// benchmarks hand to ExtractLinks instead of the three table files.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Links.h"

namespace quarvel {

// A set of URLs with exact (byte for byte) lookup. The texts live one after
// another in one buffer and the index is open-addressed, so that a page with
// tens of thousands of new links costs no more per link than a small one.
class UrlSet {
 public:
  bool contains(std::string_view url) const;
  // True when the URL was not in the set yet.
  bool insert(std::string_view url);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The members in byte order.
  std::vector<std::string> Sorted() const;

  friend bool operator==(const UrlSet& a, const UrlSet& b);

 private:
  // The texts are kept in blocks that never move, so that growing the set
  // copies no text; each slot holds the upper half of the hash and the
  // number of the entry (0 marks a free slot).
  static constexpr size_t kBlockSize = size_t{64} * 1024;
  static std::uint64_t Hash(std::string_view url);
  // The slot holding the URL, or the free slot where it belongs.
  size_t Locate(std::string_view url, std::uint64_t hash) const;
  std::string_view Store(std::string_view url);
  void Grow();

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> longTexts_;
  size_t blockUsed_ = kBlockSize;
  std::vector<std::string_view> entries_;
  std::vector<std::uint64_t> hashes_;  // of each entry, for growing
  std::vector<std::uint64_t> slots_;
  size_t count_ = 0;
};

class MemoryLinkTables : public LinkTables {
 public:
  void RefreshQueAndTrack() override { ++refreshCount; }
  bool InTrack(const std::string& url) override { return track.contains(url); }
  bool InQue(const std::string& url) override { return que.contains(url); }
  bool InDatabase(const std::string& url) override { return database.contains(url); }
  void AppendToQue(const std::string& url) override {
    if (failQueAppend) throw std::runtime_error("que append failed");
    que.insert(url);
  }
  void AppendToTrack(const std::string& url) override {
    if (failTrackAppend) throw std::runtime_error("track append failed");
    track.insert(url);
  }
  void ShowQueCount() override { ++showQueCountCalls; }

  UrlSet que;
  UrlSet track;
  UrlSet database;
  int refreshCount = 0;
  int showQueCountCalls = 0;
  // Make the appends throw, as a full or broken table file would.
  bool failQueAppend = false;
  bool failTrackAppend = false;
};

}  // namespace quarvel
