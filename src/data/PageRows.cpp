#include "data/PageRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <utility>

#include "data/ServerTables.h"
#include "data/TableEngine.h"

namespace quarvel {

namespace {

// The records a server read asks for in one statement.
constexpr std::int64_t kServerRun = 1000;

char FoldAz(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAz(a[i]) != FoldAz(b[i])) return false;
  }
  return true;
}

bool ContainsFolded(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  const char first = FoldAz(part[0]);
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (FoldAz(text[i]) == first && EqualsFolded(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return text ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Digits(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// 1-12 for "Jan".."Dec" (any case), 0 for anything else.
unsigned MonthOf(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (EqualsFolded(word, kMonths[i])) return i + 1;
  }
  return 0;
}

bool ParseClock(std::string_view text, int& seconds) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  const std::string_view h = text.substr(0, 2), m = text.substr(3, 2), s = text.substr(6, 2);
  if (!AllDigits(h) || !AllDigits(m) || !AllDigits(s)) return false;
  const int hours = Digits(h), minutes = Digits(m), secs = Digits(s);
  if (hours > 23 || minutes > 59 || secs > 60) return false;
  seconds = hours * 3600 + minutes * 60 + std::min(secs, 59);
  return true;
}

std::vector<std::string_view> DateTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-') ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Sort keys of a field read as what it holds: a number or a date first (by
// value), then any other text (by its bytes). Equal keys keep the order
// they were read in, the URL's (a stable sort), so no URL is held.
struct SortKey {
  bool isText = true;
  std::int64_t number = 0;
  std::string text;
  std::int64_t rowid = 0;
};

SortKey KeyOf(PageField field, std::string_view value) {
  SortKey key;
  if (field == PageField::FileSize) {
    if (AllDigits(value) && value.size() <= 18) {
      key.isText = false;
      key.number = 0;
      for (const char c : value) key.number = key.number * 10 + (c - '0');
      return key;
    }
  } else if (field == PageField::LastModified) {
    if (const auto seconds = ParseHttpDate(value)) {
      key.isText = false;
      key.number = *seconds;
      return key;
    }
  }
  key.text = std::string(value);
  return key;
}

bool KeyLess(const SortKey& a, const SortKey& b) {
  if (a.isText != b.isText) return !a.isText;
  return a.isText ? a.text < b.text : a.number < b.number;
}

}  // namespace

const std::vector<std::string_view>& PageFieldNames() {
  return SchemaOf(TableKind::Database).fields;
}

bool PageFilter::Matches(const std::vector<std::string_view>& values) const {
  const std::string_view url = values[static_cast<int>(PageField::URL)];
  if (!site.empty() && !EqualsFolded(HostOfUrl(url), site)) return false;
  if (match.empty()) return true;
  for (const PageField field :
       {PageField::Title, PageField::URL, PageField::Description, PageField::Keywords}) {
    if (ContainsFolded(values[static_cast<int>(field)], match)) return true;
  }
  return false;
}

std::string_view HostOfUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  std::vector<std::string_view> tokens = DateTokens(text);
  // The day of the week leads every form; it says nothing the date does not.
  if (tokens.size() < 5 || AllDigits(tokens[0]) || MonthOf(tokens[0]) != 0) return std::nullopt;
  tokens.erase(tokens.begin());
  unsigned month = 0;
  int clock = -1;
  std::vector<std::string_view> numbers;
  bool zoneSeen = false;
  for (const std::string_view token : tokens) {
    if (zoneSeen) return std::nullopt;
    int seconds = 0;
    if (const unsigned m = MonthOf(token); m != 0 && month == 0) {
      month = m;
      // asctime puts the day after the month; the others before it.
      if (numbers.empty()) numbers.emplace_back();
    } else if (ParseClock(token, seconds) && clock < 0) {
      clock = seconds;
    } else if (AllDigits(token)) {
      numbers.push_back(token);
    } else if (EqualsFolded(token, "GMT") || EqualsFolded(token, "UTC")) {
      zoneSeen = true;
    } else {
      return std::nullopt;
    }
  }
  // Day and year, with an empty place where the month came first.
  numbers.erase(std::remove(numbers.begin(), numbers.end(), std::string_view()), numbers.end());
  if (month == 0 || clock < 0 || numbers.size() != 2) return std::nullopt;
  const std::string_view dayText = numbers[0], yearText = numbers[1];
  if (dayText.size() > 2 || (yearText.size() != 2 && yearText.size() != 4)) return std::nullopt;
  const int day = Digits(dayText);
  std::int64_t year = Digits(yearText);
  // Two-digit years (RFC 850) read as the nearest century's.
  if (yearText.size() == 2) year += year < 70 ? 2000 : 1900;
  if (day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) return std::nullopt;
  return DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + clock;
}

std::string W3cDateTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days (the inverse of DaysFromCivil).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  std::array<char, 64> out{};
  std::snprintf(out.data(), out.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lld+00:00",
                static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return out.data();
}

