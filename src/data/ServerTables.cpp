#include "data/ServerTables.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "data/SchemaNames.h"
#include "data/ServerLeases.h"
#include "data/ServerTablesInternal.h"

namespace quarvel {

namespace {

using server::ExecOrFail;
using server::kByteaOid;
using server::kTextOid;
using server::Result;
using server::Succeeded;

using schema::CountTable;
using schema::FieldList;
using schema::KeyName;
using schema::Quoted;

// libpq's messages end with a line break (or several lines); one line of
// text for an error box.
std::string Tidy(std::string message) {
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  std::replace(message.begin(), message.end(), '\n', ' ');
  return message;
}

std::string ConnectionMessage(PGconn* conn) {
  std::string message = Tidy(conn ? PQerrorMessage(conn) : "out of memory");
  if (message.find("no password supplied") != std::string::npos) {
    message += " (the password is read from ~/.pgpass, the file PGPASSFILE names, or PGPASSWORD)";
  }
  return message;
}

// The schema of one table on the server: bytea fields that are never NULL
// (an unset field is empty bytes), the key the primary key, and the count
// side table with the statement triggers that keep it right for every
// writer (psql included). Only the tables' own names go into the text.
//
// The count table holds changes, not a total: each statement that adds or
// removes records inserts one row with its difference, and the count is
// their sum (folded into one row now and then, see Count). One row updated
// by every writer would make each robot's work wait for every other's
// commit; inserted rows never wait for anyone.
std::string ServerSchemaSql(const TableSchema& schema) {
  const std::string table = Quoted(schema.table);
  const std::string countName = CountTable(schema);
  const std::string count = Quoted(countName);
  std::string sql = "CREATE TABLE " + table + " (";
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += Quoted(schema.fields[i]) + " bytea NOT NULL DEFAULT ''::bytea";
    if (static_cast<int>(i) == schema.keyField) sql += " PRIMARY KEY";
  }
  sql += ");\n";
  sql += "CREATE TABLE " + count + " (n bigint NOT NULL);\n";
  const std::array<std::array<const char*, 4>, 2> triggers = {{
      {"Added", "INSERT", "NEW TABLE AS changed", ""},
      {"Removed", "DELETE", "OLD TABLE AS changed", "-"},
  }};
  for (const auto& [suffix, event, transition, sign] : triggers) {
    const std::string name = Quoted(countName + suffix);
    sql += "CREATE FUNCTION ";
    sql += name;
    sql += "() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN INSERT INTO ";
    sql += count;
    sql += " (n) SELECT ";
    sql += sign;
    sql += "c FROM (SELECT count(*) AS c FROM changed) AS d WHERE c > 0; RETURN NULL; END $f$;\n";
    sql += "CREATE TRIGGER ";
    sql += name;
    sql += " AFTER ";
    sql += event;
    sql += " ON ";
    sql += table;
    sql += " REFERENCING ";
    sql += transition;
    sql += " FOR EACH STATEMENT EXECUTE FUNCTION ";
    sql += name;
    sql += "();\n";
  }
  return sql;
}

Result ExecPlain(PGconn* conn, const std::string& sql) {
  return Result(PQexec(conn, sql.c_str()));
}

[[noreturn]] void FailOn(PGconn* conn, const PGresult* result, const std::string& what) {
  ThrowServerFailure(conn, result, what);
}

// Whether a relation named `name` is on the server's search path.
bool RelationExists(PGconn* conn, const std::string& name) {
  const std::string quoted = Quoted(name);
  const char* values[] = {quoted.c_str()};
  const Oid types[] = {kTextOid};
  const Result result(PQexecParams(conn, "SELECT to_regclass($1) IS NOT NULL", 1, types, values,
                                   nullptr, nullptr, 0));
  if (!Succeeded(result.get())) FailOn(conn, result.get(), "looking for " + quoted);
  return PQntuples(result.get()) == 1 && std::string_view(PQgetvalue(result.get(), 0, 0)) == "t";
}

// "" when `schema`'s table and count table are there with the fields of
// the schema, as bytea, in order; else what is wrong.
std::string CheckServerTable(PGconn* conn, const TableSchema& schema) {
  const std::string quoted = Quoted(schema.table);
  const char* values[] = {quoted.c_str()};
  const Oid types[] = {kTextOid};
  const Result result(PQexecParams(conn,
                                   "SELECT attname, atttypid FROM pg_attribute WHERE attrelid = "
                                   "to_regclass($1) AND attnum > 0 AND NOT attisdropped "
                                   "ORDER BY attnum",
                                   1, types, values, nullptr, nullptr, 0));
  if (!Succeeded(result.get())) FailOn(conn, result.get(), "reading the fields of " + quoted);
  const int rows = PQntuples(result.get());
  if (rows == 0) return "it holds no table " + quoted;
  bool same = rows == static_cast<int>(schema.fields.size());
  for (int i = 0; same && i < rows; ++i) {
    same = PQgetvalue(result.get(), i, 0) == schema.fields[i] &&
           std::string_view(PQgetvalue(result.get(), i, 1)) == std::to_string(kByteaOid);
  }
  if (!same) return "its table " + quoted + " does not have the fields " + FieldList(schema);
  if (!RelationExists(conn, CountTable(schema))) {
    return "it holds no count table " + Quoted(CountTable(schema));
  }
  return "";
}

void IgnoreNotice(void*, const char*) {}

// Whether a string that libpq cannot read might still hold a password
// (a password keyword, or a URI's user:password@).
bool MayHoldPassword(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("password") != std::string::npos || lower.find('@') != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statements the server cancels

namespace server {

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

void ExecOrFail(PGconn* conn, const std::string& sql, const std::string& what) {
  const Result result(PQexec(conn, sql.c_str()));
  if (!Succeeded(result.get())) ThrowServerFailure(conn, result.get(), what);
}

}  // namespace server

bool CancelledByServer(const pg_result* result) {
  if (result == nullptr || PQresultStatus(result) != PGRES_FATAL_ERROR) return false;
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (state == nullptr) return false;
  const std::string_view code(state);
  return code == "40P01" || code == "40001";
}

pg_result* RunRetryingCancelled(const std::function<pg_result*()>& attempt) {
  // The pauses are random so that two robots cancelled by one deadlock do
  // not meet again at once: 5 to 20 ms, doubling with each retry.
  thread_local std::minstd_rand random(std::random_device{}());
  pg_result* result = attempt();
  for (int retry = 0; retry < kCancelledRetries && CancelledByServer(result); ++retry) {
    PQclear(result);
    std::uniform_int_distribution<int> spread(5, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(spread(random) << retry));
    result = attempt();
  }
  return result;
}

// ---------------------------------------------------------------------------
// The connection string and the connection

void ThrowServerFailure(PGconn* conn, const PGresult* result, const std::string& what) {
  std::string message = result ? Tidy(PQresultErrorMessage(result)) : "";
  if (message.empty()) message = ConnectionMessage(conn);
  const std::string text = "the table server: " + what + ": " + message;
  if (PQstatus(conn) == CONNECTION_BAD) throw ServerConnectionLost(text);
  throw EngineError(text);
}

std::string CheckConnectionString(const std::string& conninfo) {
  if (conninfo.empty()) return "the connection string is empty";
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    std::string why = error ? Tidy(error) : "out of memory";
    PQfreemem(error);
    // libpq's words may quote a piece of the string; not when that piece
    // could be a password.
    if (MayHoldPassword(conninfo)) why = "it is not a libpq connection string";
    return "the connection string cannot be read: " + why;
  }
  bool hasPassword = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
        *option->val != '\0') {
      hasPassword = true;
    }
  }
  PQconninfoFree(options);
  if (hasPassword) {
    return "the connection string holds a password, which the program does not keep: leave it "
           "out and put it in ~/.pgpass, the file PGPASSFILE names, or PGPASSWORD";
  }
  return "";
}

