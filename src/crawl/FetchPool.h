#pragma once

// The requests fetched ahead: besides the request of its own Get, the HTTP
// client keeps requests running on a fetch thread with its own multi handle
// and connections, so that the server answers while the page cycle analyses
// and saves the page before. There is the next request (one, replaced by the
// next FetchNext) and the pool (many, each kept until a Get of its URL takes
// it over or it is dropped).
//
// Threads. Everything here is called on the caller's thread (the page
// cycle's) but the fetch thread's own loop and its libcurl callbacks. What
// the two share, and under which lock:
//   - FetchThread::mutex_ guards the queue of requests to start, the idle
//     handles, the held-byte count, the response-time samples, and in each
//     AheadRequest the fields marked "lock-guarded" (what has arrived: the
//     header, body blocks, the text, the end and its result);
//   - AheadRequest::cancelFlag and FetchThread::ended_ are atomics read
//     without the lock;
//   - the cookie jar (curl::CookieJar), whose share libcurl locks itself
//     through the jar's callbacks;
//   - the rest of an AheadRequest is written by the caller's thread before
//     the hand-over (url, options key, handle, limits) and only read after
//     it, or belongs to the fetch thread alone (its header reader and byte
//     count).
// The maps of the pool and the next request (which URL is fetched ahead) are
// the caller's thread's alone. The caller never holds the lock across a call
// of its own: every function here takes it for a few copies and returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crawl/HttpError.h"
#include "crawl/RequestOptions.h"
#include "crawl/SchedulerViews.h"

namespace quarvel {

struct AheadRequest;
class FetchThread;
namespace curl {
class CookieJar;
}

// Why a transfer failed: the kind of HttpError and the reason for its text.
struct TransferFault {
  HttpError::Kind kind = HttpError::Kind::Connect;
  std::string reason;
  HttpError::Reach reach = HttpError::Reach::Reached;
  HttpError::Cause cause = HttpError::Cause::Other;
};

// A response fetched ahead that a Get took over. It is handed over as a fresh
// request would arrive: the header once it is whole, then the body in blocks.
// Destroying it before the end cancels the transfer on the fetch thread.
class TakenResponse {
 public:
  struct Step {
    bool headerEnded = false;  // the header became whole in this step
    std::vector<std::string> headerLines;
    int status = 0;
    std::string block;      // body bytes that arrived since the last step
    bool finished = false;  // the transfer ended and everything was handed over
    // On the finished step of a body never taken in parts: the text the
    // fetch thread made of it.
    std::optional<std::string> text;
  };

  TakenResponse(std::shared_ptr<AheadRequest> request, FetchThread& thread);
  ~TakenResponse();
  TakenResponse(const TakenResponse&) = delete;
  TakenResponse& operator=(const TakenResponse&) = delete;

  const std::string& Url() const;
  // What arrived since the last step (nothing new: an empty step).
  Step Next();
  // Waits at most `limit` for something new to arrive.
  void WaitForNews(std::chrono::milliseconds limit);
  // After the finished step: why the transfer failed; nullopt when it ended
  // with a whole response.
  std::optional<TransferFault> Fault() const;
  // After the finished step: the bytes the transfer received on the wire
  // (see curl::WireBytes); 0 before it finished.
  std::int64_t WireBytes() const;

 private:
  std::shared_ptr<AheadRequest> request_;
  FetchThread& thread_;
  bool headerRaised_ = false;
};

class FetchPool : public PoolView {
 public:
  // The most bytes all requests fetched ahead hold together (bodies and
  // texts not yet taken over): past it their transfers wait until the page
  // cycle takes or drops responses, so that many endless bodies in flight
  // cost no more than this besides the cycle's own request.
  static constexpr std::int64_t kHeldBound = std::int64_t{64} * 1024 * 1024;

  // Requests are made with `options` as they are when each starts; the
  // trust files are the client's (see curl::TrustFiles). `wake` is the
  // client's own multi handle (a CURLM*), woken whenever a request fetched
  // ahead ends so that a caller waiting on its own request can use the place.
  // `cookies` is the client's jar, whose share the requests use while the
  // options have cookies on (libcurl locks it for the fetch thread).
  FetchPool(const RequestOptions& options, std::set<std::string>& trustFiles,
            curl::CookieJar& cookies, void* wake);
  ~FetchPool() override;
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // --- settings of the pooled requests -------------------------------------
  // A pooled request may wait long before a Get takes it over, so the fetch
  // thread bounds it itself: nothing received for IdleSeconds, or more than
  // MaxSeconds in all, ends it as timed out, and a Get does not take it over
  // (it asks afresh under the caller's own time-out). 0 or less: no limit.
  std::int32_t IdleSeconds = 0;
  std::int32_t MaxSeconds = 0;
  // Makes the text of a response body; when set, the fetch thread runs it on
  // every whole response fetched ahead with a status below 300. It runs on
  // the fetch thread: it must be a pure function of the body.
  std::function<std::string(const std::string& body)> TextMaker;
  // The bound on the bytes held ahead (see kHeldBound); tests set it lower.
  std::int64_t HeldBound = kHeldBound;
  // The body limit (RequestOptions::MaxBodyBytes) of a pooled request of
  // url; unset, the options' own. The options may be those of another
  // request of the moment (the caller's robots.txt read has a limit of its
  // own): a pooled request is made as the Get that takes it over later will
  // be, so that its key matches and the page is not asked for twice.
  std::function<std::int64_t(const std::string& url)> MaxBodyBytesFor;

