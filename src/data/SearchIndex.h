#pragma once

// Full-text search of the saved pages. The index is a file of its own beside
// the pages table (search.dat: an FTS5 table over Title, Description,
// Keywords and URL, the page's rowid as its own), so the pages table and its
// schema stay as they are. The pages table is only ever read, on a
// connection of its own, so a search works while a crawl writes.
//
// Before each search the index is brought up to date: pages with a rowid
// above the highest one indexed are added; when the counts still disagree
// (pages were deleted, or the table was emptied or replaced) the index is
// built again from scratch, into a new file that is renamed over the old
// one. A missing or damaged index file is built again the same way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/TableEngine.h"

namespace quarvel {

// A search that cannot be read as one: empty, or refused by the FTS5 query
// parser. The text says so in words for the user.
class SearchQueryError : public EngineError {
 public:
  using EngineError::EngineError;
};

// The index file of a pages table: search.dat in the same folder.
std::filesystem::path SearchIndexFileFor(const std::filesystem::path& pagesFile);

// Removes the index of a pages table that was emptied, so that the text of
// the deleted pages is not kept in it; the next search builds it anew.
// Never throws: an index that cannot be removed is found out of date then.
void RemoveSearchIndex(const std::filesystem::path& pagesFile) noexcept;

// The FTS5 query for the words a user typed. Each word is matched as it is
// written, punctuation included ("example.com" matches the words "example"
// and "com" next to each other), so no typed text is query syntax except:
// "a phrase" in double quotes, a word ending in * (any word that begins
// so), and OR, AND, NOT in capitals between two words. Throws
// SearchQueryError for a search without words.
std::string MatchExpression(std::string_view typed);

// What bringing the index up to date did.
struct IndexUpdate {
  enum class Kind { UpToDate, Added, Rebuilt };
  Kind kind = Kind::UpToDate;
  std::int64_t added = 0;    // pages added (all of them for a rebuild)
  std::int64_t indexed = 0;  // pages in the index afterwards
  std::string reason;        // why it was rebuilt ("" otherwise)
};

// One page found: its address and title as the pages table holds them, and
// the best-matching stretch of its text (as UTF-8) in which the matching
// words are enclosed by kMatchStart and kMatchEnd.
struct SearchHit {
  std::string url;
  std::string title;
  std::string snippet;
  double score = 0;        // bm25: lower is better
  std::int64_t rowid = 0;  // the page's rowid in the pages table
};

inline constexpr char kMatchStart = '\x02';
inline constexpr char kMatchEnd = '\x03';

// `snippet` with its match marks replaced by `open` and `close`.
std::string MarkMatches(std::string_view snippet, std::string_view open, std::string_view close);

class SearchIndex {
 public:
  // (pages done, pages in all) while the index is built or added to; (-1, 0)
  // while it waits for another program that is updating the same index.
  using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

  SearchIndex(std::filesystem::path pagesFile, std::filesystem::path indexFile);

  const std::filesystem::path& IndexFile() const { return indexFile_; }

  // Brings the index up to date with the pages table (see the head of this
  // file). Throws EngineError when the pages table cannot be read; one
  // updater at a time works on an index (a lock file beside it), the others
  // wait and then find it up to date.
  IndexUpdate Update(const Progress& progress = {});

  // The pages that match `typed` (MatchExpression), best first by bm25 with
  // the title weighted most, then description and keywords, then the
  // address; at most `limit`. Brings the index up to date first unless
  // `update` is false. A damaged index found by the search is built again
  // and the search run once more.
  std::vector<SearchHit> Search(std::string_view typed, int limit, const Progress& progress = {},
                                bool update = true);

 private:
  std::filesystem::path pagesFile_;
  std::filesystem::path indexFile_;
};

}  // namespace quarvel
