#include "data/TableRepair.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "data/InteriorPages.h"

namespace quarvel {

namespace {

std::string FileText(const std::filesystem::path& file) {
  return "Table file \"" + file.string() + "\"";
}

[[noreturn]] void FailRepair(const std::filesystem::path& file, const std::string& why) {
  throw EngineError(FileText(file) + ": cannot repair: " + why);
}

std::string Quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

int WaitWhileBusy(void* retry, int count) {
  const auto* r = static_cast<const BusyRetry*>(retry);
  if (count >= r->retries) return 0;
  std::this_thread::sleep_for(r->interval);
  return 1;
}

// A connection closed on every path out.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Close(); }
  void Close() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(st); }
};

// ---------------------------------------------------------------------------
// Keys. Both b-trees of the tables are ordered by a key that SQLite compares
// as bytes: the que and track tables are WITHOUT ROWID tables whose b-tree is
// their text key (BINARY collation: memcmp, then the shorter first), and the
// database table is a rowid table whose records sit in the rowid b-tree (its
// URL key is a second b-tree, an index). A rowid is kept here as 8 bytes,
// big-endian with the sign bit flipped, so that one byte order serves both
// and std::string's comparison (unsigned bytes) is SQLite's order.

std::string EncodeRowid(std::int64_t rowid) {
  const std::uint64_t u = static_cast<std::uint64_t>(rowid) ^ (std::uint64_t{1} << 63);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((u >> (56 - 8 * i)) & 0xff);
  return out;
}

std::uint64_t EncodedValue(const std::string& key) {
  std::uint64_t u = 0;
  for (unsigned char c : key) u = (u << 8) | c;
  return u;
}

std::int64_t DecodeRowid(const std::string& key) {
  return static_cast<std::int64_t>(EncodedValue(key) ^ (std::uint64_t{1} << 63));
}

// A key strictly between `a` and `b` that halves the key space between them,
// or nothing when no key lies between. Byte strings are read as fractions in
// base 256 (0.a0a1a2...): both are padded with zero bytes to one byte more
// than the longer, added and halved as numbers of that many digits, and the
// trailing zero bytes of the result dropped (a string and the same string
// with zeros appended differ only in length, which sorts the shorter first,
// so dropping them keeps the result above `a` and below `b`). Only `b` =
// `a` followed by zero bytes leaves nothing of the same "value" between
// them; then `a` + one zero byte lies between when `b` is longer still.
std::optional<std::string> MidText(const std::string& a, const std::string& b) {
  if (!(a < b)) return std::nullopt;
  const size_t length = std::max(a.size(), b.size()) + 1;
  auto digit = [](const std::string& s, size_t i) -> unsigned {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  };
  std::vector<unsigned> sum(length + 1, 0);
  unsigned carry = 0;
  for (size_t i = length; i-- > 0;) {
    const unsigned v = digit(a, i) + digit(b, i) + carry;
    sum[i + 1] = v & 0xff;
    carry = v >> 8;
  }
  sum[0] = carry;
  std::string mid(length, '\0');
  unsigned remainder = sum[0];
  for (size_t i = 1; i <= length; ++i) {
    const unsigned v = remainder * 256 + sum[i];
    mid[i - 1] = static_cast<char>(v / 2);
    remainder = v % 2;
  }
  while (!mid.empty() && mid.back() == '\0') mid.pop_back();
  if (a < mid && mid < b) return mid;
  if (b.size() >= a.size() + 2 && b.compare(0, a.size(), a) == 0) return b.substr(0, a.size() + 1);
  return std::nullopt;
}

std::optional<std::string> MidRowid(const std::string& a, const std::string& b) {
  const std::uint64_t ua = EncodedValue(a);
  const std::uint64_t ub = EncodedValue(b);
  if (ub <= ua || ub - ua < 2) return std::nullopt;
  return EncodeRowid(DecodeRowid(a) + static_cast<std::int64_t>((ub - ua) / 2));
}

