#include "data/SearchIndex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "data/RecordFormats.h"
#include "data/SqliteHandle.h"

namespace quarvel {

namespace {

using sqlite::Db;
using sqlite::FileDamaged;
using sqlite::Statement;

// The layout of search.dat. SearchState holds what the index was made from:
// the pages table's file name, how many pages it holds and the highest rowid
// with that page's address, which tells an append (new rowids above it) from
// a table that was emptied and filled again (the address at that rowid
// differs). A file of another Version is built again.
constexpr int kIndexVersion = 1;
constexpr const char* kIndexSchema =
    "CREATE VIRTUAL TABLE Search USING fts5(Title, Description, Keywords, URL, "
    "tokenize = 'unicode61 remove_diacritics 2');\n"
    "INSERT INTO Search(Search, rank) VALUES('rank', 'bm25(4.0, 2.0, 2.0, 1.0)');\n"
    "CREATE TABLE SearchState (id INTEGER PRIMARY KEY CHECK (id = 1), Version INTEGER NOT NULL, "
    "PagesFile TEXT NOT NULL, Pages INTEGER NOT NULL, LastRowid INTEGER NOT NULL, "
    "LastURL TEXT NOT NULL);\n";

constexpr std::int64_t kProgressStep = 4096;

// One updater of an index at a time: an flock lock on NAME.lock beside it,
// released when the process ends however it ends. While another holds it
// the caller's progress hears (-1, 0) every 50 ms, so that a window goes on
// painting; after kLockWait the update gives up and says why.
constexpr std::chrono::seconds kLockWait{120};

class UpdateLock {
 public:
  UpdateLock(const std::filesystem::path& indexFile, const SearchIndex::Progress& progress) {
    const std::string name = indexFile.string() + ".lock";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot make the search index's lock file " + name);
    }
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
        ::close(fd_);
        if (error == EWOULDBLOCK) {
          throw EngineError("another program has been bringing the search index " +
                            indexFile.string() + " up to date for two minutes; try again later");
        }
        throw std::system_error(error, std::generic_category(), "cannot lock " + name);
      }
      if (progress) progress(-1, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~UpdateLock() { ::close(fd_); }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  int fd_ = -1;
};

struct IndexState {
  std::string pagesFile;
  std::int64_t pages = 0;
  std::int64_t lastRowid = 0;
  std::string lastUrl;
};

struct PagesState {
  std::int64_t count = 0;
  std::int64_t maxRowid = 0;
};

PagesState ReadPagesState(Db& pages) {
  PagesState state;
  Statement count(pages, "SELECT n FROM \"PagesCount\"", "reading the pages count");
  if (count.Step()) state.count = count.Int(0);
  Statement last(pages, "SELECT max(rowid) FROM \"Pages\"", "reading the pages table");
  if (last.Step()) state.maxRowid = last.Int(0);
  return state;
}

// What an existing index file says it holds; nullopt with `problem` set when
// it is missing or not readable as an index.
std::optional<IndexState> ReadIndexState(const std::filesystem::path& file, std::string& problem) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    problem = "there was no index";
    return std::nullopt;
  }
  try {
    Db index(file, SQLITE_OPEN_READONLY, "the search index");
    Statement read(index,
                   "SELECT Version, PagesFile, Pages, LastRowid, LastURL FROM SearchState "
                   "WHERE id = 1",
                   "reading the search index");
    if (!read.Step() || read.Int(0) != kIndexVersion) {
      problem = "the index was of another kind";
      return std::nullopt;
    }
    IndexState state;
    state.pagesFile = std::string(read.Text(1));
    state.pages = read.Int(2);
    state.lastRowid = read.Int(3);
    state.lastUrl = std::string(read.Text(4));
    // The FTS5 tables answer too: their structure record is read by every
    // query. Damage further in is found by the query itself (Search).
    Statement probe(index, "SELECT length(block) FROM Search_data WHERE id = 10",
                    "reading the search index");
    if (!probe.Step()) {
      problem = "the index was damaged (no structure record)";
      return std::nullopt;
    }
    return state;
  } catch (const EngineError& e) {
    problem = std::string("the index was damaged (") + e.what() + ")";
    return std::nullopt;
  }
}