PageReader::PageReader(const std::filesystem::path& file) : file_(file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) Fail("cannot open: the file is missing");
  if (TableKindOfFile(file) != TableKind::Database) {
    Fail("cannot open: the file is not a database table file");
  }
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  db_ = db;
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    Fail("cannot open: " + why);
  }
  // A writer's commit takes the lock briefly; a read waits for it as the
  // engine's own connections do.
  sqlite3_busy_timeout(db_, 1500);
  try {
    static constexpr const char* kFields =
        "SELECT rowid, Title, Description, Keywords, URL, LastModified, FileSize, Email "
        "FROM Pages ";
    count_ = Prepare("SELECT n FROM PagesCount WHERE id = 1");
    first_ = Prepare((std::string(kFields) + "ORDER BY URL").c_str());
    after_ = Prepare((std::string(kFields) + "WHERE URL > ?1 ORDER BY URL").c_str());
    last_ = Prepare((std::string(kFields) + "ORDER BY URL DESC").c_str());
    before_ = Prepare((std::string(kFields) + "WHERE URL < ?1 ORDER BY URL DESC").c_str());
    byRowid_ = Prepare((std::string(kFields) + "WHERE rowid = ?1").c_str());
    byUrl_ = Prepare((std::string(kFields) + "WHERE URL = ?1").c_str());
  } catch (...) {
    CloseAll();
    throw;
  }
}

PageReader::PageReader(const PagesOnServer& server)
    : server_(std::make_unique<ServerStore>(server.conninfo)) {}

PageReader::~PageReader() {
  CloseAll();
}

void PageReader::CloseAll() noexcept {
  for (sqlite3_stmt** statement :
       {&count_, &first_, &after_, &last_, &before_, &byRowid_, &byUrl_}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

void PageReader::Fail(const std::string& what) const {
  throw EngineError(file_.string() + ": " + what);
}

sqlite3_stmt* PageReader::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
  }
  return statement;
}

std::int64_t PageReader::Count() {
  if (server_) return server_->Table("Pages").Count();
  sqlite3_reset(count_);
  const int rc = sqlite3_step(count_);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(count_);
    Fail(std::string("cannot count: ") + sqlite3_errmsg(db_));
  }
  const std::int64_t n = sqlite3_column_int64(count_, 0);
  sqlite3_reset(count_);
  return n;
}

PageReader::Run PageReader::ReadRun(const std::optional<std::string>& afterKey, int limit,
                                    const PageFilter& filter, std::int64_t scanBound,
                                    std::vector<PageRow>& out, bool descending) {
  return VisitRun(
      afterKey, limit, filter, scanBound,
      [&](std::int64_t rowid, const std::vector<std::string_view>& values) {
        PageRow row;
        row.rowid = rowid;
        row.values.assign(values.begin(), values.end());
        out.push_back(std::move(row));
      },
      descending);
}

PageReader::Run PageReader::VisitRun(const std::optional<std::string>& afterKey, int limit,
                                     const PageFilter& filter, std::int64_t scanBound,
                                     const PageVisit& visit, bool descending) {
  if (server_) {
    if (descending) throw EngineError("the table server: the pages are read in key order only");
    return VisitServerRun(afterKey, limit, filter, scanBound, visit);
  }
  sqlite3_stmt* statement =
      afterKey ? (descending ? before_ : after_) : (descending ? last_ : first_);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (afterKey) {
    sqlite3_bind_text(statement, 1, afterKey->data(), static_cast<int>(afterKey->size()),
                      SQLITE_TRANSIENT);
  }
  Run run;
  run.lastKey = afterKey;
  int taken = 0;
  std::vector<std::string_view> values(kPageFieldCount);
  while (taken < limit && run.looked < scanBound) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
      run.end = true;
      break;
    }
    if (rc != SQLITE_ROW) {
      sqlite3_reset(statement);
      Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
    }
    ++run.looked;
    for (int i = 0; i < kPageFieldCount; ++i) values[i] = ColumnText(statement, i + 1);
    if (filter.Matches(values)) {
      visit(sqlite3_column_int64(statement, 0), values);
      ++taken;
    }
    // Taken after the visit: the values are the statement's until it steps.
    const std::string_view key = values[static_cast<int>(PageField::URL)];
    run.lastKey.emplace(key);
  }
  sqlite3_reset(statement);
  return run;
}

PageReader::Run PageReader::VisitServerRun(const std::optional<std::string>& afterKey, int limit,
                                           const PageFilter& filter, std::int64_t scanBound,
                                           const PageVisit& visit) {
  // Runs of the server's records; those after the one that fills the limit
  // are read again by the next run.
  const SelectedScan scan = ScanSelected(server_->Table("Pages"), afterKey, limit, scanBound,
                                         kServerRun, static_cast<int>(PageField::URL),
                                         [&](const std::vector<std::string_view>& values) {
                                           if (!filter.Matches(values)) return false;
                                           visit(0, values);
                                           return true;
                                         });
  Run run;
  run.lastKey = scan.lastKey;
  run.end = scan.end;
  run.looked = scan.looked;
  return run;
}

