#pragma once

// What a session writes into the responses table: the "queued" record of
// every link its pages put into the que, and the answer of every address it
// requested (or that robots.txt kept out). The answer is gathered while the
// page cycle runs (the request's start, what came back, what became of the
// page) and written inside the cycle's table work, so it lands in the
// session's batch after the track table: a crash may lose the last batch's
// answers, never a page. Without the responses file nothing is written.
// With the tables on a server the records go to the server's Responses
// table, in the same work as the session's other writes there.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crawl/SaveRules.h"
#include "data/DataFiles.h"
#include "data/RecordStore.h"
#include "data/Responses.h"
#include "ports/Clock.h"

namespace quarvel {

class HttpClient;

// What became of a fetched page: "saved", the error-log text of an error
// page, or "not saved: " and the rule that kept it out.
std::string PageOutcome(const SaveDecision& decision, bool noIndex);

class ResponseRecorder {
 public:
  // The page cache of the table's connection during a session.
  static constexpr int kCacheKiB = 128;

  ResponseRecorder(DataFiles& data, const Clock& clock) : data_(data), clock_(clock) {}

  // At the session's start, with the other tables: opens the responses
  // table for writing when its file is there. Throws EngineError as the
  // other tables' opens do.
  void Begin();
  // At the start of a session on the tables of a server: records into the
  // store's Responses table, inside the store's work, when the store has
  // one; false, and nothing recorded, when it has none.
  bool BeginOnStore(TableStore& store);
  // Closes the table; forgets an answer not written.
  void End() noexcept;
  // True while the session records.
  bool On() const { return on_; }

  // A link of `linkedFrom` went into the que.
  void Queued(const std::string& url, const std::string& linkedFrom);

  // The cycle's request of `url` is about to be sent.
  void Requested(const std::string& url);
  // The request is over: what `http` received (its bytes on the wire too).
  void Received(const HttpClient& http, int failedStatus);
  // Robots.txt kept `url` out: it was never sent.
  void Excluded(const std::string& url, std::string_view text);
  // What became of the address; the first outcome given stays (a time-out
  // is named before the abort that follows it).
  void SetOutcome(std::string_view outcome);
  // Forgets the gathered answer (a request withheld, never sent).
  void Forget() { pending_.reset(); }
  // Writes the gathered answer, if any, into the open work; nothing without
  // one or while off.
  void Write();

 private:
  DataFiles& data_;
  const Clock& clock_;
  bool on_ = false;
  // The store's responses table while the session is on a server; null on
  // the files.
  RecordTable* storeTable_ = nullptr;
  std::optional<ResponseAnswer> pending_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace quarvel
