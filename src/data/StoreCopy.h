#pragma once

// Moving a whole set of tables from one store to another (a folder to a
// server or back): every record of every table the source holds, in key
// order, in pieces of work of a bounded size, and then a check that the
// target holds exactly as many records as the source.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/RecordStore.h"

namespace quarvel {

struct CopiedTable {
  std::string table;
  std::int64_t sourceCount = 0;  // the source's count after the copy
  std::int64_t copied = 0;       // records appended to the target
  std::int64_t present = 0;      // records the target held already (resume)
  std::int64_t targetCount = 0;  // the target's count after the copy
};

// Called after each piece of work: the table, records copied so far of it,
// and the count it had when its copy began.
using CopyProgress =
    std::function<void(std::string_view table, std::int64_t done, std::int64_t total)>;

struct CopyOptions {
  std::int64_t batch = 1000;  // records per piece of work on the target
  CopyProgress progress;
  // Goes on with a copy that ended half-way: the target's tables need not
  // be empty, records it holds already are passed over, and at the end it
  // must hold exactly the source's records by count.
  bool resume = false;
};

// Copies every table `from` holds into `to`. Refuses, before anything is
// written, a target that lacks a table the source holds records of, or
// (unless resuming) whose table is not empty: a copy adds to nothing, so
// that its counts mean what they say and two sets are never merged by
// mistake. Throws EngineError when a read or write fails (what earlier
// pieces of work committed stays, and a resumed copy adds the rest) and
// when the counts disagree at the end, naming the table and the counts.
std::vector<CopiedTable> CopyTables(TableStore& from, TableStore& to,
                                    const CopyOptions& options = {});

}  // namespace quarvel
