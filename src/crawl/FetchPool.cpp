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

namespace quarvel {

// One request fetched ahead. The fields above `lock-guarded` are set by the
// caller's thread before the hand-over and only read after it; the guarded
// ones are shared under the fetch thread's lock; the last ones belong to the
// fetch thread alone.
struct AheadRequest {
  std::string url;
  std::string properties;  // RequestOptions::Key at the start
  bool viaProxy = false;
  std::int64_t heldBound = FetchPool::kHeldBound;  // FetchPool::HeldBound at the start
  std::int64_t bodyLimit = 0;
  CURL* easy = nullptr;
  curl::RequestHeaders headers;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::function<std::string(const std::string&)> textMaker;

  // --- lock-guarded
  bool cancelled = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool headerDone = false;
  std::vector<std::string> headerLines;
  int statusCode = 0;
  // Body bytes received and not yet taken by the caller's thread.
  std::string body;
  // The caller's thread took part of the body: no text is made then.
  bool bodyTaken = false;
  bool bodyTooLarge = false;
  bool headerTooLarge = false;
  std::string text;
  bool textReady = false;
  // The transfer waits, paused, until the bytes held ahead fall below
  // FetchPool::kHeldBound; a request taken over by a Get never waits.
  bool paused = false;
  bool taken = false;
  // The bytes of body and text counted in FetchThread::HeldBytes, and
  // whether the request left the count for good (taken over or dropped).
  std::int64_t counted = 0;
  bool uncounted = false;

  // --- the fetch thread's own
  std::atomic<bool> cancelFlag{false};
  curl::HeaderReader header;
  std::int64_t bodyBytes = 0;
  FetchThread* thread = nullptr;