std::string WithoutPassword(const std::string& conninfo) {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  if (options == nullptr) return MayHoldPassword(conninfo) ? "" : conninfo;
  std::string rebuilt;
  bool hadPassword = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || *option->val == '\0') continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "password") {
      hadPassword = true;
      continue;
    }
    if (!rebuilt.empty()) rebuilt += ' ';
    rebuilt += keyword;
    rebuilt += "='";
    for (const char* c = option->val; *c != '\0'; ++c) {
      if (*c == '\'' || *c == '\\') rebuilt += '\\';
      rebuilt += *c;
    }
    rebuilt += '\'';
  }
  PQconninfoFree(options);
  return hadPassword ? rebuilt : conninfo;
}

ServerConnection::ServerConnection(const std::string& conninfo) {
  if (const std::string why = CheckConnectionString(conninfo); !why.empty()) {
    throw EngineError("the table server: " + why);
  }
  // The user's connection string comes last, so its own connect_timeout or
  // application_name wins over these defaults.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "harvik", conninfo.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = ConnectionMessage(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw EngineError("the table server: cannot connect: " + why);
  }
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
}

ServerConnection::~ServerConnection() {
  PQfinish(conn_);
}

std::string ServerConnection::Describe() const {
  return std::string("database ") + PQdb(conn_) + " on " + PQhost(conn_) + ":" + PQport(conn_) +
         " as " + PQuser(conn_);
}

