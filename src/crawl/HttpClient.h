#pragma once

// The HTTP client of the crawl. One GET at a time, synchronous for the caller:
// Get() does not return before the final response is complete or the request
// failed, and while it waits it keeps pumping the window's messages, so that
// the time-out timer, Stop and the client's own events run during the call.
//
// Built on libcurl's multi interface. Redirects are followed here, not by
// libcurl, so that each response's header-end event and body are seen in turn.
//
// Fetching ahead: besides the request of Get, the client can keep one more
// request running on a fetch thread of its own (its own multi handle and
// connections). That thread only transfers: it receives the header lines and
// the body (at most MaxBodyBytes) and, when a text maker is set, makes the
// page text of a whole response; it raises no events and touches no property.
// A later Get of the same URL with the same properties uses the response:
// the events of what has arrived are raised then, on the caller's thread, in
// order, and the rest is handed over block by block as it arrives, while Get
// pumps and runs OnWaiting as for a fresh request, so the caller's time-out
// and Abort act on it; redirects are followed by Get as usual. A Get of any
// other URL drops it. Everything else (the events, the pump, Abort, every
// property) stays on the caller's thread; the hand-over is a small locked
// record per request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crawl/HttpError.h"
#include "ports/EventPump.h"

namespace quarvel {

class FetchThread;
struct AheadRequest;

class HttpClient {
 public:
  // The largest number of redirects one Get follows; one more fails it.
  static constexpr int MaxRedirects = 10;
  static constexpr std::int64_t DefaultMaxBodyBytes = std::int64_t{32} * 1024 * 1024;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // --- Properties, read at the start of every Get ---------------------------

  // The address Get() requests.
  std::string URL;
  // Proxy host; empty means no proxy (also when the environment names one).
  std::string Proxy;
  // Proxy port as decimal text.
  std::string ProxyPort = "80";
  // Sent as basic proxy authorization when ProxyUsername is not empty.
  std::string ProxyUsername;
  std::string ProxyPassword;
  // The "User-Agent" request header; empty sends none.
  std::string Agent = "Mozilla/3.0 (compatible)";
  // The "Accept" request header; empty sends none.
  std::string Accept = "*/*";
  // A response whose body passes this many bytes fails the request; the
  // transfer is ended at once and the stream never holds more than this.
  // 0 or less means the default of 32 MiB, so memory stays bounded.
  std::int64_t MaxBodyBytes = DefaultMaxBodyBytes;
  // An extra trust file (PEM certificates) for https: its authorities are
  // added to the system's trust store for every request, never in place of
  // it. Empty: the system's store alone. Certificates are always verified.
  std::string CaFile;
  // The receive stream: the body of the current response is appended to it,
  // block by block. When null the client keeps the body itself (see Body()).
  // The client empties the stream when each response's transfer starts, so
  // after a Get that followed redirects it holds the last response's body.
  std::string* RcvdStream = nullptr;
  // Pumped on every turn of the wait loop, at least every 50 ms while a
  // request waits for the network. May be null.
  EventPump* Pump = nullptr;

  // --- Events (all optional; they run on the calling thread, inside Get) ----

  // Once per response after its last header line: the header lines exactly as
  // received without their line ends, the status line first, and the status.
  // Interim 1xx responses are not reported.
  std::function<void(const std::vector<std::string>& rawLines, int status)> OnHeaderEnd;
  // For every block of body data, after it was appended to the stream (whose
  // size is then the number of body bytes of this response so far).
  std::function<void(const char* data, std::size_t size)> OnDocData;
  // Before a redirect is followed: the address answered with a redirect and
  // the absolute address the client requests next.
  std::function<void(const std::string& from, const std::string& to)> OnRedirect;
  // On every turn of the wait loop, right after Pump (a hook for tests and for
  // callers without an event pump).
  std::function<void()> OnWaiting;
  // Before every transfer Get sends itself (the first one unless a response
  // fetched ahead serves it, and each redirect followed): the address it is
  // about to request. The caller may wait in it (the limits per site).
  std::function<void(const std::string& url)> OnTransferStart;

  // --- Operations --------------------------------------------------------------

  // One GET of URL (Get(url) sets URL first). Returns when the final response
  // has a status below 400 and its body is in the stream; throws HttpError on
  // every failure. Calling Get while a request is in progress (from a handler
  // inside the pump) throws HttpError of kind Busy and leaves that request
  // alone.
  void Get();
  void Get(const std::string& url);
  // Ends the request in progress at once; the waiting Get throws HttpError of
  // kind Aborted. Safe to call from any handler that runs inside Get. Does
  // nothing when no request is in progress.
  void Abort();