  AheadRequest() = default;
  AheadRequest(const AheadRequest&) = delete;
  AheadRequest& operator=(const AheadRequest&) = delete;
  ~AheadRequest() = default;
};

// Connections the fetch thread keeps open at most (idle or busy).
constexpr long kMaxConnections = 128;

// A thread with its own multi handle that runs the requests fetched ahead.
// It only transfers: it never calls a handler of the client, and what it
// receives goes into the request under the lock, where the client's thread
// takes it. Several requests may be in flight at once.
class FetchThread {
 public:
  // `wake` is the client's own multi handle: its wait for a request of its
  // own is woken whenever a request fetched ahead ends, so that the caller
  // (the scheduler, through OnWaiting) can use the place at once.
  explicit FetchThread(CURLM* wake) : multi_(curl_multi_init()), wake_(wake) {
    if (!multi_) return;
    // The connection cache holds by default four per transfer running, so
    // that between two waves of requests it shrinks and closes connections
    // the next wave must open again; it keeps enough for every request in
    // flight to find its site's connection instead.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: nothing is fetched ahead (see Running).
    }
  }
  ~FetchThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (CURL* easy : idle_) curl::CleanupHandle(easy);
    if (multi_) curl_multi_cleanup(multi_);
  }
  FetchThread(const FetchThread&) = delete;
  FetchThread& operator=(const FetchThread&) = delete;

  bool Running() const { return thread_.joinable(); }

  // An easy handle for the next request: one a finished request gave back,
  // or a new one. Null when libcurl has none.
  CURL* TakeHandle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return curl_easy_init();
    CURL* easy = idle_.back();
    idle_.pop_back();
    return easy;
  }
  // Gives back a handle that was never handed over.
  void GiveBack(CURL* easy) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(easy);
  }

  // Hands a configured request over; the thread starts it at once.
  void Start(std::shared_ptr<AheadRequest> request) {
    request->thread = this;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starting_.push_back(std::move(request));
    }
    curl_multi_wakeup(multi_);
  }
  // Ends a request: nothing it receives from now on is kept, and the thread
  // takes its transfer down. Does nothing to a finished request.
  void Cancel(const std::shared_ptr<AheadRequest>& request) {
    if (!request) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Uncount(*request);
      if (request->finished || request->cancelled) return;
      request->cancelled = true;
      request->cancelFlag = true;
    }
    curl_multi_wakeup(multi_);
  }

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // The bytes that the requests not yet taken over or dropped hold (bodies
  // and texts received), kept as they change so that asking costs nothing
  // however many are held.
  std::int64_t HeldBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  std::uint64_t EndedCount() const { return ended_.load(std::memory_order_acquire); }
  // The median time from the start of a request to its whole response, in
  // microseconds, over the last 64 that ended whole (ten milliseconds, as
  // for a distant server, before the first). A median, so that a moment of
  // load on a near server or a slow page of a distant one does not move it.
  double ResponseMicros() {
    std::array<double, kResponseSamples> samples{};
    std::size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = std::min(responseCount_, kResponseSamples);
      std::copy_n(responseMicros_.begin(), count, samples.begin());
    }
    if (count == 0) return 10000;
    auto* const middle = samples.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(samples.begin(), middle, samples.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
  }
  // With the lock held: brings r's share of HeldBytes up to date.
  void Recount(AheadRequest& r) {
    if (r.uncounted) return;
    const auto now = static_cast<std::int64_t>(r.body.size() + r.text.size());
    held_ += now - r.counted;
    r.counted = now;
  }
  // With the lock held: r no longer counts (taken over or dropped).
  void Uncount(AheadRequest& r) {
    held_ -= r.counted;
    r.counted = 0;
    r.uncounted = true;
  }
  // Waits (with `lock` held) until a request received something or ended,
  // or `timeout` passed.
  void WaitForProgress(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    ++progressWaiters_;
    changed_.wait_for(lock, timeout);
    --progressWaiters_;
  }
  // Waits (with `lock` held) until `ended` holds or `limit` passed. The
  // header and the blocks of a body wake no one who waits only for the end:
  // on a fast server each wake-up is worth avoiding.
  template <typename Ended>
  void WaitForEnd(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                  Ended ended) {
    changed_.wait_for(lock, limit, ended);
  }

  // libcurl callbacks on the fetch thread; `self` is the AheadRequest.
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);

 private:
  void Run() {
    std::vector<std::shared_ptr<AheadRequest>> running;
    for (;;) {
      std::vector<std::shared_ptr<AheadRequest>> starting;
      std::vector<std::shared_ptr<AheadRequest>> ended;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) break;
        starting.swap(starting_);
        for (auto it = running.begin(); it != running.end();) {
          if ((*it)->cancelled) {
            ended.push_back(std::move(*it));
            it = running.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& r : ended) Finish(*r, CURLE_ABORTED_BY_CALLBACK, true);
      if (paused_.load(std::memory_order_relaxed) > 0) Resume(running);
      for (auto& r : starting) {
        if (r->cancelFlag || curl_multi_add_handle(multi_, r->easy) != CURLM_OK) {
          Finish(*r, CURLE_ABORTED_BY_CALLBACK, false);
          continue;
        }
        running.push_back(std::move(r));
      }
      if (!running.empty()) {
        int still = 0;
        curl_multi_perform(multi_, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
          if (msg->msg != CURLMSG_DONE) continue;
          for (auto it = running.begin(); it != running.end(); ++it) {
            if ((*it)->easy != msg->easy_handle) continue;
            const CURLcode result = msg->data.result;
            std::shared_ptr<AheadRequest> r = std::move(*it);
            running.erase(it);
            Finish(*r, result, true);
            break;
          }
        }
      }
      // libcurl's own timers shorten the wait; Start, Cancel and the end
      // wake it.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& r : running) Finish(*r, CURLE_ABORTED_BY_CALLBACK, true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : starting_) {
      idle_.push_back(r->easy);
      r->easy = nullptr;
      r->finished = true;
      r->result = CURLE_ABORTED_BY_CALLBACK;
    }
    starting_.clear();
  }

  // Goes on with the paused transfers that may: those taken over, and all
  // while the bytes held are below the bound. The lock is not held while
  // libcurl hands them their data again.
  void Resume(const std::vector<std::shared_ptr<AheadRequest>>& running) {
    std::vector<CURL*> resume;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& r : running) {
        if (!r->paused || (!r->taken && held_ >= r->heldBound)) continue;
        r->paused = false;
        paused_.fetch_sub(1, std::memory_order_relaxed);
        resume.push_back(r->easy);
      }
    }
    for (CURL* easy : resume) curl_easy_pause(easy, CURLPAUSE_CONT);
  }

 public:
  // Called after bytes left the count or a request was taken over: wakes the
  // thread when a paused transfer may go on.
  int PausedCount() const { return paused_.load(std::memory_order_relaxed); }
  void WakeIfPaused() {
    if (paused_.load(std::memory_order_relaxed) > 0) curl_multi_wakeup(multi_);
  }

 private:
  // Takes a request's transfer down, makes the text of a whole response and
  // marks it finished; its handle goes back to the idle ones.
  void Finish(AheadRequest& r, CURLcode result, bool attached) {
    // libcurl's own measure of the request, from its start to its end.
    curl_off_t took = 0;
    if (attached) {
      curl_easy_getinfo(r.easy, CURLINFO_TOTAL_TIME_T, &took);
      curl_multi_remove_handle(multi_, r.easy);
    }
    std::string body;
    bool makeText = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.cancelled && result == CURLE_OK) result = CURLE_ABORTED_BY_CALLBACK;
      makeText = result == CURLE_OK && !r.cancelled && !r.bodyTaken && r.headerDone &&
                 r.statusCode < 300 && r.textMaker;
      if (makeText) body.swap(r.body);
    }
    std::string text;
    if (makeText) {
      text = r.textMaker(body);
      // A whole response may be held long before it is taken: it keeps no
      // more memory than its bytes (a body grown block by block has up to
      // twice their room).
      body.shrink_to_fit();
      text.shrink_to_fit();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (makeText) {
      r.body.swap(body);
      r.text = std::move(text);
      r.textReady = true;
    }
    r.finished = true;
    r.result = result;
    if (r.paused) {
      r.paused = false;
      paused_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (r.cancelled) {
      std::string().swap(r.body);
      std::string().swap(r.text);
      r.textReady = false;
    }
    Recount(r);
    if (result == CURLE_OK && !r.cancelled) {
      responseMicros_[responseCount_ % kResponseSamples] = static_cast<double>(took);
      ++responseCount_;
    }
    ended_.fetch_add(1, std::memory_order_release);
    idle_.push_back(r.easy);
    r.easy = nullptr;
    changed_.notify_all();
    if (wake_) curl_multi_wakeup(wake_);
  }

  CURLM* multi_ = nullptr;
  CURLM* wake_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  // How many wait in WaitForProgress (under the lock).
  int progressWaiters_ = 0;
  std::int64_t held_ = 0;
  std::atomic<std::uint64_t> ended_{0};
  // Transfers paused by the bound on the bytes held (see WriteCallback).
  std::atomic<int> paused_{0};
  static constexpr std::size_t kResponseSamples = 64;
  std::array<double, kResponseSamples> responseMicros_{};
  std::size_t responseCount_ = 0;
  std::vector<std::shared_ptr<AheadRequest>> starting_;
  std::vector<CURL*> idle_;
};

