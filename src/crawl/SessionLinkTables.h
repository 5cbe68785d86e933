#pragma once

// Link extraction reaches the three open tables of the session through this
// adapter, which also remembers the track-table addresses already seen.

#include <cstddef>
#include <string>
#include <unordered_set>

#include "analysis/Links.h"
#include "data/DataFiles.h"

namespace quarvel {

class SessionLinkTables : public LinkTables {
 public:
  // The most track-table addresses a session remembers; the set is dropped
  // whole at this bound, so memory stays small.
  static constexpr std::size_t kMaxKnownLinks = 100000;

  // `known` is the session's set of addresses seen in the track table: link
  // extraction asks about every link of every page, and most are the same
  // navigation links again and again. The track table only grows while the
  // session holds it (emptying needs the file to itself), so a remembered
  // address is still there.
  SessionLinkTables(DataFiles& data, std::unordered_set<std::string>& known)
      : data_(data), known_(known) {}

  // Nothing to re-read: every lookup below is a fresh query of the table file,
  // so it already sees every record appended so far, by this program or any
  // other. A refresh would only re-read the cursor's record, which the lookups
  // do not use, and cost two queries per candidate link.
  void RefreshQueAndTrack() override {}
  bool InTrack(const std::string& url) override;
  bool InQue(const std::string& url) override { return data_.Que().FindKey(url); }
  bool InDatabase(const std::string& url) override { return data_.Pages().FindKey(url); }
  void AppendToQue(const std::string& url) override { data_.Que().AppendRecord({url}); }
  void AppendToTrack(const std::string& url) override;
  void ShowQueCount() override { data_.ShowQueCount(); }

 private:
  void Remember(const std::string& url);

  DataFiles& data_;
  std::unordered_set<std::string>& known_;
};

}  // namespace quarvel
