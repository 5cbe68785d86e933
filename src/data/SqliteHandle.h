#pragma once

// A small RAII layer over a SQLite connection and its statements for the
// readers beside the table engine (the search index, the summary), which
// open table files read-only on connections of their own. Failures throw
// EngineError with what was being done; a file found damaged throws
// FileDamaged, so that a caller that can make the file again does.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "data/TableEngine.h"

namespace quarvel::sqlite {

// How long a statement waits for another connection's lock.
inline constexpr int kBusyMs = 5000;

inline bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A file found damaged (not a database, or pages that do not read).
class FileDamaged : public EngineError {
 public:
  using EngineError::EngineError;
};

class Db {
 public:
  Db(const std::filesystem::path& file, int flags, const char* what) {
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw EngineError(std::string("cannot open ") + what + " " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyMs);
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* Handle() const { return db_; }

  void Exec(const char* sql, const char* what) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      Fail(rc, what, text);
    }
  }

  [[noreturn]] static void Fail(int rc, const char* what, const std::string& message) {
    const std::string text = std::string(what) + ": " + message;
    if (IsDamage(rc)) throw FileDamaged(text);
    throw EngineError(text);
  }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Db& db, const char* sql, const char* what) : db_(db), what_(what) {
    const int rc = sqlite3_prepare_v2(db.Handle(), sql, -1, &st_, nullptr);
    if (rc != SQLITE_OK) Db::Fail(rc, what, sqlite3_errmsg(db.Handle()));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True for a row, false at the end.
  bool Step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Db::Fail(rc, what_, sqlite3_errmsg(db_.Handle()));
  }
  void Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(st_, index, value); }
  // Text that the statement copies (its source may go away before Step).
  void BindCopy(int index, std::string_view text) {
    sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(st_, column); }
  double Real(int column) { return sqlite3_column_double(st_, column); }
  std::string_view Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    if (text == nullptr) return {};
    return {text, static_cast<size_t>(sqlite3_column_bytes(st_, column))};
  }

 private:
  Db& db_;
  const char* what_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace quarvel::sqlite
