#pragma once

// What the HTTP client's own transfers and the fetch thread's share of
// libcurl: one start-up, the configuration of a request from its options,
// the reading of header lines and the kinds of failure. Only the two HTTP
// rooms (HttpClient.cpp, FetchPool.cpp) and their tests include this header.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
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

// Resets `easy` and configures it for a GET of url with `options`; `headers`
// are the request's header lists (freed and made anew). A fault leaves the
// handle unusable for this request.
std::optional<ConfigureFault> Configure(CURL* easy, RequestHeaders& headers, char* errorBuffer,
                                        const std::string& url, const RequestOptions& options,
                                        TrustFiles& trustFiles);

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
