#pragma once

// The error texts that the crawl hands to the error log. The log copies them
// into its entries unchanged, so they are fixed texts, not messages to reword.

#include <string_view>

namespace quarvel::ErrorCategory {

// The next URL cannot be read from the que table.
inline constexpr std::string_view UrlCorrupt = "URL Corrupt";
// The site's robots.txt excludes the URL.
inline constexpr std::string_view InRobotsTxt = "In Robots.txt";
// The request failed, or the fetched page reports a server error.
inline constexpr std::string_view ServerError = "Server Error";
// The request time-out expired.
inline constexpr std::string_view TimedOut = "Timed Out";
// The fetched page reports that it was not found.
inline constexpr std::string_view FileNotFound = "File Not Found";
// The fetched page reports that access is refused.
inline constexpr std::string_view Unauthorized = "Unauthorized";
// The fetched page reports a bad request.
inline constexpr std::string_view BadRequest = "Bad Request";
// The fetched page reports a redirect or a move.
inline constexpr std::string_view PageMoved = "Page Moved";
// With pages judged by their status code (OPTIONS STATUS), a failed request
// is named by what happened; an answer of 400 or more is logged with its code
// (see StatusErrorText in FailureText.h).
// The site's name does not resolve.
inline constexpr std::string_view NameNotFound = "Name Not Found";
// The site (or the proxy) refused the connection, or none could be made.
inline constexpr std::string_view ConnectionRefused = "Connection Refused";
// The server's certificate failed verification.
inline constexpr std::string_view CertificateRefused = "Certificate Refused";
// More redirects than the client follows.
inline constexpr std::string_view TooManyRedirects = "Too Many Redirects";
// The page's date is older than the oldest year the user accepts.
inline constexpr std::string_view OldDocument = "Old Document";

}  // namespace quarvel::ErrorCategory
