#pragma once

// The fetch thread of the pool of requests fetched ahead (FetchPool.h, whose
// head says what the two threads share and under which lock), and the record
// of one request it runs. Only the pool's own files include this header.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawl/CurlRequest.h"
#include "crawl/FetchPool.h"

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
  // Once finished: the bytes the transfer received on the wire
  // (curl::WireBytes); 0 for one never started.
  std::int64_t wireBytes = 0;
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
inline constexpr long kMaxConnections = 128;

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
  void Run();

  // Goes on with the paused transfers that may: those taken over, and all
  // while the bytes held are below the bound. The lock is not held while
  // libcurl hands them their data again.
  void Resume(const std::vector<std::shared_ptr<AheadRequest>>& running);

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
  void Finish(AheadRequest& r, CURLcode result, bool attached);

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

}  // namespace quarvel
