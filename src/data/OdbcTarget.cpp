#include "data/OdbcTarget.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <utility>

#include "base/TextSearch.h"
#include "data/RecordFormats.h"

namespace quarvel {

namespace {

constexpr SQLULEN kLoginSeconds = 15;

struct Column {
  std::string name;
  std::string typeName;  // the target's own name of the type
  SQLSMALLINT type = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  std::int32_t ordinal = 0;
};

bool HoldsText(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

struct Diagnostic {
  std::string state;      // the first record's SQLSTATE
  SQLINTEGER native = 0;  // and the database's own error code
  std::string text;       // every record, "[state] message", one per line
};

Diagnostic ReadDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diagnostic diagnostic;
  if (handle == SQL_NULL_HANDLE) return diagnostic;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!Succeeded(rc)) break;
    const std::string stateText(reinterpret_cast<const char*>(state));
    if (diagnostic.state.empty()) {
      diagnostic.state = stateText;
      diagnostic.native = native;
    }
    if (!diagnostic.text.empty()) diagnostic.text += "\n";
    diagnostic.text += "[" + stateText + "] " + reinterpret_cast<const char*>(message);
  }
  return diagnostic;
}

// A refusal of one record: a data exception (class 22: a value the column
// cannot take) or an integrity constraint (class 23: a unique key, a NOT
// NULL, a check). Everything else (a lost connection, no permission, a full
// disk) ends the conversion. The SQLite driver reports every failure as
// HY000 with SQLite's own result code: there a constraint (19), a datatype
// mismatch (20) and a value out of range (25) are the refusals.
bool IsRefusal(const Diagnostic& d, bool sqliteDriver) {
  if (d.state.rfind("22", 0) == 0 || d.state.rfind("23", 0) == 0) return true;
  if (!sqliteDriver || d.state != "HY000") return false;
  const SQLINTEGER primary = d.native & 0xff;
  return primary == 19 || primary == 20 || primary == 25;
}

// A text column of the catalogue's result set; "" for NULL.
std::string TextAt(SQLHSTMT statement, SQLUSMALLINT column) {
  std::string value;
  char buffer[512];
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
    if (rc == SQL_NO_DATA || !Succeeded(rc) || length == SQL_NULL_DATA) break;
    if (rc == SQL_SUCCESS) {
      value.append(buffer, static_cast<size_t>(length));
      break;
    }
    // Truncated: the buffer is full but for its terminating NUL.
    value.append(buffer, sizeof buffer - 1);
  }
  return value;
}

std::int64_t NumberAt(SQLHSTMT statement, SQLUSMALLINT column) {
  SQLBIGINT value = 0;
  SQLLEN length = 0;
  const SQLRETURN rc = SQLGetData(statement, column, SQL_C_SBIGINT, &value, 0, &length);
  if (!Succeeded(rc) || length == SQL_NULL_DATA) return 0;
  return value;
}

// A single line of a diagnostic, for the list of refused records.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

// A type name of the catalogue that can stand in a CAST as it is.
bool PlainTypeName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ' ';
  });
}

}  // namespace

std::string WithoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  return text::ReplaceAll(text, secret, "****");
}

struct OdbcTarget::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT insert = SQL_NULL_HSTMT;
  bool connected = false;
  bool grouped = false;  // manual commit: rows are committed in groups
  bool sqliteDriver = false;
  std::string password;  // only to remove it from diagnostics
  std::string quote;     // the driver's identifier quote, "" when it has none
  std::string schema, table;
  std::vector<Column> columns;
  std::vector<std::string> names;
  std::vector<int> fields;  // the columns the INSERT sets
  std::string lastRefusal;
  // The rows of the group not yet committed, to be put in again when a
  // refusal rolls the group back.
  std::vector<std::vector<std::string>> group;

  ~Handles() {
    if (insert != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, insert);
    if (connected) {
      // Rows of an uncommitted group were never reported as written; the
      // caller commits what it keeps.
      if (grouped) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
    }
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  [[noreturn]] void Fail(const std::string& what, SQLSMALLINT type, SQLHANDLE handle) const {
    const Diagnostic d = ReadDiagnostic(type, handle);
    std::string text = what;
    if (!d.text.empty()) text += ": " + d.text;
    throw OdbcError(WithoutSecret(text, password));
  }

  // A name as an identifier in the driver's quotes, the quote doubled inside
  // it. A driver without quotes gets plain names only.
  std::string Quoted(const std::string& name) const {
    if (quote.empty()) {
      const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
      });
      if (!plain) throw OdbcError("the driver cannot quote the name " + name);
      return name;
    }
    return quote + text::ReplaceAll(name, quote, quote + quote) + quote;
  }

  void FindTable(const std::string& wanted);
  void ReadColumns();
  // Runs the insert once; on failure `why` holds the driver's diagnostic,
  // read before anything else touches the statement.
  bool Execute(const std::vector<std::string>& values, Diagnostic& why);
  void Rollback();
  void EndGroup(SQLSMALLINT completion) const;
};

