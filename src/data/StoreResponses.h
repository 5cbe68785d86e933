#pragma once

// The responses table of a store (the tables of a server) read as the
// Results window and the tools read the file's: records chosen by status
// class and outcome (ResponseFilter), in key order, and the counts by
// status. A store has no query of its own for the choice, so the records
// are read in key order in bounded runs and chosen here, by the same rules
// as the reading of the file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/RecordStore.h"
#include "data/Responses.h"

namespace quarvel {

// Whether `filter` selects the record `values` (every field, table order).
bool ResponseSelected(const ResponseFilter& filter, const std::vector<std::string_view>& values);

// One run of records that a filter selects.
struct ResponsesRun {
  std::vector<ResponseRow> rows;
  // The key of the last record looked at (the next run goes on after it);
  // nullopt when nothing was looked at.
  std::optional<std::string> lastKey;
  bool end = false;  // the end of the table was reached
};

// Up to `limit` records of `responses` after `after` (from the first when
// unset) that `filter` selects, looking at no more than `scanBound` records,
// so that a choice that matches rarely never reads the whole table in one
// call. Throws EngineError.
ResponsesRun ReadResponsesRun(RecordTable& responses, const std::optional<std::string>& after,
                              std::int64_t limit, const ResponseFilter& filter,
                              std::int64_t scanBound);

// Every record that `filter` selects, in key order, handed to `visit`, in
// bounded runs. Throws EngineError.
void VisitResponses(RecordTable& responses, const ResponseFilter& filter,
                    const std::function<void(const ResponseRow&)>& visit);

// The answered records by status code in the order of the codes, and the
// records still queued under "queued", as ResponsesReader::StatusCounts.
std::vector<std::pair<std::string, std::int64_t>> ResponseStatusCounts(RecordTable& responses);

}  // namespace quarvel
