#pragma once

// A plain SQLite connection to a table file, bypassing the table engine: the
// way any other program reads and writes the file. Tests read back what the
// engine left in a file and put records there behind its back; benchmarks
// fill tables outside the measured time. Header-only, so that it needs only
// SQLite.

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::testing {

class RawDb {
 public:
  // Opens an existing file for reading and writing (never creates one).
  // With `busyTimeoutMs`, a statement waits that long for another
  // connection's lock instead of failing at once.
  explicit RawDb(const std::filesystem::path& file, int busyTimeoutMs = 0) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("raw open failed: " + file.string());
    }
    if (busyTimeoutMs > 0) sqlite3_busy_timeout(db_, busyTimeoutMs);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs `sql`; returns the SQLite result code.
  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Runs `sql`; throws std::runtime_error with SQLite's message when it fails.
  void MustExec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw std::runtime_error(sql + ": " + text);
    }
  }

  // The first column of every row of `sql`, as bytes (NULL as "").
  std::vector<std::string> Column(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      throw std::runtime_error("cannot prepare " + sql + ": " + sqlite3_errmsg(db_));
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.emplace_back(text != nullptr ? std::string(text, sqlite3_column_bytes(st, 0))
                                       : std::string());
    }
    sqlite3_finalize(st);
    return out;
  }
  // The first column of the first row, or "" without a row or when `sql`
  // fails.
  std::string Scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (t) out.assign(t, sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }
  // The number of records of `table`.
  long long Count(const std::string& table) {
    return std::stoll("0" + Scalar("SELECT count(*) FROM \"" + table + "\""));
  }

  // Inserts `count` rows into the `columns` of `table` in one transaction,
  // through one prepared statement (so that the table's own triggers run);
  // `row(i, values)` sets the texts of row i, one per column. Throws
  // std::runtime_error when a row cannot be inserted.
  void InsertRows(const std::string& table, const std::vector<std::string>& columns,
                  long long count,
                  const std::function<void(long long, std::vector<std::string>&)>& row) {
    std::string names, places;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names += (i ? ",\"" : "\"") + columns[i] + "\"";
      places += (i ? ",?" : "?") + std::to_string(i + 1);
    }
    const std::string sql = "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + places + ")";
    MustExec("BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
      const std::string error = sqlite3_errmsg(db_);
      Exec("ROLLBACK");
      throw std::runtime_error("cannot prepare " + sql + ": " + error);
    }
    std::vector<std::string> values(columns.size());
    for (long long i = 0; i < count; ++i) {
      row(i, values);
      for (std::size_t c = 0; c < values.size(); ++c) {
        sqlite3_bind_text(insert, static_cast<int>(c) + 1, values[c].data(),
                          static_cast<int>(values[c].size()), SQLITE_STATIC);
      }
      const int rc = sqlite3_step(insert);
      sqlite3_reset(insert);
      if (rc != SQLITE_DONE) {
        const std::string error = sqlite3_errmsg(db_);
        sqlite3_finalize(insert);
        Exec("ROLLBACK");
        throw std::runtime_error("cannot insert row " + std::to_string(i) + " into " + table +
                                 ": " + error);
      }
    }
    sqlite3_finalize(insert);
    MustExec("COMMIT");
  }
  // Inserts `keys` into the one column `column` of `table` in one
  // transaction (the other fields stay empty).
  void InsertKeys(const std::string& table, const std::string& column,
                  const std::vector<std::string>& keys) {
    InsertRows(table, {column}, static_cast<long long>(keys.size()),
               [&](long long i, std::vector<std::string>& values) { values[0] = keys[i]; });
  }

  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// True while another connection holds the write lock of `file`: a probe
// without busy retries cannot start an immediate transaction.
inline bool WriteLocked(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  bool locked = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    locked = (rc & 0xff) == SQLITE_BUSY;
    if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return locked;
}

}  // namespace quarvel::testing
