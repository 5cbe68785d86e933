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
// request on a second easy handle in the same multi handle, on the same
// thread (no fetch thread: the handles, the pump and the events stay on the
// caller's thread, and nothing needs a lock). It runs whenever Get waits and
// whenever the caller calls AdvanceAhead; it raises no events and keeps its
// first response (header and body, at most MaxBodyBytes) in the client. A
// later Get of the same URL with the same properties uses it: the events of
// the part already received are raised then, in order, and the rest arrives
// as for a fresh request, under the caller's time-out; redirects are followed
// by Get as usual. A Get of any other URL drops it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crawl/HttpError.h"
#include "ports/EventPump.h"

namespace quarvel {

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

  // Starts a GET of url on the second handle with the properties as they
  // are now, replacing any request fetched ahead before. Does nothing while
  // a Get is in progress. Only the first response is fetched ahead.
  void FetchAhead(const std::string& url);
  // Lets the request fetched ahead progress without waiting (Get's wait loop
  // does this on its own). Does nothing while a Get is in progress.
  void AdvanceAhead();
  // Ends the request fetched ahead and releases its response. Safe from any
  // handler; inside a libcurl callback the handle is taken out of the multi
  // handle at the next safe point, and receives nothing more meanwhile.
  void DropAhead();
  // The URL fetched ahead; empty when there is none.
  const std::string& AheadURL() const;
  // True when a Get of url now would need no network at all: its response
  // was fetched ahead with the properties as they are, has arrived whole and
  // is no redirect (which Get would follow with a new request).
  bool AheadReady(const std::string& url) const;
  // How many Gets used a response fetched ahead (for tests and benchmarks).
  std::int64_t AheadUsedCount() const { return aheadUsed_; }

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
  // One transfer on one easy handle, with the state of its response.
  struct Transfer {
    HttpClient* client = nullptr;
    void* easy = nullptr;     // CURL*
    void* headers = nullptr;  // curl_slist* of the request
    char errorBuffer[256] = {};
    bool attached = false;  // in the multi handle
    // Fetched ahead: no events, the body goes to `body`, not the stream.
    bool ahead = false;
    // Dropped inside a callback: receives nothing until taken out.
    bool cancelled = false;
    bool finished = false;
    int result = 0;  // CURLcode once finished
    std::string url;
    // The properties the request was made with (see PropertiesKey).
    std::string properties;
    std::string body;

    std::vector<std::string> pendingLines;
    std::size_t pendingHeaderBytes = 0;
    std::vector<std::string> headerLines;
    int statusCode = 0;
    bool headerDone = false;
    std::int64_t bodyBytes = 0;
    std::int64_t bodyLimit = 0;
    bool bodyTooLarge = false;
    bool headerTooLarge = false;

    // Clears the response state for a new transfer and releases the body.
    void Reset();
  };

  // Runs one transfer of url (with `adopt`, the one fetched ahead); fills
  // statusCode_, headerLines_, redirectTo.
  void RunTransfer(const std::string& url, std::string& redirectTo, bool adopt);
  void ConfigureHandle(Transfer& t, const std::string& url);
  // The properties a request depends on, as one text.
  std::string PropertiesKey() const;
  // Reads libcurl's messages and marks the transfers that finished.
  void ReadMessages();
  // Takes the transfer fetched ahead out of the multi handle and clears it.
  void DetachAhead();
  // Raises the events of what the adopted transfer had received.
  void ReplayAdopted(Transfer& t);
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
  // The transfer of Get and the one fetched ahead; a Get that uses the
  // response fetched ahead swaps them.
  std::unique_ptr<Transfer> main_;
  std::unique_ptr<Transfer> ahead_;
  // True while curl_multi_perform runs (and with it the callbacks).
  bool performing_ = false;
  bool dropPending_ = false;
  std::int64_t aheadUsed_ = 0;

  bool inProgress_ = false;
  bool abortRequested_ = false;
  int statusCode_ = 0;
  std::string location_;
  std::string ownBody_;
  std::vector<std::string> headerLines_;
  std::exception_ptr handlerError_;
};

}  // namespace quarvel