std::vector<CreatedServerTable> CreateServerTables(const std::string& conninfo) {
  ServerConnection connection(conninfo);
  PGconn* conn = connection.Handle();
  ExecOrFail(conn, "BEGIN", "beginning the creation");
  std::vector<CreatedServerTable> created;
  try {
    for (const TableSchema* schema : StoreSchemas()) {
      CreatedServerTable entry{std::string(schema->table)};
      if (!RelationExists(conn, entry.table)) {
        ExecOrFail(conn, ServerSchemaSql(*schema), "creating " + Quoted(entry.table));
        entry.created = true;
      }
      created.push_back(entry);
    }
    EnsureLeaseTables(conn);
    ExecOrFail(conn, "COMMIT", "committing the creation");
  } catch (...) {
    ExecPlain(conn, "ROLLBACK");
    throw;
  }
  return created;
}

std::string TestServerConnection(const std::string& conninfo) {
  try {
    const ServerStore store(conninfo);
    return "";
  } catch (const EngineError& e) {
    return e.what();
  }
}

// ---------------------------------------------------------------------------
// The store

ServerStore::ServerStore(const std::string& conninfo) : connection_(conninfo) {
  PGconn* conn = connection_.Handle();
  for (const TableSchema* schema : StoreSchemas()) {
    const std::string why = CheckServerTable(conn, *schema);
    if (why.empty()) {
      tables_.emplace(std::string(schema->table), MakeServerTable(*this, *schema));
      continue;
    }
    // A server made before the responses table existed: the other three
    // are enough.
    if (schema == &ResponsesSchema() && !RelationExists(conn, std::string(schema->table))) {
      continue;
    }
    throw EngineError("the table server (" + connection_.Describe() + ") cannot be used: " + why +
                      "; the tables are made with: harvik-tables create --server CONNINFO");
  }
}

ServerStore::~ServerStore() {
  RollbackWork();
}

std::string ServerStore::Describe() const {
  return "the table server: " + connection_.Describe();
}

bool ServerStore::Has(std::string_view table) const {
  return tables_.find(table) != tables_.end();
}

RecordTable& ServerStore::Table(std::string_view table) {
  const auto found = tables_.find(table);
  if (found == tables_.end()) {
    throw EngineError("the table server (" + connection_.Describe() + ") holds no table " +
                      Quoted(table));
  }
  return *found->second;
}

void ServerStore::BeginWork() {
  if (inWork_) return;
  ExecOrFail(connection_.Handle(), "BEGIN", "beginning work");
  inWork_ = true;
}

void ServerStore::CommitWork() {
  if (!inWork_) return;
  inWork_ = false;
  PGconn* conn = connection_.Handle();
  const Result result = ExecPlain(conn, "COMMIT");
  if (!Succeeded(result.get())) FailOn(conn, result.get(), "committing");
  // COMMIT of work in which a statement failed rolls it back instead.
  if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
    throw EngineError("the table server: the work was rolled back after a failed statement");
  }
}

void ServerStore::RollbackWork() noexcept {
  if (!inWork_) return;
  inWork_ = false;
  if (PQstatus(connection_.Handle()) == CONNECTION_OK) ExecPlain(connection_.Handle(), "ROLLBACK");
}

}  // namespace quarvel