std::string UrlAt(Db& pages, std::int64_t rowid) {
  Statement read(pages, "SELECT URL FROM \"Pages\" WHERE rowid = ?", "reading the pages table");
  read.Bind(1, rowid);
  return read.Step() ? std::string(read.Text(0)) : std::string();
}

std::int64_t CountAbove(Db& pages, std::int64_t rowid) {
  Statement read(pages, "SELECT count(*) FROM \"Pages\" WHERE rowid > ?",
                 "reading the pages table");
  read.Bind(1, rowid);
  return read.Step() ? read.Int(0) : 0;
}

// Copies the pages above `afterRowid` into the open index `index` (inside
// its transaction) and moves `state` on. Text that is not UTF-8 is indexed
// as Latin-1, the way the windows show it.
void CopyPages(Db& pages, Db& index, std::int64_t afterRowid, std::int64_t total,
               const SearchIndex::Progress& progress, IndexState& state) {
  Statement read(pages,
                 "SELECT rowid, Title, Description, Keywords, URL FROM \"Pages\" WHERE rowid > ? "
                 "ORDER BY rowid",
                 "reading the pages table");
  Statement write(index,
                  "INSERT INTO Search(rowid, Title, Description, Keywords, URL) "
                  "VALUES (?, ?, ?, ?, ?)",
                  "adding to the search index");
  read.Bind(1, afterRowid);
  std::int64_t done = 0;
  std::string converted;
  while (read.Step()) {
    const std::int64_t rowid = read.Int(0);
    write.Bind(1, rowid);
    for (int field = 1; field <= 4; ++field) {
      const std::string_view text = read.Text(field);
      if (IsUtf8(text)) {
        write.BindCopy(field + 1, text);
      } else {
        converted = AsUtf8(text);
        write.BindCopy(field + 1, converted);
      }
    }
    write.Step();
    write.Reset();
    state.lastRowid = rowid;
    state.lastUrl = std::string(read.Text(4));
    ++state.pages;
    ++done;
    if (progress && done % kProgressStep == 0) progress(done, total);
  }
  if (progress) progress(done, total);
}

void WriteState(Db& index, const IndexState& state) {
  Statement write(index,
                  "INSERT OR REPLACE INTO SearchState (id, Version, PagesFile, Pages, LastRowid, "
                  "LastURL) VALUES (1, ?, ?, ?, ?, ?)",
                  "writing the search index");
  write.Bind(1, kIndexVersion);
  write.BindCopy(2, state.pagesFile);
  write.Bind(3, state.pages);
  write.Bind(4, state.lastRowid);
  write.BindCopy(5, state.lastUrl);
  write.Step();
}

void SyncFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Builds the index of every page into a new file and renames it over
// `indexFile`, so that a search never sees half an index and a crash leaves
// the old one (or none).
IndexState Rebuild(Db& pages, const std::filesystem::path& pagesFile,
                   const std::filesystem::path& indexFile, std::int64_t total,
                   const SearchIndex::Progress& progress) {
  const std::filesystem::path building = indexFile.string() + ".new";
  std::error_code ec;
  std::filesystem::remove(building, ec);
  IndexState state;
  state.pagesFile = pagesFile.filename().string();
  {
    Db index(building, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "the new search index");
    // The file is renamed into place only once it is whole and synced, so
    // it needs no journal of its own while it is built.
    index.Exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536",
               "preparing the new search index");
    index.Exec("BEGIN", "building the search index");
    index.Exec(kIndexSchema, "building the search index");
    CopyPages(pages, index, 0, total, progress, state);
    WriteState(index, state);
    index.Exec("COMMIT", "building the search index");
    // One segment answers a query faster than many.
    index.Exec("INSERT INTO Search(Search) VALUES('optimize')", "building the search index");
  }
  SyncFile(building);
  std::filesystem::rename(building, indexFile);
  SyncFile(indexFile.parent_path().empty() ? "." : indexFile.parent_path());
  return state;
}

}  // namespace

std::filesystem::path SearchIndexFileFor(const std::filesystem::path& pagesFile) {
  return pagesFile.parent_path() / "search.dat";
}