// ---------------------------------------------------------------------------
// Reading the records of a damaged file.
//
// Every read is an ordered range scan of the table's b-tree through SQLite:
// "the records from key k on" (forward) or "the records up to key k"
// (backward). A scan runs until it steps onto a page that SQLite finds
// damaged (SQLITE_CORRUPT, or a key out of order), and a new scan starts at
// a key of our choosing: SQLite descends from the root to the leaf where that
// key belongs, so it reaches readable leaves beyond a damaged one without
// ever reading the damaged page.
//
// First a forward scan from the first key and a backward scan from the last.
// When both stop at damage, the records between the last key read forward
// (A) and the first key read backward (B) are found by bisection of the open
// interval (A, B):
//
//   p = a key halfway between A and B (MidText, MidRowid)
//   seek forward from p: the first record k >= p
//     - k < B: a readable leaf inside the interval. Scan forward from k and
//       backward from k until damage (or until A or B): a run of records.
//       The interval splits into (A, run start) and (run end, B).
//     - k >= B, or none: no record lies in [p, B); go on with (A, p).
//     - damage: seek backward from p, the last record k <= p:
//       - k > A: a readable leaf again, as above;
//       - k <= A, or none: no record lies in (A, p]; go on with (p, B);
//       - damage: the leaf of p itself is damaged. Records can lie on either
//         side of it, so both (A, p) and (p, B) are searched.
//
// A seek that returns a record proves that no record lies between the key
// sought and the record found, so the intervals shrink without skipping a
// readable record. Only the last case can hide one, so it is searched in two
// ways. A half of the interval that has a record (or an empty stretch) at
// one end holds the edge of the damage there and is searched on like any
// interval: its probes move towards that end until they leave the damaged
// leaf, which finds what lies between (when the last leaves of the table
// are damaged, the readable ones before them are found this way, from the
// top of the key space down). A half between two damaged probes may hide
// readable leaves between damaged ones (or a narrow band of keys that a
// halving stepped over); when it is wide enough to hold a leaf, judged by
// how long a start the first and last keys of the runs already read share,
// it gets a shallow search of kSpareDepth levels (at most 2^kSpareDepth
// probes). So a damaged leaf costs some hundreds of probes (the edges are
// followed to the precision of the keys), each one descent of the b-tree,
// cheap next to the copy itself. When neither the first nor the last
// records of the table can be read, there is no record to search from: a
// rowid table is searched from seeds (SeedRowids), a table of text keys gets
// only a shallow search, for the first kSpareStart halvings, which finds
// keys only where they fill much of the key space. The search
// also stops when no key lies between the bounds, or after a number of
// halvings of one interval that grows with the length of its keys (a
// halving gains one bit of key).

constexpr int kSpareDepth = 5;
constexpr int kSpareStart = 16;

int MaxHalvings(const std::string& a, const std::optional<std::string>& b) {
  const size_t bytes = std::max(a.size(), b ? b->size() : 0) + 16;
  return static_cast<int>(std::min<size_t>(bytes, 1 << 16) * 8);
}

class Salvage {
 public:
  using Sink = std::function<void(sqlite3_stmt* row)>;  // row: key, then the fields

