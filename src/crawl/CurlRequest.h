#pragma once

// What the HTTP client's own transfers and the fetch thread's share of
// libcurl: one start-up, the configuration of a request from its options,
// the reading of header lines and the kinds of failure. Only the two HTTP
// rooms (HttpClient.cpp, FetchPool.cpp) and their tests include this header.

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crawl/HttpError.h"
#include "crawl/RequestOptions.h"

namespace quarvel::curl {

// The header lines of one response may not pass this many bytes in all; a
// server that sends headers without end fails the request instead of filling
// memory.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1024} * 1024;

void InitOnce();

// Cleans up a handle. It drops the pending cookie-file list and leaves the
// cookie jar's share first: libcurl does not free that list of a handle
// that has a share.
void CleanupHandle(CURL* easy);

// The bytes the last transfer of `easy` received on the wire: every header
// line as it arrived (interim and proxy answers too) and the body as it
// travelled, still compressed when it came so; TLS records and HTTP/2
// frames around them are not counted.
std::int64_t WireBytes(CURL* easy);

// The kind of failure a finished transfer's result is. A certificate that
// fails verification (or a trust file that cannot be read) is its own kind,
// so that the crawl can say why the page was refused.
HttpError::Kind FailureKind(CURLcode result);
// Whether a failed transfer reached the other side (see HttpError::Reach);
// `viaProxy` tells whether the request went through a proxy, whose refused
// connection is the proxy's.
HttpError::Reach ReachOf(CURLcode result, bool viaProxy);
// What happened, for the failures that the error log names (HttpError::Cause).
HttpError::Cause CauseOf(CURLcode result);

// A request target may not hold blanks, control characters or bytes above
// 127; they are sent percent-encoded (see the .cpp).
std::string EncodeUnsafeBytes(const std::string& url);

// Every trust file handed to a handle so far: a handle reads its file through
// a pointer into this set, whose entries stay where they are for its life.
using TrustFiles = std::set<std::string>;

// Why a request cannot be made with its options.
struct ConfigureFault {
  HttpError::Kind kind;
  std::string reason;
};

// The proxy's login as libcurl is handed it: the header line
// "Proxy-Authorization: Basic ..." and the one-entry header list that points
// to it, both in protected memory (SecretText), made once for each login.
// libcurl reads the line from there into each request it sends to the
// proxy, so it never holds the password, only the request text it builds.
class ProxyLogin {
 public:
  ProxyLogin(std::string_view user, std::string_view password);
  ProxyLogin(const ProxyLogin&) = delete;
  ProxyLogin& operator=(const ProxyLogin&) = delete;
  curl_slist* List() const { return list_; }
  std::string_view HeaderLine() const { return line_.View(); }

  // The login of `options`, made once and shared while the user name and
  // the password stay the same; nullptr when no user name is set.
  static std::shared_ptr<const ProxyLogin> For(const RequestOptions& options);

 private:
  SecretText line_;
  SecretText node_;  // holds the curl_slist entry
  curl_slist* list_ = nullptr;
  std::string user_;
  std::uint64_t fingerprint_ = 0;
};

// The header lists of one request: the server's, and the proxy's login,
// which the request keeps while libcurl may read it.
struct RequestHeaders {
  curl_slist* server = nullptr;
  std::shared_ptr<const ProxyLogin> proxy;
  RequestHeaders() = default;
  RequestHeaders(const RequestHeaders&) = delete;
  RequestHeaders& operator=(const RequestHeaders&) = delete;
  ~RequestHeaders() { Clear(); }
  void Clear() {
    curl_slist_free_all(server);
    server = nullptr;
    proxy.reset();
  }
};

// The cookies of a session: libcurl's cookie engine in one share object that
// every handle of the client uses while RequestOptions::Cookies is on, the
// caller's own and the fetch thread's alike. libcurl takes the share's locks
// through the callbacks here, one mutex for each kind of data, so that the two
// threads may read and store cookies at once. Cookies are secrets: nothing
// here logs them. Made on the caller's thread; it must outlive every handle
// that was given its share.
class CookieJar {
 public:
  CookieJar() = default;
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The share object, made at the first call; nullptr when libcurl refused.
  CURLSH* Share();
  // Forgets every cookie, then takes those of `netscapeText` (the cookie
  // file format: one cookie a line, fields split by tabs; comment lines and
  // lines in another form are skipped).
  void Reset(const std::string& netscapeText);
  // Every cookie not yet expired in the cookie file format, with its head
  // line; empty of cookies when the jar was never used.
  std::string Text();

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);
  CURL* Handle();

  CURLSH* share_ = nullptr;
  CURL* easy_ = nullptr;  // the jar's own handle, to read and fill it
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Resets `easy` and configures it for a GET of url with `options`; `headers`
// are the request's header lists (freed and made anew); `cookies` is the jar
// used when options.Cookies is on. A fault leaves the handle unusable for
// this request.
std::optional<ConfigureFault> Configure(CURL* easy, RequestHeaders& headers, char* errorBuffer,
                                        const std::string& url, const RequestOptions& options,
                                        TrustFiles& trustFiles, CookieJar& cookies);

// The header lines of one response as libcurl hands them over, one call per
// line: interim 1xx responses are skipped, the lines are kept without their
// line ends, and their size is bounded by kMaxHeaderBytes.
class HeaderReader {
 public:
  enum class Step {
    Line,      // a line kept (or a trailer line after the end, ignored)
    TooLarge,  // past kMaxHeaderBytes: the transfer must end
    End,       // the final response's header is whole: Lines() and Status()
  };
  Step Read(CURL* easy, const char* data, std::size_t size);
  void Reset();
  bool Done() const { return done_; }
  int Status() const { return status_; }
  // The lines of the response, the status line first; moved out once.
  std::vector<std::string> TakeLines() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  int status_ = 0;
  bool done_ = false;
};

}  // namespace quarvel::curl