void RemoveSearchIndex(const std::filesystem::path& pagesFile) noexcept {
  try {
    const std::filesystem::path index = SearchIndexFileFor(pagesFile);
    std::error_code ec;
    std::filesystem::remove(index, ec);
    std::filesystem::remove(index.string() + ".new", ec);
  } catch (const std::exception&) {
    // Out of memory for a path: the index is rebuilt when the counts differ.
  }
}

namespace {

void AppendQuoted(std::string& out, std::string_view word) {
  out += '"';
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

struct QueryPart {
  std::string text;
  bool isOperator = false;
  std::string_view word;  // the operator as typed
};

}  // namespace

std::string MatchExpression(std::string_view typed) {
  std::vector<QueryPart> parts;
  size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < typed.size()) {
    if (space(typed[i])) {
      ++i;
      continue;
    }
    QueryPart part;
    if (typed[i] == '"') {
      const size_t close = typed.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? typed.size() : close;
      AppendQuoted(part.text, typed.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? typed.size() : close + 1;
      if (i < typed.size() && typed[i] == '*') {
        part.text += '*';
        ++i;
      }
    } else {
      size_t end = i;
      while (end < typed.size() && !space(typed[end])) ++end;
      const std::string_view word = typed.substr(i, end - i);
      i = end;
      if (word == "OR" || word == "AND" || word == "NOT") {
        part.isOperator = true;
        part.word = word;
      } else if (word.size() > 1 && word.back() == '*') {
        AppendQuoted(part.text, word.substr(0, word.size() - 1));
        part.text += '*';
      } else {
        AppendQuoted(part.text, word);
      }
    }
    parts.push_back(std::move(part));
  }
  // An operator counts as one only between two words; anywhere else it is a
  // word like any other.
  // "a OR NOT b" is four words.
  std::string out;
  for (size_t p = 0; p < parts.size(); ++p) {
    QueryPart& part = parts[p];
    if (part.isOperator) {
      const bool between =
          p > 0 && !parts[p - 1].isOperator && p + 1 < parts.size() && !parts[p + 1].isOperator;
      if (between) {
        out += ' ';
        out += part.word;
        continue;
      }
      AppendQuoted(part.text, part.word);
    }
    if (!out.empty()) out += ' ';
    out += part.text;
  }
  if (out.empty()) throw SearchQueryError("type one or more words to search for");
  return out;
}

std::string MarkMatches(std::string_view snippet, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(snippet.size() + 16);
  for (char c : snippet) {
    if (c == kMatchStart) {
      out += open;
    } else if (c == kMatchEnd) {
      out += close;
    } else {
      out += c;
    }
  }
  return out;
}

SearchIndex::SearchIndex(std::filesystem::path pagesFile, std::filesystem::path indexFile)
    : pagesFile_(std::move(pagesFile)), indexFile_(std::move(indexFile)) {}

namespace {

IndexUpdate BringUpToDate(const std::filesystem::path& pagesFile,
                          const std::filesystem::path& indexFile, bool force,
                          const SearchIndex::Progress& progress) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pagesFile, ec)) {
    throw EngineError("there is no pages table at " + pagesFile.string());
  }
  const UpdateLock lock(indexFile, progress);
  Db pages(pagesFile, SQLITE_OPEN_READONLY, "the pages table");
  // One read transaction: the count and the pages are those of one moment
  // of a crawl that goes on writing.
  pages.Exec("BEGIN", "reading the pages table");
  const PagesState now = ReadPagesState(pages);
  IndexUpdate result;
  std::string problem;
  std::optional<IndexState> state = ReadIndexState(indexFile, problem);
  if (force && state) {
    problem = "the index was damaged";
    state.reset();
  }
  if (state && state->pagesFile != pagesFile.filename().string()) {
    problem = "the index was made for another pages table";
    state.reset();
  }
  if (state && (state->lastRowid > now.maxRowid ||
                (state->lastRowid > 0 && UrlAt(pages, state->lastRowid) != state->lastUrl))) {
    problem = "pages were deleted or replaced";
    state.reset();
  }
  std::int64_t newPages = 0;
  if (state) {
    newPages = CountAbove(pages, state->lastRowid);
    if (state->pages + newPages != now.count) {
      problem = "the index held " + std::to_string(state->pages) + " of " +
                std::to_string(now.count) + " pages";
      state.reset();
    }
  }
  if (!state) {
    const IndexState built = Rebuild(pages, pagesFile, indexFile, now.count, progress);
    result.kind = IndexUpdate::Kind::Rebuilt;
    result.added = built.pages;
    result.indexed = built.pages;
    result.reason = problem;
    return result;
  }
  result.indexed = state->pages;
  if (newPages == 0) return result;
  Db index(indexFile, SQLITE_OPEN_READWRITE, "the search index");
  index.Exec("BEGIN IMMEDIATE", "adding to the search index");
  CopyPages(pages, index, state->lastRowid, newPages, progress, *state);
  WriteState(index, *state);
  index.Exec("COMMIT", "adding to the search index");
  result.kind = IndexUpdate::Kind::Added;
  result.added = newPages;
  result.indexed = state->pages;
  return result;
}