  Salvage(sqlite3* db, const TableSchema& schema, Sink sink)
      : db_(db), rowid_(schema.fields.size() > 1), sink_(std::move(sink)) {
    std::string fields;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      fields += ", " + Quoted(schema.fields[i]);
    }
    const std::string key = rowid_ ? "rowid" : Quoted(schema.fields[schema.keyField]);
    const std::string select = "SELECT " + key + fields + " FROM " + Quoted(schema.table);
    ok_ = Prepare(select + " WHERE " + key + " >= ?1 ORDER BY " + key, forward_) &&
          Prepare(select + " WHERE " + key + " <= ?1 ORDER BY " + key + " DESC", backward_) &&
          Prepare(select + " ORDER BY " + key + " DESC", last_);
  }

  // False when the table cannot even be looked up (its schema page is
  // damaged, or the file is no database): nothing can be read.
  bool Readable() const { return ok_; }

  void Run() {
    if (!ok_) return;
    const std::string lowest = rowid_ ? EncodeRowid(std::numeric_limits<std::int64_t>::min()) : "";
    Scan first = ScanForward(lowest, true, std::nullopt);
    if (first.reachedBound) return;  // read to the end: the b-tree is whole
    const std::string a = first.last.value_or(lowest);
    Scan last = ScanBackwardFromEnd(a);
    if (last.reachedBound) return;
    if (first.first) NoteRun(*first.first, *first.last);
    if (last.first) NoteRun(*last.last, *last.first);
    const Interval all{a, last.last, !first.last, !last.last, 0, MaxHalvings(a, last.last)};
    if (!first.last && !last.last && SeedRowids(all)) {
      // Found from a seed: the search goes on from its records.
    } else {
      intervals_.push_back(all);
    }
    while (!intervals_.empty()) {
      Interval interval = std::move(intervals_.back());
      intervals_.pop_back();
      Search(interval);
    }
  }

 private:
  struct Interval {
    std::string a;                 // exclusive; every record <= a is read or known absent
    std::optional<std::string> b;  // exclusive; nullopt: no bound above
    bool aDead = false;            // the bound is a probe that met damage, not a record
    bool bDead = false;
    int halvings = 0;     // since the interval's last record was found
    int maxHalvings = 0;  // set from the records that bound it, not from probes
    int spare = -1;       // >= 0: a spare search between two damaged probes, its depth
  };
  struct Scan {
    std::optional<std::string> first, last;  // the keys read, in scan order
    bool reachedBound = false;               // stopped at the bound or at the end, not at damage
  };

  bool Prepare(const std::string& sql, Statement& out) {
    return sqlite3_prepare_v2(db_, sql.c_str(), -1, &out.st, nullptr) == SQLITE_OK;
  }

  void Bind(sqlite3_stmt* st, const std::string& key) const {
    sqlite3_reset(st);
    if (rowid_) {
      sqlite3_bind_int64(st, 1, DecodeRowid(key));
    } else {
      sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    }
  }

  std::string KeyOf(sqlite3_stmt* st) const {
    if (rowid_) return EncodeRowid(sqlite3_column_int64(st, 0));
    const auto* text = static_cast<const char*>(sqlite3_column_blob(st, 0));
    return text ? std::string(text, sqlite3_column_bytes(st, 0)) : std::string();
  }

  std::optional<std::string> Mid(const std::string& a, const std::optional<std::string>& b) const {
    if (rowid_) {
      return MidRowid(a, b.value_or(EncodeRowid(std::numeric_limits<std::int64_t>::max())));
    }
    // No bound above: halve the way from `a` to the top of the key space.
    return MidText(a, b.value_or(std::string(std::max<size_t>(a.size(), 1) + 1, '\xff')));
  }

  // The first record of a seek: SQLITE_ROW with `key` set, SQLITE_DONE, or
  // an error (damage).
  int Seek(sqlite3_stmt* st, const std::string& from, std::string& key) {
    Bind(st, from);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) key = KeyOf(st);
    sqlite3_reset(st);
    return rc;
  }

  enum class Step { Take, Bound, Damage };

  // Reads forward from `from` (inclusive or not) until damage, the end, or a
  // key >= `bound`. A key out of order counts as damage.
  Scan ScanForward(const std::string& from, bool inclusive,
                   const std::optional<std::string>& bound) {
    return RunScan(forward_.st, from, inclusive,
                   [&](const std::string& key, const std::optional<std::string>& prev) {
                     if (bound && !(key < *bound)) return Step::Bound;
                     if (key < (prev ? *prev : from)) return Step::Damage;
                     return prev && !(*prev < key) ? Step::Damage : Step::Take;
                   });
  }

  // Reads backward from `from` until damage, the start, or a key <= `bound`.
  Scan ScanBackward(const std::string& from, bool inclusive, const std::string& bound) {
    return RunScan(backward_.st, from, inclusive,
                   [&](const std::string& key, const std::optional<std::string>& prev) {
                     if (!(bound < key)) return Step::Bound;
                     if ((prev ? *prev : from) < key) return Step::Damage;
                     return prev && !(key < *prev) ? Step::Damage : Step::Take;
                   });
  }

  // Reads backward from the last record until damage or a key <= `bound`.
  Scan ScanBackwardFromEnd(const std::string& bound) {
    return RunScan(last_.st, std::nullopt, true,
                   [&](const std::string& key, const std::optional<std::string>& prev) {
                     if (!(bound < key)) return Step::Bound;
                     return prev && !(key < *prev) ? Step::Damage : Step::Take;
                   });
  }

  template <typename Judge>
  Scan RunScan(sqlite3_stmt* st, const std::optional<std::string>& from, bool inclusive,
               Judge judge) {
    if (from) {
      Bind(st, *from);
    } else {
      sqlite3_reset(st);
    }
    Scan scan;
    std::optional<std::string> prev;
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) {
        scan.reachedBound = true;
        break;
      }
      if (rc != SQLITE_ROW) break;  // damage: the scan ends here
      std::string key = KeyOf(st);
      if (!prev && from && !inclusive && key == *from) continue;
      const Step step = judge(key, prev);
      if (step == Step::Bound) scan.reachedBound = true;
      if (step != Step::Take) break;
      sink_(st);
      if (!scan.first) scan.first = key;
      scan.last = key;
      prev = std::move(key);
    }
    sqlite3_reset(st);
    return scan;
  }

  // The run of readable records around `k`, a record found inside the
  // interval; then the parts of the interval on either side of it.
  void RecoverAround(const std::string& k, const Interval& in) {
    const Scan up = ScanForward(k, true, in.b);
    const Scan down = ScanBackward(k, false, in.a);
    const std::string start = down.last.value_or(k);
    const std::string end = up.last.value_or(k);
    // The limit of halvings comes from the records found: probes grow a bit
    // longer with each halving, and a limit taken from them would never end.
    const int limit = MaxHalvings(start, end);
    NoteRun(start, end);
    if (!down.reachedBound) intervals_.push_back({in.a, start, in.aDead, false, 0, limit});
    if (!up.reachedBound) intervals_.push_back({end, in.b, false, in.bDead, 0, limit});
  }

  void Search(const Interval& in) {
    if (in.halvings >= in.maxHalvings) return;
    const std::optional<std::string> p = Mid(in.a, in.b);
    if (!p) return;
    std::string k;
    const int forward = Seek(forward_.st, *p, k);
    if (forward == SQLITE_ROW && (!in.b || k < *in.b)) {
      RecoverAround(k, in);
      return;
    }
    Interval next = in;
    ++next.halvings;
    // A spare search spends one level on every probe, so it stays shallow.
    if (in.spare >= 0 && ++next.spare >= kSpareDepth) return;
    if (forward == SQLITE_ROW || forward == SQLITE_DONE) {
      next.b = *p;  // [p, b) holds no record
      next.bDead = false;
      intervals_.push_back(std::move(next));
      return;
    }
    const int backward = Seek(backward_.st, *p, k);
    if (backward == SQLITE_ROW && in.a < k) {
      RecoverAround(k, in);
      return;
    }
    if (backward == SQLITE_ROW || backward == SQLITE_DONE) {
      next.a = *p;  // (a, p] holds no record
      next.aDead = false;
      intervals_.push_back(std::move(next));
      return;
    }
    // p lies in a damaged leaf. A half with a record or an empty stretch at
    // its far end is searched on (it holds the edge of the damage, and maybe
    // readable leaves before it); a half between two damaged probes is
    // searched shallowly, and only near the start of the search, where the
    // halves are still wide enough to hold a whole leaf.
    Interval left = next;
    left.b = *p;
    left.bDead = true;
    Interval right = next;
    right.a = *p;
    right.aDead = true;
    for (Interval* half : {&right, &left}) {
      const bool between = half->aDead && half->bDead;
      if (in.spare < 0 && between) {
        if (!MayHoldALeaf(*half, in.halvings)) continue;
        half->spare = 0;
      }
      intervals_.push_back(std::move(*half));
    }
  }

  // With both ends of the table damaged there is no record to search from,
  // and bisection of the whole key space finds no narrow band of keys. The
  // rowids of a table SQLite numbers itself run from 1 upwards, so for a
  // rowid table the powers of two are seeds: one of them lies among the
  // rowids of the readable leaves unless those span less than half of the
  // numbers below their end. Text keys have no such seed.
  bool SeedRowids(const Interval& all) {
    if (!rowid_) return false;
    for (int bit = 0; bit < 63; ++bit) {
      std::string k;
      if (Seek(forward_.st, EncodeRowid(std::int64_t{1} << bit), k) == SQLITE_ROW) {
        RecoverAround(k, all);
        return true;
      }
    }
    return false;
  }

  static size_t CommonStart(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }

  // A run of records spans about a leaf or more: the length of the start
  // its first and last keys share says how far apart the ends of an
  // interval must be to hold a whole leaf.
  void NoteRun(const std::string& first, const std::string& last) {
    if (first == last) return;
    leafScale_ = std::min(leafScale_, CommonStart(first, last));
  }

  // Whether an interval between two damaged probes is wide enough to hide
  // a readable leaf: its ends part no later than a leaf's first and last
  // keys do (one byte of slack). Before any run is known, only the first
  // halvings count as wide.
  bool MayHoldALeaf(const Interval& half, int halvings) const {
    if (leafScale_ == std::numeric_limits<size_t>::max() || !half.b) {
      return halvings < kSpareStart;
    }
    return CommonStart(half.a, *half.b) <= leafScale_ + 1;
  }

  sqlite3* db_;
  bool rowid_;
  size_t leafScale_ = std::numeric_limits<size_t>::max();
  Sink sink_;
  bool ok_ = false;
  Statement forward_, backward_, last_;
  std::vector<Interval> intervals_;
};