std::optional<PageRow> PageReader::Find(std::string_view url) {
  if (server_) {
    std::optional<Record> record = server_->Table("Pages").Find(url);
    if (!record) return std::nullopt;
    PageRow row;
    row.values = std::move(*record);
    row.values.resize(kPageFieldCount);
    return row;
  }
  sqlite3_reset(byUrl_);
  sqlite3_bind_text(byUrl_, 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(byUrl_);
  std::optional<PageRow> found;
  if (rc == SQLITE_ROW) {
    found.emplace();
    found->rowid = sqlite3_column_int64(byUrl_, 0);
    for (int i = 0; i < kPageFieldCount; ++i) found->values.emplace_back(ColumnText(byUrl_, i + 1));
  }
  sqlite3_reset(byUrl_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
  return found;
}

void PageReader::ReadRows(const std::vector<std::int64_t>& rowids, std::vector<PageRow>& out) {
  if (server_) {
    for (const std::int64_t id : rowids) {
      if (id < 0 || static_cast<size_t>(id) >= sortedKeys_.size()) continue;
      std::optional<PageRow> row = Find(sortedKeys_[static_cast<size_t>(id)]);
      if (!row) continue;
      row->rowid = id;
      out.push_back(std::move(*row));
    }
    return;
  }
  // One read transaction for the whole run, not one per row.
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::int64_t rowid : rowids) {
    sqlite3_reset(byRowid_);
    sqlite3_bind_int64(byRowid_, 1, rowid);
    const int rc = sqlite3_step(byRowid_);
    if (rc == SQLITE_ROW) {
      PageRow row;
      row.rowid = rowid;
      row.values.reserve(kPageFieldCount);
      for (int i = 0; i < kPageFieldCount; ++i) {
        row.values.emplace_back(ColumnText(byRowid_, i + 1));
      }
      out.push_back(std::move(row));
    } else if (rc != SQLITE_DONE) {
      sqlite3_reset(byRowid_);
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
    }
  }
  sqlite3_reset(byRowid_);
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

std::vector<std::int64_t> PageReader::SortedRowids(
    const PageOrder& order, const PageFilter& filter,
    const std::function<void(std::int64_t done, std::int64_t all)>& progress,
    const std::atomic<bool>* cancel) {
  if (server_) return SortedServerRows(order, filter, progress, cancel);
  const std::int64_t all = Count();
  std::vector<SortKey> keys;
  keys.reserve(static_cast<size_t>(std::max<std::int64_t>(0, filter.Empty() ? all : 0)));
  sqlite3_reset(first_);
  std::vector<std::string_view> values(kPageFieldCount);
  std::int64_t done = 0;
  for (;;) {
    const int rc = sqlite3_step(first_);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(first_);
      Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
    }
    ++done;
    if ((done & 0xfff) == 0) {
      if (cancel && cancel->load()) {
        sqlite3_reset(first_);
        return {};
      }
      if (progress) progress(done, all);
    }
    for (int i = 0; i < kPageFieldCount; ++i) values[i] = ColumnText(first_, i + 1);
    if (!filter.Matches(values)) continue;
    SortKey key = KeyOf(order.field, values[static_cast<int>(order.field)]);
    key.rowid = sqlite3_column_int64(first_, 0);
    keys.push_back(std::move(key));
  }
  sqlite3_reset(first_);
  if (progress) progress(done, all);
  // Descending too keeps equal keys in URL order, as a spreadsheet does.
  if (order.descending) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const SortKey& a, const SortKey& b) { return KeyLess(b, a); });
  } else {
    std::stable_sort(keys.begin(), keys.end(), KeyLess);
  }
  std::vector<std::int64_t> rowids;
  rowids.reserve(keys.size());
  for (const SortKey& key : keys) rowids.push_back(key.rowid);
  return rowids;
}

std::vector<std::int64_t> PageReader::SortedServerRows(
    const PageOrder& order, const PageFilter& filter,
    const std::function<void(std::int64_t done, std::int64_t all)>& progress,
    const std::atomic<bool>* cancel) {
  RecordTable& pages = server_->Table("Pages");
  const std::int64_t all = pages.Count();
  std::vector<SortKey> keys;
  std::vector<std::string> urls;
  std::optional<std::string> after;
  std::int64_t done = 0;
  do {
    if (cancel && cancel->load()) return {};
    after = pages.Scan(after, kServerRun, [&](const std::vector<std::string_view>& values) {
      ++done;
      if (!filter.Matches(values)) return;
      SortKey key = KeyOf(order.field, values[static_cast<int>(order.field)]);
      key.rowid = static_cast<std::int64_t>(urls.size());
      keys.push_back(std::move(key));
      urls.emplace_back(values[static_cast<int>(PageField::URL)]);
    });
    if (progress) progress(done, all);
  } while (after);
  // The server hands records out in URL order, as the file's first read
  // does, so equal keys keep that order either way here too.
  if (order.descending) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const SortKey& a, const SortKey& b) { return KeyLess(b, a); });
  } else {
    std::stable_sort(keys.begin(), keys.end(), KeyLess);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(keys.size());
  for (const SortKey& key : keys) ids.push_back(key.rowid);
  sortedKeys_ = std::move(urls);
  return ids;
}

}  // namespace quarvel
