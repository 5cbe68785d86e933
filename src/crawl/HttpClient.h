#pragma once

// The HTTP client of the crawl. One GET at a time, synchronous for the caller:
// Get() does not return before the final response is complete or the request
// failed, and while it waits it keeps pumping the window's messages, so that
// the time-out timer, Stop and the client's own events run during the call.
//
// Built on libcurl's multi interface. Redirects are followed here, not by
// libcurl, so that each response's header-end event and body are seen in turn.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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
  // Runs one transfer of url; fills statusCode_, headerLines_, redirectTo.
  void RunTransfer(const std::string& url, std::string& redirectTo);
  void ConfigureHandle(const std::string& url);
  [[noreturn]] void Fail(HttpError::Kind kind, const std::string& hopUrl,
                         const std::string& reason) const;
  std::string Scrub(std::string text) const;
  std::string& Stream() { return RcvdStream ? *RcvdStream : ownBody_; }

  // libcurl callbacks; they hand over to the members below.
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t OnHeaderLine(const char* data, std::size_t size);
  std::size_t OnBody(const char* data, std::size_t size);

  void* multi_ = nullptr;    // CURLM*
  void* easy_ = nullptr;     // CURL*
  void* headers_ = nullptr;  // curl_slist* of the current request
  char errorBuffer_[256] = {};

  bool inProgress_ = false;
  bool abortRequested_ = false;
  int statusCode_ = 0;
  std::string location_;
  std::string ownBody_;

  // Per-transfer state.
  std::vector<std::string> pendingLines_;
  std::size_t pendingHeaderBytes_ = 0;
  std::vector<std::string> headerLines_;
  bool headerDone_ = false;
  std::int64_t bodyBytes_ = 0;
  std::int64_t bodyLimit_ = 0;
  bool bodyTooLarge_ = false;
  bool headerTooLarge_ = false;
  std::exception_ptr handlerError_;
};

}  // namespace quarvel