std::vector<SearchHit> RunQuery(const std::filesystem::path& indexFile,
                                const std::string& expression, std::string_view typed, int limit) {
  Db index(indexFile, SQLITE_OPEN_READONLY, "the search index");
  Statement query(index,
                  "SELECT URL, Title, snippet(Search, -1, ?3, ?4, '\xE2\x80\xA6', 16), rank, "
                  "rowid FROM Search WHERE Search MATCH ?1 ORDER BY rank LIMIT ?2",
                  "searching");
  query.BindCopy(1, expression);
  query.Bind(2, limit);
  query.BindCopy(3, std::string_view(&kMatchStart, 1));
  query.BindCopy(4, std::string_view(&kMatchEnd, 1));
  std::vector<SearchHit> hits;
  try {
    while (query.Step()) {
      SearchHit hit;
      hit.url = std::string(query.Text(0));
      hit.title = std::string(query.Text(1));
      hit.snippet = std::string(query.Text(2));
      hit.score = query.Real(3);
      hit.rowid = query.Int(4);
      hits.push_back(std::move(hit));
    }
  } catch (const FileDamaged&) {
    throw;
  } catch (const EngineError& e) {
    const std::string message = e.what();
    if (message.find("fts5:") != std::string::npos) {
      throw SearchQueryError("the search \"" + std::string(typed) +
                             "\" could not be read: " + message.substr(message.find("fts5:")));
    }
    throw;
  }
  return hits;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The index holds text made UTF-8; a page whose address or title was stored
// in other bytes gets them back from the pages table, so that it is shown,
// opened and looked up by the bytes the table holds. A page that is no
// longer there keeps the index's text.
void RestoreStoredBytes(const std::filesystem::path& pagesFile, std::vector<SearchHit>& hits) {
  std::optional<Db> pages;
  std::optional<Statement> read;
  for (SearchHit& hit : hits) {
    if (IsAscii(hit.url) && IsAscii(hit.title)) continue;
    if (!pages) {
      pages.emplace(pagesFile, SQLITE_OPEN_READONLY, "the pages table");
      read.emplace(*pages, "SELECT URL, Title FROM \"Pages\" WHERE rowid = ?",
                   "reading the pages table");
    }
    read->Reset();
    read->Bind(1, hit.rowid);
    if (read->Step() && AsUtf8(read->Text(0)) == hit.url) {
      hit.url = std::string(read->Text(0));
      hit.title = std::string(read->Text(1));
    }
  }
}

}  // namespace

IndexUpdate SearchIndex::Update(const Progress& progress) {
  return BringUpToDate(pagesFile_, indexFile_, false, progress);
}

std::vector<SearchHit> SearchIndex::Search(std::string_view typed, int limit,
                                           const Progress& progress, bool update) {
  const std::string expression = MatchExpression(typed);
  if (update) BringUpToDate(pagesFile_, indexFile_, false, progress);
  std::vector<SearchHit> hits;
  try {
    hits = RunQuery(indexFile_, expression, typed, limit);
  } catch (const FileDamaged&) {
    BringUpToDate(pagesFile_, indexFile_, true, progress);
    hits = RunQuery(indexFile_, expression, typed, limit);
  }
  RestoreStoredBytes(pagesFile_, hits);
  return hits;
}

}  // namespace quarvel