void OdbcTarget::Handles::FindTable(const std::string& wanted) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement))) {
    Fail("cannot read the catalogue", SQL_HANDLE_DBC, dbc);
  }
  struct Found {
    std::string schema, name;
  };
  std::vector<Found> exact, folded;
  SQLCHAR all[] = "%";
  SQLRETURN rc = SQLTables(statement, nullptr, 0, nullptr, 0, all, SQL_NTS, nullptr, 0);
  if (!Succeeded(rc)) {
    const Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, statement);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    throw OdbcError(WithoutSecret("cannot list the tables: " + d.text, password));
  }
  while (Succeeded(SQLFetch(statement))) {
    Found found{TextAt(statement, 2), TextAt(statement, 3)};
    if (found.name == wanted) {
      exact.push_back(found);
    } else if (text::EqualsNoCase(found.name, wanted)) {
      folded.push_back(found);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  // Among tables of one name in several schemas, the first in the
  // catalogue's order.
  if (!exact.empty()) {
    schema = exact.front().schema;
    table = exact.front().name;
  } else if (folded.size() == 1) {
    schema = folded.front().schema;
    table = folded.front().name;
  } else if (folded.empty()) {
    throw OdbcError("no table " + wanted + " in the data source");
  } else {
    throw OdbcError("more than one table is named " + wanted + " but for case");
  }
}

void OdbcTarget::Handles::ReadColumns() {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement))) {
    Fail("cannot read the catalogue", SQL_HANDLE_DBC, dbc);
  }
  // The names are search patterns here ("_" matches any character), so the
  // rows are kept only for exactly this schema and table.
  std::string schemaArg = schema;
  std::string tableArg = table;
  SQLRETURN rc = SQLColumns(statement, nullptr, 0,
                            schema.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(schemaArg.data()),
                            schema.empty() ? 0 : SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(tableArg.data()), SQL_NTS, nullptr, 0);
  if (!Succeeded(rc)) {
    const Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, statement);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    throw OdbcError(WithoutSecret("cannot list the fields of " + table + ": " + d.text, password));
  }
  while (Succeeded(SQLFetch(statement))) {
    if (TextAt(statement, 3) != table) continue;
    if (!schema.empty() && TextAt(statement, 2) != schema) continue;
    Column column;
    column.name = TextAt(statement, 4);
    column.typeName = TextAt(statement, 6);
    column.type = static_cast<SQLSMALLINT>(NumberAt(statement, 5));
    column.size = static_cast<SQLULEN>(std::max<std::int64_t>(0, NumberAt(statement, 7)));
    column.digits = static_cast<SQLSMALLINT>(NumberAt(statement, 9));
    column.ordinal = static_cast<std::int32_t>(NumberAt(statement, 17));
    columns.push_back(std::move(column));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  std::stable_sort(columns.begin(), columns.end(),
                   [](const Column& a, const Column& b) { return a.ordinal < b.ordinal; });
  if (columns.empty()) throw OdbcError("the table " + table + " has no fields");
  for (const Column& column : columns) names.push_back(column.name);
}

