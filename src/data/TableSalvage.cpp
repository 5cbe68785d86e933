// The salvage of a damaged table file: the records that SQLite's cursors can
// still read, found by forward and backward scans and by seeks at keys
// chosen by bisecting the key space between the places where they stop.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/TableEngine.h"
#include "data/TableRepairInternal.h"

namespace quarvel {

namespace {

using repair::Quoted;
using repair::Statement;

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

}  // namespace

namespace repair {

bool SalvageRecords(sqlite3* db, const TableSchema& schema,
                    std::function<void(sqlite3_stmt* row)> sink) {
  Salvage salvage(db, schema, std::move(sink));
  salvage.Run();
  return salvage.Readable();
}

}  // namespace repair

}  // namespace quarvel
