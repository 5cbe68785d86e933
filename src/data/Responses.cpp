#include "data/Responses.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>

#include "data/RecordStore.h"
#include "data/TableEngine.h"

namespace quarvel {

namespace {

std::vector<std::string> QueuedRecord(const std::string& url, const std::string& linkedFrom) {
  return {url, linkedFrom, std::string(kStateQueued), "0"};
}

std::vector<std::string> AnswerRecord(const ResponseAnswer& a) {
  return {a.url,
          std::string(),
          std::string(kStateAnswered),
          std::to_string(a.status),
          a.finalUrl,
          a.contentType,
          a.eTag,
          a.lastModified,
          std::to_string(a.bytes),
          std::to_string(a.millis),
          a.requestedAt,
          a.outcome};
}

}  // namespace

void RecordQueued(Table& responses, const std::string& url, const std::string& linkedFrom) {
  responses.AppendRecordIfAbsent(QueuedRecord(url, linkedFrom));
}

void RecordAnswer(Table& responses, const ResponseAnswer& a) {
  responses.PutRecord(AnswerRecord(a), {ResponseField::LinkedFrom});
}

void RecordQueued(RecordTable& responses, const std::string& url, const std::string& linkedFrom) {
  responses.AppendIfAbsent(QueuedRecord(url, linkedFrom));
}

void RecordAnswer(RecordTable& responses, const ResponseAnswer& a) {
  responses.Put(AnswerRecord(a), {ResponseField::LinkedFrom});
}

std::string UtcTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool ParseStatusClass(std::string_view word, StatusClass& status) {
  static constexpr std::pair<std::string_view, StatusClass> kWords[] = {
      {"all", StatusClass::All},         {"2xx", StatusClass::Success},
      {"3xx", StatusClass::Redirect},    {"4xx", StatusClass::ClientError},
      {"5xx", StatusClass::ServerError}, {"none", StatusClass::NoAnswer},
      {"broken", StatusClass::Broken}};
  for (const auto& [name, value] : kWords) {
    if (word == name) {
      status = value;
      return true;
    }
  }
  return false;
}

namespace {

constexpr const char* kFields =
    "\"URL\", \"LinkedFrom\", \"State\", \"Status\", \"FinalURL\", \"ContentType\", \"ETag\", "
    "\"LastModified\", \"Bytes\", \"Millis\", \"RequestedAt\", \"Outcome\"";

// The status of an answered record as a number; a request that got no
// answer has the status 0 and the time it was sent (an address robots.txt
// kept out was never sent, and is no broken link).
constexpr const char* kAnswered = "\"State\" = 'answered'";
constexpr const char* kCode = "CAST(\"Status\" AS INTEGER)";

std::string StatusCondition(StatusClass status) {
  const std::string answered = kAnswered;
  const std::string code = kCode;
  const std::string none = "(" + code + " = 0 AND \"RequestedAt\" <> '')";
  switch (status) {
    case StatusClass::All:
      return {};
    case StatusClass::Success:
      return answered + " AND " + code + " BETWEEN 200 AND 299";
    case StatusClass::Redirect:
      return answered + " AND " + code + " BETWEEN 300 AND 399";
    case StatusClass::ClientError:
      return answered + " AND " + code + " BETWEEN 400 AND 499";
    case StatusClass::ServerError:
      return answered + " AND " + code + " BETWEEN 500 AND 599";
    case StatusClass::NoAnswer:
      return answered + " AND " + none;
    case StatusClass::Broken:
      break;
  }
  return answered + " AND (" + code + " BETWEEN 400 AND 599 OR " + none + ")";
}

std::string OutcomeCondition(OutcomeClass outcome) {
  switch (outcome) {
    case OutcomeClass::All:
      return {};
    case OutcomeClass::Saved:
      return "\"Outcome\" = 'saved'";
    case OutcomeClass::NotSaved:
      return "substr(\"Outcome\", 1, 11) = 'not saved: '";
    case OutcomeClass::Error:
      break;
  }
  return "\"Outcome\" <> '' AND \"Outcome\" <> 'saved' AND substr(\"Outcome\", 1, 11) <> "
         "'not saved: '";
}

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

}  // namespace

ResponsesReader::ResponsesReader(const std::filesystem::path& file) : file_(file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) Fail("cannot open: the file is missing");
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    Fail("cannot open: " + why);
  }
  // A writer's commit holds the file only for a moment; a checkpoint or a
  // recovery of the log may make a read wait a little.
  sqlite3_busy_timeout(db_, 2000);
  if (TableKindOfFile(file) != TableKind::Responses) {
    sqlite3_close(db_);
    db_ = nullptr;
    Fail("cannot open: not a Responses table file");
  }
}

ResponsesReader::~ResponsesReader() {
  sqlite3_close(db_);
}

void ResponsesReader::Fail(const std::string& what) const {
  throw EngineError("Table file \"" + file_.string() + "\": " + what);
}

std::vector<ResponseRow> ResponsesReader::Page(const std::optional<std::string>& after,
                                               std::int64_t limit, const ResponseFilter& filter) {
  std::string where;
  const auto add = [&where](const std::string& condition) {
    if (condition.empty()) return;
    where += where.empty() ? " WHERE " : " AND ";
    where += "(" + condition + ")";
  };
  if (after) add("\"URL\" > ?1");
  add(StatusCondition(filter.status));
  add(OutcomeCondition(filter.outcome));
  const std::string sql = std::string("SELECT ") + kFields + " FROM \"Responses\"" + where +
                          " ORDER BY \"URL\" LIMIT ?2";
  Statement s;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) {
    Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
  }
  if (after) {
    sqlite3_bind_text(s.st, 1, after->data(), static_cast<int>(after->size()), SQLITE_STATIC);
  }
  sqlite3_bind_int64(s.st, 2, limit);
  std::vector<ResponseRow> rows;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    ResponseRow row(ResponseField::Count);
    for (int i = 0; i < ResponseField::Count; ++i) {
      const auto* text = static_cast<const char*>(sqlite3_column_blob(s.st, i));
      row[static_cast<size_t>(i)].assign(text ? text : "",
                                         static_cast<size_t>(sqlite3_column_bytes(s.st, i)));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
  return rows;
}

std::vector<std::pair<std::string, std::int64_t>> ResponsesReader::StatusCounts() {
  const std::string sql = std::string("SELECT CASE WHEN ") + kAnswered +
                          " THEN \"Status\" ELSE 'queued' END AS s, COUNT(*) FROM \"Responses\" "
                          "GROUP BY s ORDER BY s = 'queued', CAST(s AS INTEGER), s";
  Statement s;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) {
    Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
  }
  std::vector<std::pair<std::string, std::int64_t>> counts;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
    counts.emplace_back(text ? text : "", sqlite3_column_int64(s.st, 1));
  }
  if (rc != SQLITE_DONE) Fail(std::string("cannot read: ") + sqlite3_errmsg(db_));
  return counts;
}

}  // namespace quarvel
