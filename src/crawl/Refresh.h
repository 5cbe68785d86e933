#pragma once

// Keeping the saved pages fresh (Database > Refresh Saved Pages, "/refresh"):
// each saved page is asked for again, conditionally where its record or the
// responses table lets the server say "not modified", and its record is kept,
// replaced or removed by the answer. Links are not followed and the que is
// not touched. Crawler::RunRefresh (CrawlerRefresh.cpp) runs it with the
// cycle's own requests; this room holds what it decides with.
//
// The position: a refresh walks the pages table in key order and, after each
// page, writes that page's URL into refresh.pos beside the database file.
// Stop, a crash or a kill leaves the file, and the next refresh starts after
// the URL it names (at most the page in hand at a crash is asked again); a
// refresh that reaches the end removes it, so the next one starts from the
// first page.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileWriter.h"
#include "crawl/SaveRules.h"

namespace quarvel {

inline constexpr const char* kRefreshPositionFileName = "refresh.pos";

class RefreshPosition {
 public:
  explicit RefreshPosition(std::filesystem::path file) : file_(file), writer_(std::move(file)) {}
  const std::filesystem::path& File() const { return file_; }
  // The URL of the last page done; nothing when no refresh was left
  // unfinished (or the file cannot be read).
  std::optional<std::string> Load() const;
  // Throws std::system_error when the file cannot be written.
  void Save(std::string_view url);
  void Clear() noexcept;

 private:
  std::filesystem::path file_;
  // Written once a page, so kept open and overwritten in place: the URL
  // and a line end, which a reader needs to see (a shorter URL over a
  // longer one leaves old bytes after the line end until the file is cut).
  InPlaceFile writer_;
};

// The conditional request header lines of a saved page: If-Modified-Since
// with its stored Last-Modified when that is a date a server can compare
// ("Unknown" and other texts are not sent), If-None-Match with the ETag of
// its last answer when there is one.
std::vector<std::string> ConditionalHeaders(std::string_view lastModified,
                                            const std::optional<std::string>& etag);

// What became of one saved page.
enum class RefreshOutcome {
  Unchanged,  // 304: the record stays
  Replaced,   // 200 that passes the save rules: the record is the new one
  Removed,    // 200 refused by the save rules, or 404 / 410
  Failed,     // any other failure (a time-out, a 5xx, robots.txt): it stays
};

struct RefreshCounts {
  std::int64_t total = 0;  // pages to ask in this refresh (after the position)
  std::int64_t done = 0;
  std::int64_t unchanged = 0;
  std::int64_t replaced = 0;
  std::int64_t removed = 0;
  std::int64_t failed = 0;
  void Add(RefreshOutcome outcome);
  // "Refreshed 10 of 12 pages: 7 unchanged, 2 replaced, 1 removed, 0 failed"
  std::string Text() const;
};

// The error-log text of a record removed after an answer with `status`.
std::string RemovedForStatusText(int status);
// The error-log text of a record removed because its new page is refused by
// the save rules, naming the rule: "Removed: not saved: <rule>".
std::string RemovedByRulesText(const SaveInput& input, const SaveDecision& decision, bool noIndex);

}  // namespace quarvel
