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
// The page's date is older than the oldest year the user accepts.
inline constexpr std::string_view OldDocument = "Old Document";

}  // namespace quarvel::ErrorCategory
