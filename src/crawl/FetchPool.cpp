#include "crawl/FetchPool.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "crawl/CurlRequest.h"
#include "crawl/FetchThread.h"

namespace quarvel {

namespace {

bool ArrivedWhole(const AheadRequest& r) {
  return r.finished && !r.cancelled && r.result == CURLE_OK && r.headerDone && !r.bodyTooLarge &&
         !r.headerTooLarge && !(r.statusCode >= 300 && r.statusCode < 400);
}

}  // namespace

// --- a response taken over ---------------------------------------------------

TakenResponse::TakenResponse(std::shared_ptr<AheadRequest> request, FetchThread& thread)
    : request_(std::move(request)), thread_(thread) {}

TakenResponse::~TakenResponse() {
  // Cancel leaves a finished request as it is (it only stops counting it).
  thread_.Cancel(request_);
}

const std::string& TakenResponse::Url() const {
  return request_->url;
}

TakenResponse::Step TakenResponse::Next() {
  Step step;
  AheadRequest& r = *request_;
  auto lock = thread_.Lock();
  if (!headerRaised_ && r.headerDone) {
    step.headerEnded = true;
    step.headerLines = r.headerLines;
    step.status = r.statusCode;
    headerRaised_ = true;
  }
  if (headerRaised_) {
    step.block.swap(r.body);
    if (!step.block.empty()) r.bodyTaken = true;
  }
  step.finished = r.finished && r.body.empty();
  // A text is made only of a body that was never taken in parts, so it is
  // the text of the body handed over in this step.
  if (step.finished && r.textReady) step.text = std::move(r.text);
  thread_.Recount(r);
  lock.unlock();
  if (!step.block.empty()) thread_.WakeIfPaused();
  return step;
}

void TakenResponse::WaitForNews(std::chrono::milliseconds limit) {
  AheadRequest& r = *request_;
  auto lock = thread_.Lock();
  const bool news = r.finished || !r.body.empty() || (!headerRaised_ && r.headerDone);
  if (!news) thread_.WaitForProgress(lock, limit);
}

std::int64_t TakenResponse::WireBytes() const {
  const AheadRequest& r = *request_;
  auto lock = thread_.Lock();
  return r.finished ? r.wireBytes : 0;
}

std::optional<TransferFault> TakenResponse::Fault() const {
  const AheadRequest& r = *request_;
  auto lock = thread_.Lock();
  if (r.bodyTooLarge) {
    return TransferFault{HttpError::Kind::BodyTooLarge,
                         "the body is larger than " + std::to_string(r.bodyLimit) + " bytes"};
  }
  if (r.headerTooLarge) {
    return TransferFault{
        HttpError::Kind::Connect,
        "the header is larger than " + std::to_string(curl::kMaxHeaderBytes) + " bytes"};
  }
  if (r.result != CURLE_OK) {
    return TransferFault{curl::FailureKind(r.result),
                         r.errorBuffer[0] ? r.errorBuffer : curl_easy_strerror(r.result),
                         curl::ReachOf(r.result, r.viaProxy), curl::CauseOf(r.result)};
  }
  if (!r.headerDone) return TransferFault{HttpError::Kind::Connect, "no response header arrived"};
  return std::nullopt;
}

// --- the pool ----------------------------------------------------------------

FetchPool::FetchPool(const RequestOptions& options, std::set<std::string>& trustFiles,
                     curl::CookieJar& cookies, void* wake)
    : options_(options), trustFiles_(trustFiles), cookies_(cookies), wake_(wake) {
  curl::InitOnce();
}

FetchPool::~FetchPool() {
  DropAll();
  // Joins the fetch thread after it took its transfers down.
  thread_.reset();
}

void FetchPool::Restart(void* wake) {
  DropAll();
  thread_.reset();
  running_.clear();
  wake_ = wake;
}

std::shared_ptr<AheadRequest> FetchPool::Start(const std::string& url, bool bounded, bool taken) {
  if (!thread_) thread_ = std::make_unique<FetchThread>(static_cast<CURLM*>(wake_));
  if (!thread_->Running()) return nullptr;
  auto r = std::make_shared<AheadRequest>();
  r->easy = thread_->TakeHandle();
  if (!r->easy) return nullptr;
  r->bodyLimit = options_.BodyLimit();
  r->properties = options_.Key();
  if (bounded && MaxBodyBytesFor) {
    const std::int64_t maxBodyBytes = MaxBodyBytesFor(url);
    r->bodyLimit = maxBodyBytes > 0 ? maxBodyBytes : RequestOptions::DefaultMaxBodyBytes;
    r->properties = options_.KeyWithBodyLimit(maxBodyBytes);
  }
  if (curl::Configure(r->easy, r->headers, r->errorBuffer, url, options_, trustFiles_, cookies_)) {
    // Options that fail the request (a bad proxy port) fail the Get that
    // follows in the same way; nothing is fetched ahead.
    r->headers.Clear();
    thread_->GiveBack(r->easy);
    return nullptr;
  }
  curl_easy_setopt(r->easy, CURLOPT_HEADERFUNCTION, &FetchThread::HeaderCallback);
  curl_easy_setopt(r->easy, CURLOPT_HEADERDATA, r.get());
  curl_easy_setopt(r->easy, CURLOPT_WRITEFUNCTION, &FetchThread::WriteCallback);
  curl_easy_setopt(r->easy, CURLOPT_WRITEDATA, r.get());
  if (bounded) {
    // A server silent for IdleSeconds (less than one byte a second over
    // that time) or slower than MaxSeconds in all ends it as timed out.
    if (IdleSeconds > 0) {
      curl_easy_setopt(r->easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(r->easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(IdleSeconds));
    }
    if (MaxSeconds > 0) curl_easy_setopt(r->easy, CURLOPT_TIMEOUT, static_cast<long>(MaxSeconds));
  }
  r->url = url;
  r->viaProxy = !options_.Proxy.empty();
  r->heldBound = HeldBound;
  r->textMaker = TextMaker;
  r->taken = taken;
  thread_->Start(r);
  return r;
}

void FetchPool::FetchNext(const std::string& url) {
  if (next_) {
    thread_->Cancel(next_);
    next_.reset();
  }
  for (auto& [pooled, r] : pool_) thread_->Cancel(r);
  pool_.clear();
  next_ = Start(url, false);
}

const std::string& FetchPool::NextUrl() const {
  static const std::string none;
  return next_ ? next_->url : none;
}

void FetchPool::DropAll() {
  if (next_) {
    thread_->Cancel(next_);
    next_.reset();
  }
  for (auto& [url, r] : pool_) thread_->Cancel(r);
  pool_.clear();
}

bool FetchPool::Add(const std::string& url) {
  if (pool_.contains(url)) return false;
  auto r = Start(url, true);
  if (!r) return false;
  running_.push_back(r);
  pool_.emplace(url, std::move(r));
  return true;
}

std::shared_ptr<AheadRequest> FetchPool::Pooled(const std::string& url) const {
  const auto it = pool_.find(url);
  return it == pool_.end() ? nullptr : it->second;
}

std::shared_ptr<AheadRequest> FetchPool::Of(const std::string& url) const {
  return next_ && next_->url == url ? next_ : Pooled(url);
}

bool FetchPool::Has(const std::string& url) const {
  return pool_.contains(url);
}

bool FetchPool::IsRunning(const std::string& url) const {
  const auto r = Pooled(url);
  if (!r) return false;
  auto lock = thread_->Lock();
  return !r->finished;
}

std::size_t FetchPool::RunningCount() const {
  std::size_t running = 0;
  for (const std::string& url : RunningUrls()) running += pool_.contains(url) ? 1 : 0;
  return running;
}

std::size_t FetchPool::CountOf(const std::string& prefix) const {
  std::size_t count = 0;
  for (auto it = pool_.lower_bound(prefix);
       it != pool_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    ++count;
  }
  return count;
}

std::vector<std::string> FetchPool::RunningUrls() const {
  std::vector<std::string> urls;
  if (running_.empty()) return urls;
  auto lock = thread_->Lock();
  for (auto it = running_.begin(); it != running_.end();) {
    if ((*it)->finished) {
      it = running_.erase(it);
    } else {
      urls.push_back((*it)->url);
      ++it;
    }
  }
  return urls;
}

std::int64_t FetchPool::HeldBytes() const {
  return thread_ ? thread_->HeldBytes() : 0;
}

std::uint64_t FetchPool::EndedCount() const {
  return thread_ ? thread_->EndedCount() : 0;
}

double FetchPool::MedianResponseMicros() const {
  return thread_ ? thread_->ResponseMicros() : 10000;
}

bool FetchPool::Peek(const std::string& url, int& status, std::string& body) const {
  const auto r = Pooled(url);
  if (!r) return false;
  auto lock = thread_->Lock();
  if (!ArrivedWhole(*r)) return false;
  status = r->statusCode;
  body = r->body;
  return true;
}

void FetchPool::VisitWhole(const std::function<bool(const std::string& url)>& wanted,
                           const WholeVisit& visit) const {
  for (const auto& [url, r] : pool_) {
    if (!wanted(url)) continue;
    std::vector<std::string> headerLines;
    std::string body;
    {
      auto lock = thread_->Lock();
      if (!ArrivedWhole(*r) || r->statusCode >= 300) continue;
      headerLines = r->headerLines;
      body = r->body;
    }
    visit(url, headerLines, std::move(body));
  }
}

bool FetchPool::TransfersWait() const {
  return thread_ && thread_->PausedCount() > 0;
}

void FetchPool::Drop(const std::string& url) {
  const auto it = pool_.find(url);
  if (it == pool_.end()) return;
  thread_->Cancel(it->second);
  pool_.erase(it);
}

void FetchPool::DropBefore(const std::string& key,
                           const std::function<bool(const std::string&)>& keep) {
  for (auto it = pool_.begin(); it != pool_.end() && it->first < key;) {
    if (keep && keep(it->first)) {
      ++it;
      continue;
    }
    thread_->Cancel(it->second);
    it = pool_.erase(it);
  }
}

bool FetchPool::Ready(const std::string& url) const {
  const auto r = Of(url);
  if (!r || r->properties != options_.Key()) return false;
  auto lock = thread_->Lock();
  return ArrivedWhole(*r);
}

bool FetchPool::WaitReady(const std::string& url, std::chrono::milliseconds limit) {
  const auto r = Of(url);
  if (!r || r->properties != options_.Key()) return false;
  auto lock = thread_->Lock();
  thread_->WaitForEnd(lock, limit, [&r] { return r->finished; });
  return ArrivedWhole(*r);
}

std::unique_ptr<TakenResponse> FetchPool::StartTaken(const std::string& url) {
  std::shared_ptr<AheadRequest> r = Start(url, false, true);
  if (!r) return nullptr;
  return std::make_unique<TakenResponse>(std::move(r), *thread_);
}

std::unique_ptr<TakenResponse> FetchPool::TakeFor(const std::string& url) {
  const std::string key = options_.Key();
  std::shared_ptr<AheadRequest> adopted;
  if (next_ && next_->url == url && next_->properties == key) {
    adopted = std::move(next_);
    next_.reset();
  } else if (next_) {
    thread_->Cancel(next_);
    next_.reset();
  }
  // A pooled request of the same URL serves it too, unless it ran out of
  // its own limits on the fetch thread: then the Get asks afresh, under the
  // caller's time-out. The other pooled requests stay.
  if (!adopted) {
    const auto it = pool_.find(url);
    if (it != pool_.end()) {
      std::shared_ptr<AheadRequest> r = std::move(it->second);
      pool_.erase(it);
      bool usable = r->properties == key;
      if (usable) {
        auto lock = thread_->Lock();
        usable = !(r->finished && r->result == CURLE_OPERATION_TIMEDOUT);
      }
      if (usable) {
        adopted = std::move(r);
      } else {
        thread_->Cancel(r);
      }
    }
  }
  if (!adopted) return nullptr;
  {
    auto lock = thread_->Lock();
    adopted->taken = true;
  }
  thread_->WakeIfPaused();
  return std::make_unique<TakenResponse>(std::move(adopted), *thread_);
}

}  // namespace quarvel