OdbcTarget::OdbcTarget(const std::string& dsn, const std::string& user, const std::string& password,
                       const std::string& table)
    : h_(std::make_unique<Handles>()) {
  Handles& h = *h_;
  h.password = password;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env)) ||
      !Succeeded(SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION,
                               reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc))) {
    throw OdbcError("cannot start the ODBC driver manager");
  }
  // A server that does not answer ends the attempt instead of holding the
  // window (drivers that know no such limit ignore it). ODBC passes an
  // integer attribute in the pointer argument.
  SQLSetConnectAttr(
      h.dbc, SQL_ATTR_LOGIN_TIMEOUT,
      reinterpret_cast<SQLPOINTER>(kLoginSeconds),  // NOLINT(performance-no-int-to-ptr)
      0);
  // The three parts go to the driver as they are: no connection string is
  // built from them, so a ";" in a password stays part of the password.
  std::string dsnArg = dsn, userArg = user, passwordArg = password;
  const SQLRETURN rc = SQLConnect(
      h.dbc, reinterpret_cast<SQLCHAR*>(dsnArg.data()), static_cast<SQLSMALLINT>(dsnArg.size()),
      reinterpret_cast<SQLCHAR*>(userArg.data()), static_cast<SQLSMALLINT>(userArg.size()),
      reinterpret_cast<SQLCHAR*>(passwordArg.data()), static_cast<SQLSMALLINT>(passwordArg.size()));
  std::fill(passwordArg.begin(), passwordArg.end(), '\0');
  if (!Succeeded(rc)) h.Fail("cannot connect to the data source " + dsn, SQL_HANDLE_DBC, h.dbc);
  h.connected = true;

  SQLCHAR quote[8] = {};
  SQLSMALLINT length = 0;
  if (Succeeded(SQLGetInfo(h.dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length))) {
    h.quote = reinterpret_cast<const char*>(quote);
    if (h.quote == " ") h.quote.clear();  // the driver does not quote names
  }
  SQLCHAR driver[256] = {};
  if (Succeeded(SQLGetInfo(h.dbc, SQL_DRIVER_NAME, driver, sizeof driver, &length))) {
    h.sqliteDriver =
        text::LowerAZ(reinterpret_cast<const char*>(driver)).find("sqlite") != std::string::npos;
  }
  h.FindTable(table);
  h.ReadColumns();

  SQLUSMALLINT transactions = SQL_TC_NONE;
  if (Succeeded(SQLGetInfo(h.dbc, SQL_TXN_CAPABLE, &transactions, sizeof transactions, nullptr)) &&
      transactions != SQL_TC_NONE &&
      Succeeded(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    h.grouped = true;
  }
}

OdbcTarget::~OdbcTarget() = default;

const std::vector<std::string>& OdbcTarget::FieldNames() const {
  return h_->names;
}

void OdbcTarget::PrepareInsert(const std::vector<int>& fields) {
  Handles& h = *h_;
  h.fields = fields;
  std::string sql = "INSERT INTO ";
  if (!h.schema.empty()) sql += h.Quoted(h.schema) + ".";
  sql += h.Quoted(h.table);
  if (fields.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (const int field : fields) {
      if (!names.empty()) {
        names += ", ";
        marks += ", ";
      }
      names += h.Quoted(h.columns.at(static_cast<size_t>(field)).name);
      marks += "?";
    }
    sql += " (" + names + ") VALUES (" + marks + ")";
  }
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &h.insert))) {
    h.Fail("cannot prepare the insert", SQL_HANDLE_DBC, h.dbc);
  }
  if (!Succeeded(SQLPrepare(h.insert, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) {
    h.Fail("cannot prepare the insert into " + h.table, SQL_HANDLE_STMT, h.insert);
  }
}

bool OdbcTarget::Handles::Execute(const std::vector<std::string>& values, Diagnostic& why) {
  std::vector<std::string> texts(values.size());
  std::vector<SQLLEN> lengths(values.size());
  for (size_t i = 0; i < values.size() && i < fields.size(); ++i) {
    const Column& column = columns[static_cast<size_t>(fields[i])];
    const bool text = HoldsText(column.type);
    texts[i] = AsUtf8(values[i]);
    lengths[i] = (!text && texts[i].empty()) ? SQL_NULL_DATA : static_cast<SQLLEN>(texts[i].size());
    // Every value is bound as text: the server converts it to the column's
    // type by its own rules.
    const SQLSMALLINT sqlType = text ? column.type : static_cast<SQLSMALLINT>(SQL_VARCHAR);
    const SQLULEN size = std::max<SQLULEN>(1, texts[i].size());
    const SQLRETURN rc = SQLBindParameter(insert, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                          SQL_C_CHAR, sqlType, size, 0, texts[i].data(),
                                          static_cast<SQLLEN>(texts[i].size()), &lengths[i]);
    if (!Succeeded(rc)) {
      why = ReadDiagnostic(SQL_HANDLE_STMT, insert);
      return false;
    }
  }
  const bool done = Succeeded(SQLExecute(insert));
  if (!done) why = ReadDiagnostic(SQL_HANDLE_STMT, insert);
  SQLFreeStmt(insert, SQL_CLOSE);
  return done;
}

void OdbcTarget::Handles::EndGroup(SQLSMALLINT completion) const {
  if (!grouped) return;
  if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc, completion))) {
    Fail(completion == SQL_COMMIT ? "cannot commit into " + table : "cannot roll back",
         SQL_HANDLE_DBC, dbc);
  }
}