// Returning anything but the size makes libcurl end the transfer.
std::size_t FetchThread::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                        void* self) {
  auto& r = *static_cast<AheadRequest*>(self);
  const std::size_t n = size * count;
  if (r.cancelFlag) return 0;
  // Only this thread reads lines into the header reader, so it needs no lock.
  const curl::HeaderReader::Step step = r.header.Read(r.easy, data, n);
  if (step == curl::HeaderReader::Step::Line) return n;
  std::lock_guard<std::mutex> lock(r.thread->mutex_);
  if (step == curl::HeaderReader::Step::TooLarge) {
    r.headerTooLarge = true;
    return 0;
  }
  r.headerLines = r.header.TakeLines();
  r.statusCode = r.header.Status();
  r.headerDone = true;
  if (r.thread->progressWaiters_ > 0) r.thread->changed_.notify_all();
  return n;
}

std::size_t FetchThread::WriteCallback(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto& r = *static_cast<AheadRequest*>(self);
  const std::size_t n = size * count;
  if (r.cancelFlag || n == 0) return 0;
  std::lock_guard<std::mutex> lock(r.thread->mutex_);
  if (static_cast<std::int64_t>(n) > r.bodyLimit - r.bodyBytes) {
    r.bodyTooLarge = true;
    return 0;
  }
  // The bytes of every request fetched ahead together stay bounded: past
  // the bound a transfer waits (libcurl hands the same data again when it
  // goes on), unless a Get took it over.
  if (!r.taken && r.thread->held_ + static_cast<std::int64_t>(n) > r.heldBound) {
    r.paused = true;
    r.thread->paused_.fetch_add(1, std::memory_order_relaxed);
    return CURL_WRITEFUNC_PAUSE;
  }
  r.bodyBytes += static_cast<std::int64_t>(n);
  r.body.append(data, n);
  r.thread->Recount(r);
  if (r.thread->progressWaiters_ > 0) r.thread->changed_.notify_all();
  return n;
}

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

std::shared_ptr<AheadRequest> FetchPool::Start(const std::string& url, bool bounded) {
  if (!thread_) thread_ = std::make_unique<FetchThread>(static_cast<CURLM*>(wake_));
  if (!thread_->Running()) return nullptr;
  auto r = std::make_shared<AheadRequest>();
  r->easy = thread_->TakeHandle();
  if (!r->easy) return nullptr;
  r->bodyLimit = options_.BodyLimit();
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
  r->properties = options_.Key();
  r->viaProxy = !options_.Proxy.empty();
  r->heldBound = HeldBound;
  r->textMaker = TextMaker;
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