// ---------------------------------------------------------------------------

// Reports progress: never backwards, and each call also lets the caller's
// window run its messages.
class Progress {
 public:
  explicit Progress(const RepairProgressHandler& handler) : handler_(handler) {}
  void To(std::uint16_t value) {
    value_ = std::max(value_, std::min<std::uint16_t>(value, 100));
    if (handler_) handler_(value_);
  }
  void Again() { To(value_); }

 private:
  const RepairProgressHandler& handler_;
  std::uint16_t value_ = 0;
};

int OnSqliteProgress(void* progress) {
  static_cast<Progress*>(progress)->Again();
  return 0;
}

std::optional<std::int64_t> KeptCount(sqlite3* db, const TableSchema& schema) {
  Statement st;
  const std::string sql = "SELECT n FROM " + Quoted(std::string(schema.table) + "Count");
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.st, nullptr) != SQLITE_OK) return std::nullopt;
  if (sqlite3_step(st.st) != SQLITE_ROW || sqlite3_column_type(st.st, 0) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return sqlite3_column_int64(st.st, 0);
}

// SQLite's integrity check: "ok" as its one row means sound. A check that
// cannot run at all (the file is no database, its schema page is damaged)
// counts as damage.
bool PassesIntegrityCheck(sqlite3* db) {
  Statement st;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st.st, nullptr) != SQLITE_OK) {
    return false;
  }
  bool ok = false;
  int rows = 0;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.st, 0));
    ok = ++rows == 1 && text != nullptr && std::strcmp(text, "ok") == 0;
  }
  return rc == SQLITE_DONE && ok;
}

