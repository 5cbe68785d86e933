#pragma once

// Link tables held in memory: what the inspector, the tests and the
// benchmarks hand to ExtractLinks instead of the three table files.

#include <stdexcept>
#include <string>
#include <unordered_set>

#include "analysis/Links.h"

namespace quarvel {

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

  std::unordered_set<std::string> que;
  std::unordered_set<std::string> track;
  std::unordered_set<std::string> database;
  int refreshCount = 0;
  int showQueCountCalls = 0;
  // Make the appends throw, as a full or broken table file would.
  bool failQueAppend = false;
  bool failTrackAppend = false;
};

}  // namespace quarvel
