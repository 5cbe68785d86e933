// The schema of the table files: the four tables, the SQL names and the SQL
// that makes a file, the check that a file holds a table of ours, and the
// making of an empty table file.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "data/TableEngine.h"
#include "data/TableEngineInternal.h"

namespace quarvel {

namespace {

const TableSchema kPages{
    "Pages", {"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"}, 3};
const TableSchema kQue{"Que", {"URL"}, 0};
const TableSchema kTrack{"Track", {"TRACK"}, 0};
const TableSchema kResponses{"Responses",
                             {"URL", "LinkedFrom", "State", "Status", "FinalURL", "ContentType",
                              "ETag", "LastModified", "Bytes", "Millis", "RequestedAt", "Outcome"},
                             0};

}  // namespace

namespace schema {

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  out += name;
  out += "\"";
  return out;
}

std::string CountTable(const TableSchema& schema) {
  return std::string(schema.table) + "Count";
}

std::string FieldList(const TableSchema& schema) {
  std::string out;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (i) out += ", ";
    out += Quoted(schema.fields[i]);
  }
  return out;
}

std::string KeyName(const TableSchema& schema) {
  return Quoted(schema.fields[schema.keyField]);
}

}  // namespace schema

namespace engine {

std::string DeleteTriggerName(const TableSchema& schema) {
  return Quoted(CountTable(schema) + "Delete");
}

std::string DeleteTriggerSql(const TableSchema& schema) {
  return "CREATE TRIGGER " + DeleteTriggerName(schema) + " AFTER DELETE ON " +
         Quoted(schema.table) + " BEGIN UPDATE " + Quoted(CountTable(schema)) +
         " SET n = n - 1; END;\n";
}

}  // namespace engine

namespace {

using engine::CountTable;
using engine::DeleteTriggerSql;
using engine::Quoted;

// The schema of a table file. Every field is text that is never NULL, so an
// unset field reads as "" and the key orders by its bytes. The count side
// table has exactly one row; the triggers keep it right for every writer,
// the sqlite3 shell included.
std::string SchemaSql(const TableSchema& schema) {
  const std::string table = Quoted(schema.table);
  const std::string count = Quoted(CountTable(schema));
  std::string sql = "CREATE TABLE " + table + " (";
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += Quoted(schema.fields[i]) + " TEXT NOT NULL DEFAULT '' COLLATE BINARY";
    if (static_cast<int>(i) == schema.keyField) sql += " PRIMARY KEY";
  }
  // The que and track tables are their key and nothing else: without a rowid
  // the table is its own index, so an append writes one b-tree, not two.
  sql += schema.fields.size() == 1 ? ") WITHOUT ROWID;\n" : ");\n";
  sql +=
      "CREATE TABLE " + count + " (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);\n";
  sql += "INSERT INTO " + count + " VALUES (1, 0);\n";
  sql += "CREATE TRIGGER " + Quoted(CountTable(schema) + "Insert") + " AFTER INSERT ON " + table +
         " BEGIN UPDATE " + count + " SET n = n + 1; END;\n";
  sql += DeleteTriggerSql(schema);
  return sql;
}

}  // namespace

namespace engine {

// "" when `db` holds the tables of `schema` with its fields in order, else
// what is wrong. Reads only.
std::string CheckTables(sqlite3* db, const TableSchema& schema, int* rcOut) {
  auto columns = [&](const std::string& table, std::vector<std::string>& out) -> int {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "PRAGMA table_info(" + Quoted(table) + ")";
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(st, 1);
      out.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
      rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  std::vector<std::string> fields, countFields;
  int rc = columns(std::string(schema.table), fields);
  if (rc == SQLITE_OK) rc = columns(CountTable(schema), countFields);
  if (rcOut) *rcOut = rc;
  if (rc != SQLITE_OK) return sqlite3_errmsg(db);
  if (fields.empty()) return "it holds no table \"" + std::string(schema.table) + "\"";
  if (countFields.empty()) return "it holds no count table \"" + CountTable(schema) + "\"";
  bool same = fields.size() == schema.fields.size();
  for (size_t i = 0; same && i < fields.size(); ++i) same = fields[i] == schema.fields[i];
  if (!same) return "its table \"" + std::string(schema.table) + "\" has other fields";
  return "";
}

std::string FileText(const std::filesystem::path& file) {
  return "Table file \"" + file.string() + "\"";
}

}  // namespace engine

using engine::CheckTables;
using engine::FileText;

const TableSchema& SchemaOf(TableKind kind) {
  switch (kind) {
    case TableKind::Database:
      return kPages;
    case TableKind::Que:
      return kQue;
    case TableKind::Responses:
      return kResponses;
    case TableKind::Track:
      break;
  }
  return kTrack;
}

bool CreateTableFile(const std::filesystem::path& file, TableKind kind) {
  // O_EXCL makes "never overwrite" atomic: whoever made the file first wins.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw EngineError(FileText(file) + ": cannot create: " + std::strerror(errno));
  }
  ::close(fd);
  sqlite3* db = nullptr;
  std::string error;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    // WAL is kept in the file: every later connection uses it.
    const std::string sql =
        "PRAGMA journal_mode=WAL;\nBEGIN;\n" + SchemaSql(SchemaOf(kind)) + "COMMIT;\n";
    char* message = nullptr;
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
  } else {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  sqlite3_close(db);
  if (!error.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.string() + "-wal", ec);
    std::filesystem::remove(file.string() + "-shm", ec);
    throw EngineError(FileText(file) + ": cannot create: " + error);
  }
  return true;
}

std::optional<TableKind> TableKindOfFile(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::optional<TableKind> result;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (TableKind kind :
         {TableKind::Database, TableKind::Que, TableKind::Track, TableKind::Responses}) {
      if (CheckTables(db, SchemaOf(kind)).empty()) {
        result = kind;
        break;
      }
    }
  }
  sqlite3_close(db);
  return result;
}

}  // namespace quarvel