std::int64_t RowCount(sqlite3* db, const TableSchema& schema) {
  Statement st;
  const std::string sql = "SELECT count(*) FROM " + Quoted(schema.table);
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.st, nullptr) != SQLITE_OK) return 0;
  return sqlite3_step(st.st) == SQLITE_ROW ? sqlite3_column_int64(st.st, 0) : 0;
}

// The root page of the table's b-tree, from the schema; 0 when unreadable.
std::int64_t RootPage(sqlite3* db, const TableSchema& schema) {
  Statement st;
  if (sqlite3_prepare_v2(db,
                         "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?1",
                         -1, &st.st, nullptr) != SQLITE_OK) {
    return 0;
  }
  sqlite3_bind_text(st.st, 1, schema.table.data(), static_cast<int>(schema.table.size()),
                    SQLITE_STATIC);
  return sqlite3_step(st.st) == SQLITE_ROW ? sqlite3_column_int64(st.st, 0) : 0;
}

// Copies the records of the table's interior pages that SQLite's cursors
// could not reach (see InteriorPages.h): only for a table of text keys, whose
// interior pages hold records, and only when the file's bytes are its
// committed state (no log with frames beside it). A record the copy already
// holds is dropped by it.
void CopyInteriorRecords(sqlite3* db, const std::filesystem::path& file, const TableSchema& schema,
                         const std::function<void()>& pump,
                         const std::function<void(sqlite3_stmt*)>& add) {
  if (schema.fields.size() != 1) return;
  std::error_code ec;
  const std::uintmax_t logSize = std::filesystem::file_size(file.string() + "-wal", ec);
  if (!ec && logSize > 0) return;
  const std::vector<std::string> keys = InteriorPageKeys(file, RootPage(db, schema), pump);
  // A row of the shape the salvage hands on: the key, then the one field.
  Statement row;
  if (sqlite3_prepare_v2(db, "SELECT ?1, ?1", -1, &row.st, nullptr) != SQLITE_OK) return;
  for (const std::string& key : keys) {
    sqlite3_reset(row.st);
    sqlite3_bind_text(row.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(row.st) == SQLITE_ROW) add(row.st);
  }
}

