#include "data/ServerLeases.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "data/TableEngine.h"

namespace quarvel {

namespace {

// The robot's name is written as two fields, never into a statement's text.
constexpr const char* kLeaseTablesSql =
    "CREATE TABLE IF NOT EXISTS \"RobotLeases\" ("
    " site bytea PRIMARY KEY,"
    " robot_host text NOT NULL,"
    " robot_pid bigint NOT NULL,"
    " since timestamptz NOT NULL DEFAULT now(),"
    " expires timestamptz NOT NULL);"
    "CREATE TABLE IF NOT EXISTS \"RobotClaims\" ("
    " url bytea PRIMARY KEY,"
    " robot_host text NOT NULL,"
    " robot_pid bigint NOT NULL,"
    " expires timestamptz NOT NULL);"
    "CREATE INDEX IF NOT EXISTS \"RobotClaimsRobot\" ON \"RobotClaims\" (robot_host, robot_pid);";

}  // namespace

void EnsureLeaseTables(pg_conn* conn) {
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn, kLeaseTablesSql),
                                                             &PQclear);
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    std::string message = PQresultErrorMessage(result.get());
    if (message.empty()) message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    throw EngineError("the table server: creating the robots' lease tables: " + message);
  }
}

RobotId ThisRobot() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) name[0] = '\0';
  RobotId id;
  id.host = name.data();
  if (id.host.empty()) id.host = "localhost";
  id.pid = static_cast<std::int64_t>(getpid());
  return id;
}

}  // namespace quarvel
