#pragma once

// Link extraction reaches the three open tables of the session through this
// adapter, which also remembers the track-table addresses already seen; the
// fetch scheduler reads the que through SessionQueView.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "crawl/ResponseRecorder.h"
#include "crawl/SchedulerViews.h"
#include "data/DataFiles.h"
#include "data/RecordStore.h"

namespace quarvel {

// The addresses a session has seen in the track table: link extraction asks
// about every link of every page, and most are the same navigation links
// again and again. The track table only grows while the session holds it
// (emptying needs the file to itself), so a remembered address is still
// there. The set is dropped whole when it reaches its bound in entries or in
// bytes (long addresses count for what they hold), so memory stays small.
// The addresses are kept in a UrlSet: its open-addressed index and texts in
// blocks cost a lookup fewer cache misses than a node set does, and a lookup
// is made for every link of every page.
class KnownLinks {
 public:
  static constexpr std::size_t kMaxEntries = 100000;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

  bool Contains(const std::string& url) const { return urls_.contains(url); }
  void Insert(const std::string& url);
  // Forgets every address and gives back the set's memory.
  void Clear();
  std::size_t Size() const { return urls_.size(); }
  std::size_t Bytes() const { return bytes_; }

 private:
  UrlSet urls_;
  std::size_t bytes_ = 0;
};

class SessionLinkTables : public LinkTables {
 public:
  // `known` is the session's set of addresses seen in the track table.
  SessionLinkTables(DataFiles& data, KnownLinks& known) : data_(data), known_(known) {}

  // Every URL appended to the que from now on is added to `appends` too
  // (null: none is kept).
  void KeepQueAppends(std::vector<std::string>* appends) { queAppends_ = appends; }
  // Every URL appended to the que from now on gets its "queued" record in
  // the responses table, linked from `page` (which must outlive this).
  void RecordQueuedFrom(ResponseRecorder& recorder, const std::string& page) {
    recorder_ = &recorder;
    linkedFrom_ = &page;
  }

  // Nothing to re-read: every lookup below is a fresh query of the table file,
  // so it already sees every record appended so far, by this program or any
  // other. A refresh would only re-read the cursor's record, which the lookups
  // do not use, and cost two queries per candidate link.
  void RefreshQueAndTrack() override {}
  bool InTrack(const std::string& url) override;
  bool InQue(const std::string& url) override { return data_.Que().FindKey(url); }
  bool InDatabase(const std::string& url) override { return data_.Pages().FindKey(url); }
  void AppendToQue(const std::string& url) override {
    data_.Que().AppendRecord({url});
    if (queAppends_) queAppends_->push_back(url);
    if (recorder_) recorder_->Queued(url, *linkedFrom_);
  }
  void AppendToTrack(const std::string& url) override;
  void ShowQueCount() override { data_.ShowQueCount(); }

 private:
  void Remember(const std::string& url);

  DataFiles& data_;
  KnownLinks& known_;
  std::vector<std::string>* queAppends_ = nullptr;
  ResponseRecorder* recorder_ = nullptr;
  const std::string* linkedFrom_ = nullptr;
};

// The que table as the fetch scheduler walks it. A table that cannot be
// read gives no answer here: the take reports what is wrong with it.
class SessionQueView : public QueView {
 public:
  explicit SessionQueView(DataFiles& data) : data_(data) {}
  // Walks the que of `store` instead of the file (null: the file).
  void UseStore(TableStore* store) { store_ = store; }
  std::optional<std::int64_t> Count() override;
  bool Read(const std::optional<std::string>& after, std::int64_t count,
            std::vector<std::string>& block, std::optional<std::string>& last) override;

 private:
  DataFiles& data_;
  TableStore* store_ = nullptr;
};

}  // namespace quarvel
