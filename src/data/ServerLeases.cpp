#include "data/ServerLeases.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "data/ServerTables.h"
#include "data/ServerTablesInternal.h"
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
  server::ExecOrFail(conn, kLeaseTablesSql, "creating the robots' lease tables");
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

namespace {

using server::kByteaOid;
using server::kInt8Oid;
using server::kTextOid;
using server::Result;
constexpr Oid kFloat8Oid = 701;

// The site is bound as bytes, as the que's addresses are stored; the robot's
// name and the lease time as text.
struct Bound {
  std::string_view value;
  Oid type;
  int format;  // 1 binary, 0 text
};

// The statements of one robot: $1 host, $2 pid, then what each needs.
// A lease is taken over only when it has expired by the server's clock, and
// a robot's own lease keeps its `since` when taken again.
constexpr const char* kTakeSql =
    "INSERT INTO \"RobotLeases\" AS l (site, robot_host, robot_pid, since, expires) "
    "VALUES ($3, $1, $2, now(), now() + make_interval(secs => $4)) "
    "ON CONFLICT (site) DO UPDATE SET robot_host = EXCLUDED.robot_host, "
    "robot_pid = EXCLUDED.robot_pid, "
    "since = CASE WHEN l.robot_host = EXCLUDED.robot_host AND l.robot_pid = EXCLUDED.robot_pid "
    "THEN l.since ELSE now() END, expires = EXCLUDED.expires "
    "WHERE l.expires < now() OR (l.robot_host = EXCLUDED.robot_host AND "
    "l.robot_pid = EXCLUDED.robot_pid) RETURNING 1";
constexpr const char* kRenewSql =
    "UPDATE \"RobotLeases\" SET expires = now() + make_interval(secs => $3) "
    "WHERE robot_host = $1 AND robot_pid = $2 RETURNING site";
constexpr const char* kReleaseSql =
    "DELETE FROM \"RobotLeases\" WHERE robot_host = $1 AND robot_pid = $2 AND site = $3";
constexpr const char* kReleaseAllSql =
    "WITH claims AS (DELETE FROM \"RobotClaims\" WHERE robot_host = $1 AND robot_pid = $2) "
    "DELETE FROM \"RobotLeases\" WHERE robot_host = $1 AND robot_pid = $2";
constexpr const char* kOthersSql =
    "SELECT site FROM \"RobotLeases\" WHERE expires > now() AND "
    "NOT (robot_host = $1 AND robot_pid = $2)";

}  // namespace

LeaseBook::LeaseBook(const std::string& conninfo, RobotId robot, std::int32_t leaseSeconds)
    : connection_(std::make_unique<ServerConnection>(conninfo)),
      robot_(std::move(robot)),
      pid_(std::to_string(robot_.pid)),
      seconds_(std::to_string(leaseSeconds)) {}

LeaseBook::~LeaseBook() = default;

namespace {

// Runs `sql` with the robot's name and `more` bound, results in binary.
Result RunLeaseStatement(PGconn* conn, const char* sql, const std::string& host,
                         const std::string& pid, std::initializer_list<Bound> more,
                         const char* what) {
  std::vector<const char*> values = {host.c_str(), pid.c_str()};
  std::vector<int> lengths = {static_cast<int>(host.size()), static_cast<int>(pid.size())};
  std::vector<int> formats = {0, 0};
  std::vector<Oid> types = {kTextOid, kInt8Oid};
  std::vector<std::string> texts;
  texts.reserve(more.size());
  for (const Bound& b : more) {
    if (b.format == 0) {
      texts.emplace_back(b.value);
      values.push_back(texts.back().c_str());
    } else {
      values.push_back(b.value.data());
    }
    lengths.push_back(static_cast<int>(b.value.size()));
    formats.push_back(b.format);
    types.push_back(b.type);
  }
  Result result(RunRetryingCancelled([&] {
    return PQexecParams(conn, sql, static_cast<int>(values.size()), types.data(), values.data(),
                        lengths.data(), formats.data(), 1);
  }));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    ThrowServerFailure(conn, result.get(), what);
  }
  return result;
}

std::vector<std::string> Sites(const PGresult* result) {
  std::vector<std::string> sites;
  sites.reserve(static_cast<std::size_t>(PQntuples(result)));
  for (int row = 0; row < PQntuples(result); ++row) {
    sites.emplace_back(PQgetvalue(result, row, 0),
                       static_cast<std::size_t>(PQgetlength(result, row, 0)));
  }
  return sites;
}

}  // namespace

bool LeaseBook::Take(const std::string& site) {
  const Result result =
      RunLeaseStatement(connection_->Handle(), kTakeSql, robot_.host, pid_,
                        {{site, kByteaOid, 1}, {seconds_, kFloat8Oid, 0}}, "taking a site's lease");
  return PQntuples(result.get()) == 1;
}

std::vector<std::string> LeaseBook::Renew() {
  const Result result = RunLeaseStatement(connection_->Handle(), kRenewSql, robot_.host, pid_,
                                          {{seconds_, kFloat8Oid, 0}}, "renewing the leases");
  return Sites(result.get());
}

void LeaseBook::Release(const std::string& site) {
  RunLeaseStatement(connection_->Handle(), kReleaseSql, robot_.host, pid_, {{site, kByteaOid, 1}},
                    "releasing a site's lease");
}

void LeaseBook::ReleaseAll() {
  RunLeaseStatement(connection_->Handle(), kReleaseAllSql, robot_.host, pid_, {},
                    "releasing the leases");
}

std::vector<std::string> LeaseBook::OthersSites() {
  const Result result = RunLeaseStatement(connection_->Handle(), kOthersSql, robot_.host, pid_, {},
                                          "reading the other robots' leases");
  return Sites(result.get());
}

}  // namespace quarvel
