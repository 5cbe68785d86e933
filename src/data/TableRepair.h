#pragma once

// The repair of a table file: every record that SQLite can still read from a
// damaged file is copied into a new file with the table's schema, which then
// takes the damaged file's place; the damaged file stays beside it under a
// name of its own, so a repair never loses what it could not read.
//
// SQLite 3.40 as shipped offers no page-level recovery, so the records are
// read through SQLite's own cursors: a forward scan from the first key and a
// backward scan from the last one, and, for what lies between the places
// where they stop, seeks at keys chosen by bisection of the key space that
// find the readable pages among the damaged ones (see TableSalvage.cpp). The
// records that a table of text keys holds in its interior pages, which no
// seek reaches when the leaves on both sides are damaged, are read from
// those pages' bytes (InteriorPages.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "data/TableEngine.h"

namespace quarvel {

// What one repair did.
struct RepairResult {
  std::filesystem::path file;
  // The file passed SQLite's integrity check and holds its table: it was
  // left exactly as it was, and nothing was copied.
  bool sound = false;
  // The records the repaired file holds (for a sound file: its count).
  std::int64_t recovered = 0;
  // The record count kept in the file before the repair; empty when the
  // damage left it unreadable.
  std::optional<std::int64_t> kept;
  // Where the damaged file is kept (empty for a sound file).
  std::filesystem::path damagedCopy;

  // One line for the user: "que.dat: 950 of 1000 records recovered; the
  // damaged file is kept as que.dat.damaged", or for a sound file "que.dat:
  // sound, 1000 records, left as it was".
  std::string Summary() const;
};

// The progress of a repair, 0 to 100. Called often, also with an unchanged
// value, so that a window can let its messages run during a long repair.
using RepairProgressHandler = std::function<void(std::uint16_t)>;

// Repairs the table file `named` of `kind` (through a symbolic link: the
// file it leads to). The caller holds the file for
// exclusive use (Table::RepairTable takes the engine's lock first); writers
// that bypass that lock (the sqlite3 shell) are waited for with `retry` and
// make the repair fail when they stay. Throws EngineError naming the file
// when the repair cannot be done; the file is then left as it was (with the
// records of its write-ahead log, if it had one, folded into it: the same
// records, one file).
RepairResult RepairTableFile(const std::filesystem::path& named, TableKind kind,
                             const BusyRetry& retry, const RepairProgressHandler& progress);

}  // namespace quarvel
