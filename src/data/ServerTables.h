#pragma once

// The program's tables on a PostgreSQL server, through libpq: Pages, Que,
// Track and Responses, each a table of the same name with the fields of its
// schema, and a count side table ("<name>Count") kept by statement
// triggers so that counting never scans the table.
//
// Every field is bytea, never text: a stored value is bytes that may be
// 8-bit (Latin-1 pages) or hold a NUL, which a text column of a UTF-8
// database refuses and no text column holds. bytea keeps every byte in any
// database the user already has, whatever its encoding, and compares by
// memcmp, so the key's order is byte order without depending on the
// database's collation. Values travel in libpq's binary format both ways:
// no escaping, no conversion.
//
// The connection string is a libpq one ("host=... dbname=... user=..." or
// a postgresql:// address) without a password: one that holds a password
// is refused before anything connects. The password comes from libpq's own
// places (~/.pgpass, the file PGPASSFILE names, PGPASSWORD); the program
// never stores, logs or shows it. Every value reaches the server as a bound
// parameter; only the tables' own names are written into the statements.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/RecordStore.h"

struct pg_conn;
struct pg_result;

namespace quarvel {

// The connection to the server broke (the server stopped, the network
// went): the store cannot go on, and nothing of the open work was kept.
class ServerConnectionLost : public EngineError {
 public:
  using EngineError::EngineError;
};

// A statement that runs on its own (outside any open work) and that the
// server cancels as a deadlock (SQLSTATE 40P01) or a serialization failure
// (40001) is run again, up to kCancelledRetries more times, each after a
// short random pause that grows: robots that write the same tables at the
// same time then go on instead of ending their sessions. Work of several
// statements cannot be run again this way (what the work did before the
// cancelled statement is gone with it), so its failure is thrown as before.
inline constexpr int kCancelledRetries = 4;
// True when `result` is such a cancellation.
bool CancelledByServer(const pg_result* result);
// Runs `attempt` (it returns the PGresult of one statement, owned by the
// caller) until it is not cancelled or the retries are used up, clearing
// every cancelled result; the last result.
pg_result* RunRetryingCancelled(const std::function<pg_result*()>& attempt);

// Throws the failure of a statement: ServerConnectionLost when the
// connection broke, else EngineError, each "the table server: <what>: "
// and the server's (or libpq's) words on one line. `result` may be null.
[[noreturn]] void ThrowServerFailure(pg_conn* conn, const pg_result* result,
                                     const std::string& what);

// "" when `conninfo` can be used, else why not (it cannot be read, or it
// holds a password). The text never repeats the connection string.
std::string CheckConnectionString(const std::string& conninfo);

// `conninfo` with any password left out, written as keyword='value' pairs;
// the string as it is when it holds none. One that cannot be read is kept
// only when it cannot hold a password either ("" otherwise). For showing a
// string that a settings file holds, which must not show a password.
std::string WithoutPassword(const std::string& conninfo);

// One connection to a server. Throws EngineError with the server's (or
// libpq's) words when it cannot connect, and at once for a connection string
// that CheckConnectionString refuses.
class ServerConnection {
 public:
  explicit ServerConnection(const std::string& conninfo);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  pg_conn* Handle() const { return conn_; }
  // "database D on H:P as U".
  std::string Describe() const;

 private:
  pg_conn* conn_ = nullptr;
};

// What CreateServerTables did to one table.
struct CreatedServerTable {
  std::string table;
  bool created = false;  // false: it was there and was left alone
};

// Makes the four tables on the server in one transaction; a table that is
// already there is left alone. Throws EngineError with the server's words.
std::vector<CreatedServerTable> CreateServerTables(const std::string& conninfo);

// Tries the connection string: "" when it connects and the tables are
// there, else what is wrong (for the options dialog's Test connection).
std::string TestServerConnection(const std::string& conninfo);

class ServerTable;

// The tables of one server, on one connection. Opening checks that each
// table the store holds has the fields of its schema, as bytea, in order;
// a missing Responses table is allowed (Has says so), the other three must
// be there.
class ServerStore : public TableStore {
 public:
  explicit ServerStore(const std::string& conninfo);
  ~ServerStore() override;
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  std::string Describe() const override;
  bool Has(std::string_view table) const override;
  RecordTable& Table(std::string_view table) override;
  void BeginWork() override;
  void CommitWork() override;
  void RollbackWork() noexcept override;
  bool Repairable() const override { return false; }
  bool InWork() const override { return inWork_; }
  // Statements outside work that the server cancels are run again (see
  // RunRetryingCancelled); off unless set, so that one store used alone
  // fails as it always did.
  void RetryCancelled(bool on) { retryCancelled_ = on; }

 private:
  friend class ServerTable;
  ServerConnection connection_;
  std::map<std::string, std::unique_ptr<RecordTable>, std::less<>> tables_;
  bool inWork_ = false;
  bool retryCancelled_ = false;
};

}  // namespace quarvel
