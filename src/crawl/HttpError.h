#pragma once

#include <stdexcept>
#include <string>

namespace quarvel {

// A failed HTTP request: a final status of 400 or more, a name or connection
// failure, a certificate refused, an abort, too many redirects or a body over the size limit. The
// message names the URL and the reason; it never carries a proxy password.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    Status,            // the final response had a status of 400 or more
    Connect,           // name lookup, connection or transfer failure
    Certificate,       // the server's certificate failed verification (or no trust file)
    Aborted,           // Abort() was called while the request ran
    TooManyRedirects,  // more redirects than the client follows
    BodyTooLarge,      // the body passed the caller's limit
    BadUrl,            // the URL, a Location or the proxy settings cannot be used
    Busy,              // Get() was called while a request was in progress
  };

  // Whether the failure means the other side could not be reached at all: a
  // name that does not resolve or a connection refused, to the site itself
  // or to the proxy. A server that answered, however badly, was reached.
  enum class Reach { Reached, Site, Proxy };

  // What happened to a Connect failure, where the kind alone does not say
  // it: the name did not resolve, the connection could not be made, or the
  // library's own time-out ended the transfer. Other for everything else.
  enum class Cause { Other, NameNotFound, Refused, TimedOut };

  HttpError(Kind kind, const std::string& url, const std::string& message, int status = 0,
            Reach reach = Reach::Reached, Cause cause = Cause::Other)
      : std::runtime_error(message),
        kind_(kind),
        url_(url),
        status_(status),
        reach_(reach),
        cause_(cause) {}

  Kind kind() const { return kind_; }
  const std::string& url() const { return url_; }
  // The status of the last response received, 0 when none arrived.
  int status() const { return status_; }
  Reach reach() const { return reach_; }
  Cause cause() const { return cause_; }

 private:
  Kind kind_;
  std::string url_;
  int status_;
  Reach reach_;
  Cause cause_;
};

}  // namespace quarvel
