#include "data/StoreResponses.h"

#include <algorithm>
#include <map>

namespace quarvel {

namespace {

// The records one statement of a store reads.
constexpr std::int64_t kRun = 1000;

// A status as a number, as the file's reading casts it: the leading digits,
// 0 without any.
std::int64_t Code(std::string_view status) {
  std::int64_t code = 0;
  for (const char c : status) {
    if (c < '0' || c > '9' || code > 100000) break;
    code = code * 10 + (c - '0');
  }
  return code;
}

bool StatusSelected(StatusClass status, const std::vector<std::string_view>& v) {
  if (status == StatusClass::All) return true;
  if (v[ResponseField::State] != kStateAnswered) return false;
  const std::int64_t code = Code(v[ResponseField::Status]);
  // No answer: sent (it has a time) and nothing came; an address robots.txt
  // kept out was never sent.
  const bool none = code == 0 && !v[ResponseField::RequestedAt].empty();
  switch (status) {
    case StatusClass::Success:
      return code >= 200 && code <= 299;
    case StatusClass::Redirect:
      return code >= 300 && code <= 399;
    case StatusClass::ClientError:
      return code >= 400 && code <= 499;
    case StatusClass::ServerError:
      return code >= 500 && code <= 599;
    case StatusClass::NoAnswer:
      return none;
    case StatusClass::All:
    case StatusClass::Broken:
      break;
  }
  return (code >= 400 && code <= 599) || none;
}

bool OutcomeSelected(OutcomeClass outcome, std::string_view text) {
  const bool notSaved = text.substr(0, kOutcomeNotSaved.size()) == kOutcomeNotSaved;
  switch (outcome) {
    case OutcomeClass::All:
      return true;
    case OutcomeClass::Saved:
      return text == kOutcomeSaved;
    case OutcomeClass::NotSaved:
      return notSaved;
    case OutcomeClass::Error:
      break;
  }
  return !text.empty() && text != kOutcomeSaved && !notSaved;
}

}  // namespace

bool ResponseSelected(const ResponseFilter& filter, const std::vector<std::string_view>& values) {
  return StatusSelected(filter.status, values) &&
         OutcomeSelected(filter.outcome, values[ResponseField::Outcome]);
}

ResponsesRun ReadResponsesRun(RecordTable& responses, const std::optional<std::string>& after,
                              std::int64_t limit, const ResponseFilter& filter,
                              std::int64_t scanBound) {
  ResponsesRun run;
  const SelectedScan scan =
      ScanSelected(responses, after, limit, scanBound, kRun, ResponseField::Url,
                   [&](const std::vector<std::string_view>& values) {
                     if (!ResponseSelected(filter, values)) return false;
                     run.rows.emplace_back(values.begin(), values.end());
                     return true;
                   });
  run.lastKey = scan.lastKey;
  run.end = scan.end;
  return run;
}

void VisitResponses(RecordTable& responses, const ResponseFilter& filter,
                    const std::function<void(const ResponseRow&)>& visit) {
  std::optional<std::string> after;
  ResponseRow row;
  do {
    after = responses.Scan(after, kRun, [&](const std::vector<std::string_view>& values) {
      if (!ResponseSelected(filter, values)) return;
      row.assign(values.begin(), values.end());
      visit(row);
    });
  } while (after);
}

std::vector<std::pair<std::string, std::int64_t>> ResponseStatusCounts(RecordTable& responses) {
  std::map<std::string, std::int64_t> byStatus;
  std::optional<std::string> after;
  do {
    after = responses.Scan(
        after, kRun,
        [&](const std::vector<std::string_view>& values) {
          ++byStatus[values[0] == kStateAnswered ? std::string(values[1]) : "queued"];
        },
        {ResponseField::State, ResponseField::Status});
  } while (after);
  std::vector<std::pair<std::string, std::int64_t>> counts(byStatus.begin(), byStatus.end());
  // "queued" last, the rest by their code and then by their text.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    const bool aQueued = a.first == "queued";
    const bool bQueued = b.first == "queued";
    if (aQueued != bQueued) return bQueued;
    return Code(a.first) < Code(b.first);
  });
  return counts;
}

}  // namespace quarvel