void RemoveWithSidecars(const std::filesystem::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ec);
  }
}

bool Exists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
}

// Where the damaged file is kept: NAME.damaged, or the first of
// NAME.damaged.1, NAME.damaged.2, ... that is free with its sidecars, so an
// earlier repair's damaged file is never overwritten.
std::filesystem::path DamagedName(const std::filesystem::path& file) {
  for (int n = 0;; ++n) {
    std::string name = file.string() + ".damaged";
    if (n > 0) name += "." + std::to_string(n);
    if (!Exists(name) && !Exists(name + "-wal") && !Exists(name + "-shm") &&
        !Exists(name + "-journal")) {
      return name;
    }
  }
}

void SyncPath(const std::filesystem::path& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) FailRepair(path, std::string("cannot sync: ") + std::strerror(errno));
  const bool synced = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!synced) FailRepair(path, std::string("cannot sync: ") + std::strerror(e));
}

// The new file: the table's schema (CreateTableFile: key, BINARY collation,
// the count table and its triggers, WAL kept in the file) with the records
// read. It is filled in one transaction without a journal (until it takes
// the damaged file's place it is only a scratch file, removed on failure) and
// then switched back to WAL.
class NewTable {
 public:
  NewTable(std::filesystem::path file, TableKind kind) : file_(std::move(file)) {
    RemoveWithSidecars(file_);  // a scratch file of a repair that was cut short
    CreateTableFile(file_, kind);
    created_ = true;
    const TableSchema& schema = SchemaOf(kind);
    if (sqlite3_open_v2(file_.c_str(), &conn_.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Fail("cannot open the new file");
    }
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("BEGIN");
    std::string fields, params;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      fields += (i ? ", " : "") + Quoted(schema.fields[i]);
      params += i ? ", ?" : "?";
    }
    const std::string sql = "INSERT OR IGNORE INTO " + Quoted(schema.table) + " (" + fields +
                            ") VALUES (" + params + ")";
    if (sqlite3_prepare_v2(conn_.db, sql.c_str(), -1, &insert_.st, nullptr) != SQLITE_OK) {
      Fail("cannot write the new file");
    }
    fields_ = static_cast<int>(schema.fields.size());
  }
  NewTable(const NewTable&) = delete;
  NewTable& operator=(const NewTable&) = delete;
  ~NewTable() {
    sqlite3_finalize(insert_.st);
    insert_.st = nullptr;
    conn_.Close();
    if (created_ && !kept_) RemoveWithSidecars(file_);
  }

  // Copies one record: column 0 of `row` is its key, the fields follow. A
  // second record with a key already copied is dropped.
  void Add(sqlite3_stmt* row) {
    for (int i = 0; i < fields_; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i + 1));
      const int bytes = sqlite3_column_bytes(row, i + 1);
      sqlite3_bind_text(insert_.st, i + 1, text ? text : "", text ? bytes : 0, SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(insert_.st);
    sqlite3_reset(insert_.st);
    if (rc != SQLITE_DONE) Fail("cannot write the new file");
  }

  // Commits, switches to WAL, closes and syncs the file; the records it holds.
  std::int64_t Finish(const TableSchema& schema) {
    sqlite3_finalize(insert_.st);
    insert_.st = nullptr;
    Exec("COMMIT");
    Exec("PRAGMA journal_mode=WAL");
    const std::int64_t count = KeptCount(conn_.db, schema).value_or(-1);
    if (count != RowCount(conn_.db, schema)) Fail("the new file's record count is wrong");
    if (sqlite3_close(conn_.db) != SQLITE_OK) Fail("cannot close the new file");
    conn_.db = nullptr;
    SyncPath(file_, false);
    return count;
  }