  // --- the next request -------------------------------------------------------
  // Starts a GET of url, replacing the next request before; it is not bounded
  // by IdleSeconds and MaxSeconds (the cycle takes it at once).
  void FetchNext(const std::string& url);
  // The URL of the next request; empty when there is none.
  const std::string& NextUrl() const;

  // --- the pool ---------------------------------------------------------------
  // Starts a pooled request of url; false when none could be started (one
  // for url is pooled already, no fetch thread, options that fail it).
  bool Add(const std::string& url) override;
  // True while a pooled request of url exists (running or held).
  bool Has(const std::string& url) const override;
  // True while the pooled request of url still transfers.
  bool IsRunning(const std::string& url) const override;
  // The pooled requests that still transfer.
  std::size_t RunningCount() const;
  // How many requests are pooled: in all, and of URLs that begin with prefix.
  std::size_t Count() const override { return pool_.size(); }
  std::size_t CountOf(const std::string& prefix) const override;
  // The URLs of the requests that still transfer on the fetch thread: the
  // pooled ones, one taken over by a Get, and those dropped whose transfer
  // is not yet taken down.
  std::vector<std::string> RunningUrls() const override;
  // The bytes the requests fetched ahead hold (bodies and texts received,
  // not yet taken over or dropped), kept as they change.
  std::int64_t HeldBytes() const override;
  // How many requests fetched ahead have ended so far (whole, failed or
  // dropped): a change means places in flight are free.
  std::uint64_t EndedCount() const override;
  // The median time in microseconds that libcurl measured from the start of
  // a request fetched ahead to its whole response, over the last 64 that
  // ended whole (ten milliseconds, as for a distant server, before the
  // first): how near the servers are. A median, so that a moment of load on
  // a near server or a slow page of a distant one does not move it.
  double MedianResponseMicros() const override;
  // When the pooled request of url has ended whole (no redirect, no
  // failure): copies its status and body and returns true.
  bool Peek(const std::string& url, int& status, std::string& body) const override;
  // Calls visit for every pooled request whose response has arrived whole
  // with a status below 300 and that `wanted` asks for, with copies of its
  // header lines and body (the body copy is the visitor's to keep).
  using WholeVisit = std::function<void(
      const std::string& url, const std::vector<std::string>& headerLines, std::string&& body)>;
  void VisitWhole(const std::function<bool(const std::string& url)>& wanted,
                  const WholeVisit& visit) const;
  // True while transfers wait for the bytes held to fall below HeldBound.
  bool TransfersWait() const override;
  // Ends and forgets the pooled request of url.
  void Drop(const std::string& url) override;
  // Ends and forgets the pooled requests whose URL sorts before key, but
  // those `keep` holds on to.
  void DropBefore(const std::string& key,
                  const std::function<bool(const std::string&)>& keep) override;

  // --- both -------------------------------------------------------------------
  // Ends the next request and every pooled one; nothing they still receive
  // is kept.
  void DropAll();
  // True when a Get of url now would need no network at all: its response
  // was fetched ahead with the options as they are, has arrived whole and is
  // no redirect (which Get would follow with a new request).
  bool Ready(const std::string& url) const;
  // Waits at most `limit` for the response fetched ahead for url to arrive
  // whole; returns Ready(url). Returns at once when nothing is fetched ahead
  // for url. It does not pump: callers keep the limit short.
  bool WaitReady(const std::string& url, std::chrono::milliseconds limit);
  // For a Get of url with the options as they are: the request fetched
  // ahead that serves it, taken out of the pool; null when none does. The
  // next request is dropped when it is of another URL (it is never kept for
  // a later Get); other pooled requests stay.
  std::unique_ptr<TakenResponse> TakeFor(const std::string& url);
  // A request of the caller's own, run on the fetch thread and taken over at
  // once, so that it shares the thread's connections (one HTTP/2 connection
  // per site carries every request to it). Not bounded by IdleSeconds and
  // MaxSeconds: the caller's time-out ends it. Null when there is no fetch
  // thread or the options fail the request (the caller runs it itself).
  std::unique_ptr<TakenResponse> StartTaken(const std::string& url);
  // Ends everything and the fetch thread; the next request starts a new
  // thread with new connections, which wakes `wake` (see the constructor).
  void Restart(void* wake);

 private:
  // `taken`: the request is the caller's from the start (never paused by
  // the bound on the bytes held ahead).
  std::shared_ptr<AheadRequest> Start(const std::string& url, bool bounded, bool taken = false);
  std::shared_ptr<AheadRequest> Pooled(const std::string& url) const;
  // The next request when it is of url, else the pooled one; null if none.
  std::shared_ptr<AheadRequest> Of(const std::string& url) const;

  const RequestOptions& options_;
  std::set<std::string>& trustFiles_;
  curl::CookieJar& cookies_;
  void* wake_ = nullptr;
  // The fetch thread, started with the first request fetched ahead.
  std::unique_ptr<FetchThread> thread_;
  std::shared_ptr<AheadRequest> next_;
  // The pooled requests by URL, in key order; and every pooled request
  // (also one taken over or dropped since) whose end was not yet seen
  // (RunningUrls prunes it).
  std::map<std::string, std::shared_ptr<AheadRequest>> pool_;
  mutable std::vector<std::shared_ptr<AheadRequest>> running_;
};

}  // namespace quarvel
