#include "crawl/ResponseRecorder.h"

#include "crawl/ErrorCategory.h"
#include "crawl/HeaderFields.h"
#include "crawl/HttpClient.h"

namespace quarvel {

std::string PageOutcome(const SaveDecision& decision, bool noIndex) {
  const std::string notSaved(kOutcomeNotSaved);
  if (noIndex) return notSaved + "noindex";
  if (decision.saved) return std::string(kOutcomeSaved);
  if (decision.error && *decision.error != ErrorCategory::OldDocument) {
    return std::string(*decision.error);
  }
  return notSaved + std::string(decision.notSavedBy.empty() ? "save rules" : decision.notSavedBy);
}

void ResponseRecorder::Begin() {
  pending_.reset();
  on_ = false;
  if (!data_.ResponsesFilePresent()) return;
  data_.Responses().OpenForWriting();
  // A session only adds to the table and looks up one key per write: a
  // small cache keeps the crawl's memory where it was without the table.
  data_.Responses().LimitCache(kCacheKiB);
  on_ = true;
}

bool ResponseRecorder::BeginOnStore(TableStore& store) {
  pending_.reset();
  storeTable_ = store.Has("Responses") ? &store.Table("Responses") : nullptr;
  on_ = storeTable_ != nullptr;
  return on_;
}

void ResponseRecorder::End() noexcept {
  pending_.reset();
  on_ = false;
  storeTable_ = nullptr;
  data_.Responses().Close();
}

void ResponseRecorder::Queued(const std::string& url, const std::string& linkedFrom) {
  if (!on_) return;
  if (storeTable_) {
    RecordQueued(*storeTable_, url, linkedFrom);
  } else {
    RecordQueued(data_.Responses(), url, linkedFrom);
  }
}

void ResponseRecorder::Requested(const std::string& url) {
  if (!on_) return;
  pending_.emplace();
  pending_->url = url;
  pending_->requestedAt = UtcTimestamp();
  start_ = clock_.Monotonic();
}

void ResponseRecorder::Received(const HttpClient& http, int failedStatus) {
  if (!pending_) return;
  ResponseAnswer& a = *pending_;
  a.millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Monotonic() - start_).count();
  a.status = failedStatus != 0 ? failedStatus : http.StatusCode();
  // Header fields only from an answer that came: the last Get may have
  // ended before any response.
  if (a.status == 0) return;
  a.finalUrl = http.Location().empty() ? a.url : http.Location();
  const auto& lines = http.RcvdHeader();
  a.contentType = HeaderValueOf(lines, "Content-Type");
  a.eTag = HeaderValueOf(lines, "ETag");
  a.lastModified = HeaderValueOf(lines, "Last-Modified");
  a.bytes = http.WireBytes();
}

void ResponseRecorder::Excluded(const std::string& url, std::string_view text) {
  if (!on_) return;
  pending_.emplace();
  pending_->url = url;
  pending_->outcome = text;
}

void ResponseRecorder::SetOutcome(std::string_view outcome) {
  if (pending_ && pending_->outcome.empty()) pending_->outcome = outcome;
}

void ResponseRecorder::Write() {
  if (!pending_) return;
  const ResponseAnswer answer = std::move(*pending_);
  pending_.reset();
  if (!on_) return;
  if (storeTable_) {
    RecordAnswer(*storeTable_, answer);
  } else {
    RecordAnswer(data_.Responses(), answer);
  }
}

}  // namespace quarvel