  const std::filesystem::path& File() const { return file_; }
  void Keep() { kept_ = true; }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    std::string why = what;
    if (conn_.db) why += std::string(": ") + sqlite3_errmsg(conn_.db);
    FailRepair(file_, why);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(conn_.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(std::string("cannot write the new file (") + sql + ")");
    }
  }

  std::filesystem::path file_;
  Connection conn_;
  Statement insert_;
  int fields_ = 0;
  bool created_ = false;
  bool kept_ = false;
};

// Puts the repaired file in place of the damaged one. At every moment the
// table's name holds a whole file, and no write-ahead log of the damaged file
// stays beside the new one (SQLite would replay it into the new file):
//   1. the damaged file gets its second name (a hard link, NAME.damaged);
//   2. its write-ahead log and shared-memory index follow it
//      (NAME.damaged-wal, NAME.damaged-shm), so the kept copy opens with the
//      records that were still in its log;
//   3. the new file is renamed over NAME, and the folder is synced.
void SwapIn(const std::filesystem::path& file, const std::filesystem::path& repaired,
            const std::filesystem::path& damaged) {
  if (::link(file.c_str(), damaged.c_str()) != 0) {
    // A file system without hard links: rename instead (a moment without
    // NAME, never a moment with half a file).
    if (::rename(file.c_str(), damaged.c_str()) != 0) {
      FailRepair(file, "cannot keep the damaged file as " + damaged.string() + ": " +
                           std::strerror(errno));
    }
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string from = file.string() + suffix;
    if (!Exists(from)) continue;
    if (::rename(from.c_str(), (damaged.string() + suffix).c_str()) != 0) {
      FailRepair(file, "cannot move " + from + ": " + std::strerror(errno));
    }
  }
  if (::rename(repaired.c_str(), file.c_str()) != 0) {
    FailRepair(file, "cannot put the repaired file in place: " + std::string(std::strerror(errno)));
  }
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  SyncPath(folder, true);
}

}  // namespace

std::string RepairResult::Summary() const {
  const std::string name = file.filename().string();
  if (sound) return name + ": sound, " + std::to_string(recovered) + " records, left as it was";
  std::string line = name + ": " + std::to_string(recovered);
  line += kept ? " of " + std::to_string(*kept) + " records recovered"
               : " records recovered (the record count kept in the file was unreadable)";
  return line + "; the damaged file is kept as " + damagedCopy.filename().string();
}