  // Starts a GET of url on the fetch thread with the properties as they are
  // now, replacing any request fetched ahead before. Does nothing while a Get
  // is in progress. Only the first response is fetched ahead.
  void FetchAhead(const std::string& url);
  // Kept for callers that drove the request fetched ahead themselves: the
  // fetch thread runs it on its own now, so this does nothing.
  void AdvanceAhead() {}
  // Ends the request fetched ahead and releases its response. Safe from any
  // handler; the fetch thread takes the transfer down, and nothing it still
  // receives is kept.
  void DropAhead();
  // The URL fetched ahead; empty when there is none.
  const std::string& AheadURL() const;
  // True when a Get of url now would need no network at all: its response
  // was fetched ahead with the properties as they are, has arrived whole and
  // is no redirect (which Get would follow with a new request).
  bool AheadReady(const std::string& url) const;
  // Waits at most `limit` for the response fetched ahead for url to arrive
  // whole; returns AheadReady(url). Returns at once when nothing is fetched
  // ahead for url. It does not pump: callers keep the limit short.
  bool WaitAheadReady(const std::string& url, std::chrono::milliseconds limit);
  // How many Gets used a response fetched ahead (for tests and benchmarks).
  std::int64_t AheadUsedCount() const { return aheadUsed_; }
  // --- Many requests ahead ------------------------------------------------
  // Besides the one request of FetchAhead, the client keeps a pool of
  // requests fetched ahead on the same fetch thread, each kept until a Get of
  // its URL with the same properties takes it over (as FetchAhead's one is)
  // or it is dropped. A Get of another URL leaves the pool alone; DropAhead
  // drops the pool too. Each pooled request is bounded on the fetch thread
  // by AheadIdleSeconds (nothing received for that long) and AheadMaxSeconds
  // (in all); one that ran out of either is not taken over: the Get makes a
  // fresh request, so the caller's own time-out decides the page.
  std::int32_t AheadIdleSeconds = 0;  // 0 or less: no limit
  std::int32_t AheadMaxSeconds = 0;   // 0 or less: no limit
  // Starts a pooled request of url with the properties as they are now;
  // false when none could be started (one for url is pooled already, no
  // fetch thread, a property that fails the request).
  bool FetchAheadToo(const std::string& url);
  // True while a pooled request of url exists (running or held).
  bool HasAhead(const std::string& url) const;
  // True while the pooled request of url still transfers.
  bool AheadRunning(const std::string& url) const;
  // The pooled requests that still transfer.
  std::size_t AheadRunningCount() const;
  // How many requests are pooled: in all, and of URLs that begin with prefix.
  std::size_t PooledCount() const { return pool_.size(); }
  std::size_t PooledCountOf(const std::string& prefix) const;
  // The URLs of the requests that still transfer on the fetch thread: the
  // pooled ones, one taken over by a Get, and those dropped whose transfer
  // is not yet taken down.
  std::vector<std::string> RunningUrls() const;
  // The bytes the requests fetched ahead hold (bodies and texts received,
  // not yet taken over or dropped).
  std::int64_t AheadHeldBytes() const;
  // How many requests fetched ahead have ended on the fetch thread so far
  // (whole, failed or dropped): a change means places in flight are free.
  std::uint64_t AheadEndedCount() const;
  // The median time in microseconds from the start of a request fetched
  // ahead to its whole response, over the last 64 that ended whole (ten
  // milliseconds before the first): how near the servers are.
  double AheadResponseMicros() const;
  // When the pooled request of url has ended whole (no redirect, no
  // failure): copies its status and body and returns true.
  bool PeekAhead(const std::string& url, int& status, std::string& body) const;
  // Ends and forgets the pooled request of url.
  void DropAheadOf(const std::string& url);
  // Ends and forgets the pooled requests whose URL sorts before key, but
  // those `keep` holds on to.
  void DropAheadBefore(const std::string& key, const std::function<bool(const std::string&)>& keep);