bool OdbcTarget::Insert(const std::vector<std::string>& values) {
  Handles& h = *h_;
  if (h.insert == SQL_NULL_HSTMT) throw OdbcError("the insert is not prepared");
  Diagnostic d;
  if (h.Execute(values, d)) {
    if (h.grouped) {
      h.group.push_back(values);
      if (h.group.size() >= kGroupRows) Commit();
    }
    return true;
  }
  if (!IsRefusal(d, h.sqliteDriver)) {
    throw OdbcError(WithoutSecret("cannot insert into " + h.table + ": " + d.text, h.password));
  }
  h.lastRefusal = WithoutSecret(OneLine(d.text), h.password);
  if (!h.grouped) return false;
  // Some servers void the whole transaction with a refused statement: roll
  // the group back and put its rows in again, then commit them, so that
  // refusals never make groups pile up again. A row refused on its second
  // way in (another program changed the table meanwhile) is dropped as well.
  std::vector<std::vector<std::string>> rows = std::move(h.group);
  h.group.clear();
  for (int round = 0; round <= static_cast<int>(kGroupRows); ++round) {
    h.EndGroup(SQL_ROLLBACK);
    size_t i = 0;
    Diagnostic again;
    for (; i < rows.size(); ++i) {
      if (!h.Execute(rows[i], again)) break;
    }
    if (i == rows.size()) break;
    if (!IsRefusal(again, h.sqliteDriver)) {
      throw OdbcError(
          WithoutSecret("cannot insert into " + h.table + ": " + again.text, h.password));
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
  }
  h.EndGroup(SQL_COMMIT);
  return false;
}

const std::string& OdbcTarget::LastRefusal() const {
  return h_->lastRefusal;
}

std::optional<std::string> OdbcTarget::Refuses(int field, const std::string& value) {
  Handles& h = *h_;
  const Column& column = h.columns.at(static_cast<size_t>(field));
  // Text takes any text, and an empty value is no value at all.
  if (HoldsText(column.type) || value.empty() || !PlainTypeName(column.typeName)) {
    return std::nullopt;
  }
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &statement))) return std::nullopt;
  std::string sql = "SELECT CAST(? AS " + column.typeName + ")";
  std::string text = AsUtf8(value);
  SQLLEN length = static_cast<SQLLEN>(text.size());
  std::optional<std::string> refusal;
  const bool ran =
      Succeeded(SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)) &&
      Succeeded(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                 std::max<SQLULEN>(1, text.size()), 0, text.data(), length,
                                 &length)) &&
      Succeeded(SQLExecute(statement)) && Succeeded(SQLFetch(statement));
  if (!ran) {
    const Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, statement);
    // Only a value the type cannot take counts; a target that knows no such
    // query says nothing about the value.
    if (d.state.rfind("22", 0) == 0) refusal = WithoutSecret(OneLine(d.text), h.password);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  // A failed statement voids an open transaction on some servers.
  if (!ran && h.grouped) SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK);
  return refusal;
}

void OdbcTarget::Commit() {
  h_->EndGroup(SQL_COMMIT);
  h_->group.clear();
}

}  // namespace quarvel
