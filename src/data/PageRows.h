#pragma once

// The saved pages as a reader sees them: a connection of its own, opened
// read-only, on the database file, so that a view or an export over a large
// table never holds a lock the crawl (of this or another instance) waits for.
// Pages are read in runs in the order of their key, seeking past the last
// key read, so a run costs the same at the top and at the bottom of the
// table; the count comes from the count side table and never from a scan.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quarvel {

// The fields of a saved page, in the order of the database table.
enum class PageField { Title, Description, Keywords, URL, LastModified, FileSize, Email };
inline constexpr int kPageFieldCount = 7;
// "Title", "Description", ...: the field names of the table, which the
// exports use as their column names.
const std::vector<std::string_view>& PageFieldNames();

// One saved page; `values` in field order.
struct PageRow {
  std::int64_t rowid = 0;
  std::vector<std::string> values;
  const std::string& Field(PageField field) const { return values[static_cast<int>(field)]; }
};

// Which pages a view or an export takes. An empty part takes every page.
struct PageFilter {
  // The host of the page's URL, compared without regard to case (A-Z only);
  // a port or a user in the address does not count.
  std::string site;
  // Text found, without regard to case (A-Z only), in the title, the
  // description, the keywords or the URL.
  std::string match;

  bool Empty() const { return site.empty() && match.empty(); }
  // `values` holds the seven fields in table order.
  bool Matches(const std::vector<std::string_view>& values) const;
};

// The host part of an address: after "://" up to the path, query or
// fragment, without a user part or a port; empty when there is no "://".
std::string_view HostOfUrl(std::string_view url);

// A date of a Last-Modified header (RFC 1123, RFC 850 or asctime form) as
// seconds since 1970 (UTC); nullopt for text that is none of these ("Unknown").
std::optional<std::int64_t> ParseHttpDate(std::string_view text);
// `seconds` since 1970 in W3C form: 1994-11-06T08:49:37+00:00.
std::string W3cDateTime(std::int64_t seconds);

// How a sorted view orders its rows: by the key (the table's own order), or
// by another field read as what it holds.
struct PageOrder {
  PageField field = PageField::URL;
  bool descending = false;
};

// The pages table of a server ([PATHS] SERVER): its libpq connection string.
struct PagesOnServer {
  std::string conninfo;
};

class ServerStore;

class PageReader {
 public:
  // Opens `file` read-only. Throws EngineError when it is missing or is not a
  // database table file (the message names the file).
  explicit PageReader(const std::filesystem::path& file);
  // Connects to the server on a connection of the reader's own; throws
  // EngineError with the server's words. The server reads in key order
  // only: a descending run is refused (EngineError), and the ids of its
  // rows are their places in the last SortedRowids of this reader or the
  // one handed to AdoptSortedKeys (0 in a run).
  explicit PageReader(const PagesOnServer& server);
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // The number of saved pages, from the count side table.
  std::int64_t Count();

  // The outcome of a run: the key of the last page looked at (the next run
  // starts after it), and whether the end of the table was reached.
  struct Run {
    std::optional<std::string> lastKey;
    bool end = false;
    std::int64_t looked = 0;  // pages read, taken or not
  };
  // Pages after `afterKey` (from the first when unset) in key order that
  // pass `filter`, at most `limit` of them appended to `out`, looking at no
  // more than `scanBound` pages (so that a filter that matches rarely does
  // not read the whole table in one call). Descending reads before the key.
  Run ReadRun(const std::optional<std::string>& afterKey, int limit, const PageFilter& filter,
              std::int64_t scanBound, std::vector<PageRow>& out, bool descending = false);

  // ReadRun without copies: each page that passes is handed to `visit` as
  // its rowid and field values, valid during the call only.
  using PageVisit = std::function<void(std::int64_t rowid, const std::vector<std::string_view>&)>;
  Run VisitRun(const std::optional<std::string>& afterKey, int limit, const PageFilter& filter,
               std::int64_t scanBound, const PageVisit& visit, bool descending = false);

  // The page whose URL is `url`, if there is one.
  std::optional<PageRow> Find(std::string_view url);

  // The pages of `rowids`, in that order, appended to `out` (a page removed
  // meanwhile is left out).
  void ReadRows(const std::vector<std::int64_t>& rowids, std::vector<PageRow>& out);

  // Every page that passes `filter`, ordered by `order` as a spreadsheet
  // would: FileSize as a number (text that is none after every number),
  // LastModified as a date (text that is none after every date), the other
  // fields by their bytes; equal values keep the URL's order, either way.
  // Reads the table once.
  // `progress` is told the pages read so far and the count; a set `cancel`
  // ends the read early with an empty result.
  std::vector<std::int64_t> SortedRowids(
      const PageOrder& order, const PageFilter& filter,
      const std::function<void(std::int64_t done, std::int64_t all)>& progress,
      const std::atomic<bool>* cancel = nullptr);

  // Whether the pages are on a server.
  bool OnServer() const { return server_ != nullptr; }
  // On a server: the URLs of the last SortedRowids, by their ids (taken from
  // the reader), and the ids of another reader's sort made this reader's.
  std::vector<std::string> TakeSortedKeys() { return std::move(sortedKeys_); }
  void AdoptSortedKeys(std::vector<std::string> keys) { sortedKeys_ = std::move(keys); }

 private:
  Run VisitServerRun(const std::optional<std::string>& afterKey, int limit,
                     const PageFilter& filter, std::int64_t scanBound, const PageVisit& visit);
  std::vector<std::int64_t> SortedServerRows(
      const PageOrder& order, const PageFilter& filter,
      const std::function<void(std::int64_t done, std::int64_t all)>& progress,
      const std::atomic<bool>* cancel);

  sqlite3_stmt* Prepare(const char* sql);
  void CloseAll() noexcept;
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* first_ = nullptr;
  sqlite3_stmt* after_ = nullptr;
  sqlite3_stmt* last_ = nullptr;
  sqlite3_stmt* before_ = nullptr;
  sqlite3_stmt* byRowid_ = nullptr;
  sqlite3_stmt* byUrl_ = nullptr;
  std::unique_ptr<ServerStore> server_;
  std::vector<std::string> sortedKeys_;  // on a server: the URL of each sorted id
};

}  // namespace quarvel
