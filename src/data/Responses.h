#pragma once

// The responses table: one record per address a session queued or
// requested, keyed by the address. A link queued by a page gets a "queued"
// record naming that page; the request completes it with what came back
// (status, final address, headers, size, time, and what became of the page).
// Asking again replaces the answer and keeps the linking page. The session
// writes it inside its batch; the windows and the tools read it on a
// read-only connection of their own, so that they never wait on a crawl
// and a crawl never waits on them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace quarvel {

class RecordTable;
class Table;

// The positions of the fields in a record (see TableKind::Responses).
struct ResponseField {
  static constexpr int Url = 0;
  static constexpr int LinkedFrom = 1;
  static constexpr int State = 2;
  static constexpr int Status = 3;
  static constexpr int FinalUrl = 4;
  static constexpr int ContentType = 5;
  static constexpr int ETag = 6;
  static constexpr int LastModified = 7;
  static constexpr int Bytes = 8;
  static constexpr int Millis = 9;
  static constexpr int RequestedAt = 10;
  static constexpr int Outcome = 11;
  static constexpr int Count = 12;
};

inline constexpr std::string_view kStateQueued = "queued";
inline constexpr std::string_view kStateAnswered = "answered";
inline constexpr std::string_view kOutcomeSaved = "saved";
// The prefix of an outcome that names the rule that kept a page out.
inline constexpr std::string_view kOutcomeNotSaved = "not saved: ";

// What a request got. `status` is 0 when no answer came; `requestedAt`
// stays empty for an address that was never sent (robots.txt kept it out).
// `bytes` counts what the request received on the wire: the header and
// body of every response, redirects included, each body as it travelled
// (compressed, when it came so); `millis` runs from the request to its end
// on the monotonic clock.
struct ResponseAnswer {
  std::string url;
  int status = 0;
  std::string finalUrl;
  std::string contentType;
  std::string eTag;
  std::string lastModified;
  std::int64_t bytes = 0;
  std::int64_t millis = 0;
  std::string requestedAt;
  std::string outcome;
};

// Appends the "queued" record of `url`, linked from `linkedFrom`, when the
// table holds none yet; an address it knows keeps its record (its linking
// page and the answer it got last). Throws EngineError.
void RecordQueued(Table& responses, const std::string& url, const std::string& linkedFrom);
// Writes the answer of a request: the record becomes "answered" with these
// values and keeps its linking page. Throws EngineError.
void RecordAnswer(Table& responses, const ResponseAnswer& answer);
// The same two writes on the responses table of any store (the tables of a
// server): the same records. Throw EngineError.
void RecordQueued(RecordTable& responses, const std::string& url, const std::string& linkedFrom);
void RecordAnswer(RecordTable& responses, const ResponseAnswer& answer);
// The time of day in UTC as the records keep it: "2027-01-02T20:55:07Z".
std::string UtcTimestamp();

// Which records a reading selects.
enum class StatusClass { All, Success, Redirect, ClientError, ServerError, NoAnswer, Broken };
enum class OutcomeClass { All, Saved, NotSaved, Error };
struct ResponseFilter {
  StatusClass status = StatusClass::All;
  OutcomeClass outcome = OutcomeClass::All;
};
// "2xx", "3xx", "4xx", "5xx", "none", "broken" (4xx, 5xx and no answer) or
// "all", as the command lines spell them; false for any other word.
bool ParseStatusClass(std::string_view word, StatusClass& status);

// One record, its fields in table order.
using ResponseRow = std::vector<std::string>;

// A read-only connection to a responses table file. Every call is one
// statement and one short read transaction: a crawl in this or another
// process goes on writing meanwhile.
class ResponsesReader {
 public:
  // Opens `file` for reading; throws EngineError naming it when it is
  // missing or no responses table.
  explicit ResponsesReader(const std::filesystem::path& file);
  ~ResponsesReader();
  ResponsesReader(const ResponsesReader&) = delete;
  ResponsesReader& operator=(const ResponsesReader&) = delete;

  // Up to `limit` records that `filter` selects, in key order, after the
  // key `after` (from the first when unset).
  std::vector<ResponseRow> Page(const std::optional<std::string>& after, std::int64_t limit,
                                const ResponseFilter& filter);
  // The answered records by status code, in the order of the codes, and the
  // records still queued under the status "queued".
  std::vector<std::pair<std::string, std::int64_t>> StatusCounts();

 private:
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

}  // namespace quarvel
