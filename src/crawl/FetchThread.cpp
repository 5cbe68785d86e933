#include "crawl/FetchThread.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quarvel {

void FetchThread::Resume(const std::vector<std::shared_ptr<AheadRequest>>& running) {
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

void FetchThread::Run() {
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

void FetchThread::Finish(AheadRequest& r, CURLcode result, bool attached) {
  // libcurl's own measure of the request, from its start to its end.
  curl_off_t took = 0;
  std::int64_t wireBytes = 0;
  if (attached) {
    curl_easy_getinfo(r.easy, CURLINFO_TOTAL_TIME_T, &took);
    wireBytes = curl::WireBytes(r.easy);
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
  r.wireBytes = wireBytes;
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

}  // namespace quarvel