RepairResult RepairTableFile(const std::filesystem::path& named, TableKind kind,
                             const BusyRetry& retry, const RepairProgressHandler& progress) {
  const TableSchema& schema = SchemaOf(kind);
  // A table file reached through a symbolic link is repaired where it is,
  // so the link keeps leading to the table (and the damaged copy lies
  // beside the file itself).
  std::error_code linkError;
  std::filesystem::path file = named;
  if (std::filesystem::is_symlink(named, linkError)) {
    const std::filesystem::path target = std::filesystem::canonical(named, linkError);
    if (!linkError) file = target;
  }
  Progress report(progress);
  report.To(0);
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (::access(folder.c_str(), W_OK) != 0) {
    FailRepair(file, "its folder " + folder.string() + " is read-only");
  }

  // The damaged file is read through a connection that writes nothing
  // (query_only) while it reads: the committed records still in the
  // write-ahead log are read through it and copied, and the log is folded
  // into the damaged file when the reading is done. A hot rollback journal is rolled back by SQLite
  // on the first read, as on any open: that is the file's last committed state.
  const bool hadLog = Exists(file.string() + "-wal");
  const bool hadIndex = Exists(file.string() + "-shm");
  Connection reader;
  if (sqlite3_open_v2(file.c_str(), &reader.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    FailRepair(file, reader.db ? sqlite3_errmsg(reader.db) : "cannot open");
  }
  sqlite3_extended_result_codes(reader.db, 1);
  sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_handler(reader.db, WaitWhileBusy, const_cast<BusyRetry*>(&retry));
  // A writer that bypasses the engine's lock (the sqlite3 shell inside a
  // transaction) would write into the file while it is copied and swapped:
  // wait for it like any busy lock, then give up before anything is touched.
  const int probe = sqlite3_exec(reader.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if ((probe & 0xff) == SQLITE_BUSY || (probe & 0xff) == SQLITE_LOCKED) {
    FailRepair(file, "the file is in use by another program");
  }
  if (!sqlite3_get_autocommit(reader.db)) {
    sqlite3_exec(reader.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // writable_schema lets SQLite read a file shorter than its header says
  // (cut off by a crash or a full disk) instead of refusing it whole;
  // query_only keeps every write out all the same.
  sqlite3_exec(reader.db, "PRAGMA writable_schema=1", nullptr, nullptr, nullptr);
  sqlite3_exec(reader.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  sqlite3_progress_handler(reader.db, 200000, OnSqliteProgress, &report);

  RepairResult result;
  result.file = named;
  result.kept = KeptCount(reader.db, schema);

  // A sound file is left alone: rebuilding it would gain nothing and only
  // cost the time of a copy. (A drifted record count is set right by the
  // engine when the table next opens.) A sound database of another kind is
  // not ours to rebuild.
  if (PassesIntegrityCheck(reader.db)) {
    const std::optional<TableKind> found = TableKindOfFile(file);
    if (found != kind) {
      FailRepair(file, "it is not a " + std::string(schema.table) + " table file");
    }
    result.sound = true;
    result.recovered = RowCount(reader.db, schema);
    // Closed as the engine closes a table: the log is checkpointed and
    // removed.
    sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    reader.Close();
    report.To(100);
    return result;
  }
  report.To(5);

  // Records still in the write-ahead log are folded into the file first (a
  // checkpoint copies whole pages and walks no b-tree), so that the file's
  // own bytes are its committed state when its interior pages are read
  // below; the records read are the same either way.
  if (hadLog) {
    sqlite3_exec(reader.db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(reader.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_exec(reader.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  }

  NewTable repaired(file.string() + ".repairing", kind);
  std::int64_t copied = 0;
  const std::int64_t expected = result.kept.value_or(0);
  const auto add = [&](sqlite3_stmt* row) {
    repaired.Add(row);
    if (++copied % 1024 == 0) {
      if (expected > 0) {
        report.To(
            static_cast<std::uint16_t>(5 + std::min<std::int64_t>(89, 89 * copied / expected)));
      } else {
        report.Again();
      }
    }
  };
  {
    // Its statements end with this block, so that the reader really closes
    // below (a connection with live statements only closes when they end).
    Salvage salvage(reader.db, schema, add);
    salvage.Run();
    if (salvage.Readable()) {
      CopyInteriorRecords(
          reader.db, file, schema, [&] { report.Again(); }, add);
    }
  }
  sqlite3_progress_handler(reader.db, 0, nullptr, nullptr);
  // The committed records of the log are copied; now the log is folded into
  // the damaged file itself (a checkpoint copies whole pages from the log
  // and walks no b-tree) and removed with its index when the reader closes,
  // so the kept copy is one file that holds what was committed, not a file
  // with a NAME.damaged-wal and -shm beside it. This also leaves no moment in
  // the swap below where NAME is the damaged file without its log. Should
  // the checkpoint fail, the log and its index stay and go with the kept
  // copy.
  sqlite3_exec(reader.db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
  sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  reader.Close();
  // The reading made an empty log and its index where there were none; they
  // hold nothing and would only block the names of a later kept copy.
  std::error_code ignored;
  if (!hadLog) std::filesystem::remove(file.string() + "-wal", ignored);
  if (!hadIndex) std::filesystem::remove(file.string() + "-shm", ignored);
  report.To(95);

  result.recovered = repaired.Finish(schema);
  // The repaired file keeps the damaged one's permissions.
  struct stat original {};
  if (::stat(file.c_str(), &original) == 0) {
    ::chmod(repaired.File().c_str(), original.st_mode & 07777);
  }
  result.damagedCopy = DamagedName(file);
  SwapIn(file, repaired.File(), result.damagedCopy);
  repaired.Keep();
  report.To(100);
  return result;
}

}  // namespace quarvel