  // Makes the text of a response body; when set, the fetch thread runs it on
  // every whole response fetched ahead with a status below 300, so that the
  // caller's thread need not. It runs on the fetch thread: it must be a pure
  // function of the body.
  std::function<std::string(const std::string& body)> AheadTextMaker;
  // After a Get whose final response was fetched ahead whole: moves the text
  // that AheadTextMaker made of its body (the body now in the stream) into
  // `text` and returns true. False otherwise (the caller makes it itself).
  bool TakeAheadText(std::string& text);

  bool InProgress() const { return inProgress_; }
  // Status of the last response received (0 before the first, or when none
  // arrived in the last Get).
  int StatusCode() const { return statusCode_; }
  // The header lines of the last response received, as handed to OnHeaderEnd.
  const std::vector<std::string>& RcvdHeader() const { return headerLines_; }
  // The address of the last response: URL, or where the redirects led.
  const std::string& Location() const { return location_; }
  // The stream in use: RcvdStream or the client's own buffer.
  const std::string& Body() const { return RcvdStream ? *RcvdStream : ownBody_; }

 private:
  // One transfer of Get on the caller's multi handle, with its response.
  struct Transfer {
    HttpClient* client = nullptr;
    void* easy = nullptr;     // CURL*
    void* headers = nullptr;  // curl_slist* of the request
    char errorBuffer[256] = {};
    bool attached = false;  // in the multi handle
    bool finished = false;
    int result = 0;  // CURLcode once finished

    std::vector<std::string> pendingLines;
    std::size_t pendingHeaderBytes = 0;
    bool headerDone = false;
    std::int64_t bodyBytes = 0;
    std::int64_t bodyLimit = 0;
    bool bodyTooLarge = false;
    bool headerTooLarge = false;

    // Clears the response state for a new transfer.
    void Reset();
  };

  // Runs one transfer of url on the caller's multi handle; fills
  // statusCode_, headerLines_, redirectTo.
  void RunTransfer(const std::string& url, std::string& redirectTo);
  // Takes over a request fetched ahead as the first transfer of Get.
  void RunAdopted(std::shared_ptr<AheadRequest> adopted, std::string& redirectTo);
  // Configures and starts a request of url on the fetch thread; null when
  // none could be started.
  std::shared_ptr<AheadRequest> StartAhead(const std::string& url, bool bounded);
  // The pooled request of url; null when there is none.
  std::shared_ptr<AheadRequest> Pooled(const std::string& url) const;
  // The redirect target of the response in headerLines_ (empty when none);
  // fails a redirect that cannot be followed.
  std::string RedirectTarget(const std::string& url) const;
  // Drops every connection when CaFile is not what it was at the last
  // request (see the .cpp).
  void ForgetConnectionsOnTrustChange();
  void ConfigureHandle(void* handle, void*& headers, char* errorBuffer, const std::string& url);
  // The properties a request depends on, as one text.
  std::string PropertiesKey() const;
  [[noreturn]] void Fail(HttpError::Kind kind, const std::string& hopUrl,
                         const std::string& reason) const;
  std::string Scrub(std::string text) const;
  std::string& Stream() { return RcvdStream ? *RcvdStream : ownBody_; }

  // libcurl callbacks; `self` is the Transfer.
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t OnHeaderLine(Transfer& t, const char* data, std::size_t size);
  std::size_t OnBody(Transfer& t, const char* data, std::size_t size);

  void* multi_ = nullptr;  // CURLM*
  std::unique_ptr<Transfer> main_;
  // The fetch thread, started with the first request fetched ahead, and the
  // request it runs for this client.
  std::unique_ptr<FetchThread> fetcher_;
  std::shared_ptr<AheadRequest> ahead_;
  // The pooled requests by URL, in key order; and every pooled request
  // (also one taken over or dropped since) whose end was not yet seen
  // (RunningUrls prunes it).
  std::map<std::string, std::shared_ptr<AheadRequest>> pool_;
  mutable std::vector<std::shared_ptr<AheadRequest>> running_;
  std::int64_t aheadUsed_ = 0;
  std::string aheadText_;
  bool aheadTextReady_ = false;

  bool inProgress_ = false;
  bool abortRequested_ = false;
  int statusCode_ = 0;
  std::string location_;
  std::string ownBody_;
  std::vector<std::string> headerLines_;
  // Every CaFile text handed to a handle so far: the handles (the fetch
  // thread's too) read their trust file through a pointer into this set,
  // whose entries stay where they are for the client's life.
  std::set<std::string> trustFiles_;
  std::string trustApplied_;  // CaFile as the connections were made
  std::exception_ptr handlerError_;
};

}  // namespace quarvel
