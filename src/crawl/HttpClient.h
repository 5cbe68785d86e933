#pragma once

// The HTTP client of the crawl. One GET at a time, synchronous for the caller:
// Get() does not return before the final response is complete or the request
// failed, and while it waits it keeps pumping the window's messages, so that
// the time-out timer, Stop and the client's own events run during the call.
//
// Built on libcurl's multi interface. Redirects are followed here, not by
// libcurl, so that each response's header-end event and body are seen in turn.
//
// Fetching ahead: besides the request of Get, the client keeps requests
// running on a fetch thread of its own (FetchPool). A later Get of the same
// URL with the same options uses such a response: the events of what has
// arrived are raised then, on the caller's thread, in order, and the rest is
// handed over block by block as it arrives, while Get pumps and runs
// OnWaiting as for a fresh request, so the caller's time-out and Abort act on
// it; redirects are followed by Get as usual. Everything else (the events,
// the pump, Abort, every property) stays on the caller's thread.
//
// With Options.Http2, Get's own https transfers run on the fetch thread too
// and are taken over at once in the same way: libcurl multiplexes only the
// transfers of one multi handle, so one connection per site then carries
// the requests fetched ahead and Get's own alike.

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

#include "crawl/FetchPool.h"
#include "crawl/HttpError.h"
#include "crawl/RequestOptions.h"
#include "ports/EventPump.h"

namespace quarvel {

namespace curl {
class CookieJar;
}

class HttpClient {
 public:
  // The largest number of redirects one Get follows; one more fails it.
  static constexpr int MaxRedirects = 10;
  static constexpr std::int64_t DefaultMaxBodyBytes = RequestOptions::DefaultMaxBodyBytes;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // --- Properties, read at the start of every Get ---------------------------

  // The address Get() requests.
  std::string URL;
  // The proxy, the request headers, the body limit and the trust file.
  RequestOptions Options;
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

  // --- Fetching ahead (see FetchPool) ------------------------------------------

  // Starts a GET of url on the fetch thread with the options as they are
  // now, replacing every request fetched ahead before. Does nothing while a
  // Get is in progress. Only the first response is fetched ahead.
  void FetchAhead(const std::string& url);
  // Ends every request fetched ahead and releases their responses. Safe from
  // any handler; the fetch thread takes the transfers down, and nothing it
  // still receives is kept.
  void DropAhead() { pool_.DropAll(); }
  // The URL of FetchAhead's request; empty when there is none.
  const std::string& AheadURL() const { return pool_.NextUrl(); }
  // See FetchPool::Ready and FetchPool::WaitReady.
  bool AheadReady(const std::string& url) const { return pool_.Ready(url); }
  bool WaitAheadReady(const std::string& url, std::chrono::milliseconds limit) {
    return pool_.WaitReady(url, limit);
  }
  // How many Gets used a response fetched ahead (for tests and benchmarks).
  std::int64_t AheadUsedCount() const { return aheadUsed_; }
  // The requests fetched ahead: the pool of many, its settings and counts.
  FetchPool& Pool() { return pool_; }
  const FetchPool& Pool() const { return pool_; }
  // After a Get whose final response was fetched ahead whole: moves the text
  // that the pool's TextMaker made of its body (the body now in the stream) into
  // `text` and returns true. False otherwise (the caller makes it itself).
  bool TakeAheadText(std::string& text);

  // --- Cookies (Options.Cookies) -------------------------------------------------

  // The jar of every request of the client, those fetched ahead too: forgets
  // every cookie, then takes those of `netscapeText` (the cookie file format;
  // empty for none). libcurl keeps each cookie to the sites it was set for.
  void ResetCookies(const std::string& netscapeText);
  // Every cookie in the jar not yet expired, in the cookie file format.
  std::string CookieText();

  bool InProgress() const { return inProgress_; }
  // Status of the last response received (0 before the first, or when none
  // arrived in the last Get).
  int StatusCode() const { return statusCode_; }
  // The header lines of the last response received, as handed to OnHeaderEnd.
  const std::vector<std::string>& RcvdHeader() const { return headerLines_; }
  // The bytes the last Get received on the wire: the header and the body of
  // every response it got, redirects included, each body as it travelled
  // (still compressed when it came so), also of a response that failed it;
  // TLS records and HTTP/2 frames around them are not counted. 0 before the
  // first Get.
  std::int64_t WireBytes() const { return wireBytes_; }
  // The address of the last response: URL, or where the redirects led.
  const std::string& Location() const { return location_; }
  // The stream in use: RcvdStream or the client's own buffer.
  const std::string& Body() const { return RcvdStream ? *RcvdStream : ownBody_; }

 private:
  // One transfer of Get on the caller's multi handle, with its response.
  struct Transfer;

  // Runs one transfer of url on the caller's multi handle; fills
  // statusCode_, headerLines_, redirectTo.
  void RunTransfer(const std::string& url, std::string& redirectTo);
  // Takes over a response fetched ahead as the first transfer of Get (or
  // one of Get's own run on the fetch thread).
  void RunAdopted(TakenResponse& taken, std::string& redirectTo);
  // With HTTP/2 on, an https transfer of Get's own started on the fetch
  // thread's connections; null when it runs on the caller's handle.
  std::unique_ptr<TakenResponse> StartOnSharedConnections(const std::string& url);
  // Raises the events of one step of a response taken over.
  void RaiseTakenStep(TakenResponse::Step& step, const std::string& url);
  // The redirect target of the response in headerLines_ (empty when none);
  // fails a redirect that cannot be followed.
  std::string RedirectTarget(const std::string& url) const;
  // Drops every connection when CaFile is not what it was at the last
  // request (see the .cpp).
  void ForgetConnectionsOnTrustChange();
  [[noreturn]] void Fail(HttpError::Kind kind, const std::string& hopUrl, const std::string& reason,
                         HttpError::Reach reach = HttpError::Reach::Reached,
                         HttpError::Cause cause = HttpError::Cause::Other) const;
  void FailIfAborted(const std::string& hopUrl) const;
  std::string Scrub(std::string text) const;
  std::string& Stream() { return RcvdStream ? *RcvdStream : ownBody_; }

  // libcurl callbacks; `self` is the Transfer.
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t OnHeaderLine(Transfer& t, const char* data, std::size_t size);
  std::size_t OnBody(Transfer& t, const char* data, std::size_t size);

  void* multi_ = nullptr;  // CURLM*
  std::unique_ptr<Transfer> main_;
  // Every CaFile text handed to a handle so far: the handles (the fetch
  // thread's too) read their trust file through a pointer into this set,
  // whose entries stay where they are for the client's life.
  std::set<std::string> trustFiles_;
  std::string trustApplied_;  // CaFile as the connections were made
  // Declared before the pool: every handle that holds its share goes first.
  std::unique_ptr<curl::CookieJar> cookies_;
  FetchPool pool_;
  std::int64_t aheadUsed_ = 0;
  std::string aheadText_;
  bool aheadTextReady_ = false;

  bool inProgress_ = false;
  bool abortRequested_ = false;
  int statusCode_ = 0;
  std::int64_t wireBytes_ = 0;
  std::string location_;
  std::string ownBody_;
  std::vector<std::string> headerLines_;
  std::exception_ptr handlerError_;
};

}  // namespace quarvel
