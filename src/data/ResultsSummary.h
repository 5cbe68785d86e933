#pragma once

// The counts of how a crawl went: the requests by status class and by
// outcome (from the responses table, when one was recorded) and the saved
// pages by site. Both tables are read only, on connections of their own, so
// the counts can be taken again and again while a crawl writes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class RecordTable;

struct Tally {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const Tally&) const = default;
};

// The responses file beside a pages table: responses.dat in its folder.
std::filesystem::path ResponsesFileFor(const std::filesystem::path& pagesFile);

struct ResponseCounts {
  bool present = false;  // false: no responses table (nothing was recorded)
  std::int64_t total = 0;
  // "2xx", "3xx", "4xx", "5xx", "other status", "no answer" (status 0) and
  // "queued" (asked, not answered yet), in that order, those above 0 only.
  std::vector<Tally> statusClasses;
  // The answered requests by Outcome ("saved", "not saved: <rule>", the
  // error text), most first; past `topOutcomes` the rest as "other".
  std::vector<Tally> outcomes;
};

// Counts the responses table file `file`; a missing file counts as not
// present. Throws EngineError when a file that is there cannot be read as one.
ResponseCounts CountResponses(const std::filesystem::path& file, size_t topOutcomes = 12);
// The same counts of the responses table of a store (the tables of a
// server), read in key order in bounded runs.
ResponseCounts CountResponses(RecordTable& responses, size_t topOutcomes = 12);

// The saved pages by site, kept up to date as a crawl adds pages: Update
// counts the pages above the last rowid it counted, and counts all again when
// the table's count says pages went (or the table was replaced).
class SiteTally {
 public:
  using SiteOf = std::function<std::string(std::string_view url)>;
  explicit SiteTally(SiteOf siteOf) : siteOf_(std::move(siteOf)) {}

  // Throws EngineError when `pagesFile` cannot be read as a pages table.
  void Update(const std::filesystem::path& pagesFile);
  // The same for the pages table of a store, which has no rowids: the sites
  // are counted again, in bounded runs in key order, whenever the table's
  // count differs from the pages counted, or the table counted before was
  // not the one `source` names (the server's connection string).
  void Update(RecordTable& pages, const std::string& source);

  std::int64_t Pages() const { return pages_; }
  std::int64_t Sites() const { return static_cast<std::int64_t>(bySite_.size()); }
  // The `n` sites with most pages, most first (ties in byte order of the
  // site), then "other sites" with the pages of the rest when there are more.
  std::vector<Tally> Top(size_t n) const;

 private:
  SiteOf siteOf_;
  std::filesystem::path file_;
  std::map<std::string, std::int64_t> bySite_;
  std::int64_t pages_ = 0;
  std::int64_t lastRowid_ = 0;
  std::string lastUrl_;
  std::string source_;  // the store counted last; "" after a file
};

}  // namespace quarvel
