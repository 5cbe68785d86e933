#include "data/ServerLeaseList.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <memory>
#include <string_view>

#include "data/ServerTables.h"

namespace quarvel {

namespace {

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// libpq's words on one line, for an error box.
std::string OneLine(std::string message) {
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  std::replace(message.begin(), message.end(), '\n', ' ');
  return message;
}

[[noreturn]] void Fail(pg_conn* conn, const PGresult* result, const std::string& what) {
  std::string message = result ? OneLine(PQresultErrorMessage(result)) : "";
  if (message.empty()) message = OneLine(PQerrorMessage(conn));
  const std::string text = "the table server: " + what + ": " + message;
  if (PQstatus(conn) == CONNECTION_BAD) throw ServerConnectionLost(text);
  throw EngineError(text);
}

// A statement without values, its rows in the binary format.
Result Query(pg_conn* conn, const char* sql, const std::string& what) {
  Result result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(conn, result.get(), what);
  return result;
}

std::string_view Bytes(const PGresult* result, int row, int field) {
  return {PQgetvalue(result, row, field), static_cast<size_t>(PQgetlength(result, row, field))};
}

// A bigint of the binary format: eight bytes, most significant first.
std::int64_t Int64(const PGresult* result, int row, int field) {
  const std::string_view bytes = Bytes(result, row, field);
  std::uint64_t value = 0;
  for (const char byte : bytes.substr(0, 8)) {
    value = (value << 8U) | static_cast<unsigned char>(byte);
  }
  return static_cast<std::int64_t>(value);
}

bool Boolean(const PGresult* result, int row, int field) {
  const std::string_view bytes = Bytes(result, row, field);
  return !bytes.empty() && bytes[0] != 0;
}

struct LeaseTablesPresent {
  bool leases = false;
  bool claims = false;
};

LeaseTablesPresent FindLeaseTables(pg_conn* conn) {
  const Result result = Query(conn,
                              "SELECT to_regclass('\"RobotLeases\"') IS NOT NULL,"
                              " to_regclass('\"RobotClaims\"') IS NOT NULL",
                              "looking for the robots' lease tables");
  if (PQntuples(result.get()) != 1) return {};
  return {Boolean(result.get(), 0, 0), Boolean(result.get(), 0, 1)};
}

// The rows of a lease table that is missing: none, with its fields.
constexpr const char* kNoLeases =
    "(SELECT NULL::text AS robot_host, NULL::bigint AS robot_pid,"
    " NULL::timestamptz AS since, NULL::timestamptz AS expires WHERE false) AS no_leases";
constexpr const char* kNoClaims =
    "(SELECT NULL::text AS robot_host, NULL::bigint AS robot_pid,"
    " NULL::timestamptz AS expires WHERE false) AS no_claims";

// One row per robot of either table: host, pid, the earliest since (whole
// seconds), its leases, its claims, and whether all of them have expired.
std::string HoldersSql(const LeaseTablesPresent& present) {
  std::string sql = "WITH l AS (SELECT robot_host AS h, robot_pid AS p, count(*) AS n,";
  sql += " min(since) AS s, max(expires) AS e FROM ";
  sql += present.leases ? "\"RobotLeases\"" : kNoLeases;
  sql += " GROUP BY 1, 2), c AS (SELECT robot_host AS h, robot_pid AS p, count(*) AS n,";
  sql += " max(expires) AS e FROM ";
  sql += present.claims ? "\"RobotClaims\"" : kNoClaims;
  sql +=
      " GROUP BY 1, 2)"
      " SELECT coalesce(l.h, c.h), coalesce(l.p, c.p),"
      " coalesce(floor(extract(epoch FROM l.s))::bigint, 0::bigint),"
      " coalesce(l.n, 0::bigint), coalesce(c.n, 0::bigint),"
      " coalesce(greatest(l.e, c.e) < now(), true)"
      " FROM l FULL JOIN c ON l.h = c.h AND l.p = c.p"
      " ORDER BY coalesce(l.h, c.h) COLLATE \"C\", coalesce(l.p, c.p)";
  return sql;
}

std::int64_t DeleteExpired(pg_conn* conn, const char* sql, const std::string& what) {
  const Result result = Query(conn, sql, what);
  const std::string_view count = PQcmdTuples(result.get());
  std::int64_t rows = 0;
  for (const char digit : count) rows = rows * 10 + (digit - '0');
  return rows;
}

std::string Printable(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

}  // namespace

std::vector<LeaseHolder> ListLeaseHolders(pg_conn* conn) {
  const LeaseTablesPresent present = FindLeaseTables(conn);
  if (!present.leases && !present.claims) return {};
  const std::string sql = HoldersSql(present);
  const Result result = Query(conn, sql.c_str(), "reading the robots' leases");
  std::vector<LeaseHolder> holders;
  const int rows = PQntuples(result.get());
  for (int row = 0; row < rows; ++row) {
    LeaseHolder holder;
    holder.robot.host = std::string(Bytes(result.get(), row, 0));
    holder.robot.pid = Int64(result.get(), row, 1);
    holder.since = Int64(result.get(), row, 2);
    holder.sites = Int64(result.get(), row, 3);
    holder.claims = Int64(result.get(), row, 4);
    holder.stale = Boolean(result.get(), row, 5);
    holders.push_back(std::move(holder));
  }
  return holders;
}

std::vector<LeaseHolder> OtherLiveRobots(pg_conn* conn, const RobotId& self) {
  std::vector<LeaseHolder> others;
  for (LeaseHolder& holder : ListLeaseHolders(conn)) {
    if (holder.stale) continue;
    if (holder.robot.host == self.host && holder.robot.pid == self.pid) continue;
    others.push_back(std::move(holder));
  }
  return others;
}

std::vector<LeaseHolder> OtherLiveRobots(const std::string& conninfo) {
  const ServerConnection connection(conninfo);
  return OtherLiveRobots(connection.Handle());
}

namespace {

std::string StopThemFirst(const std::vector<LeaseHolder>& others, const std::string& orElse) {
  return OtherRobotsText(others) +
         (others.size() == 1 ? ". Stop it first, " : ". Stop them first, ") + orElse;
}

}  // namespace

void RefuseWhileOthersCrawl(const std::string& conninfo, const std::string& orElse) {
  std::vector<LeaseHolder> others = OtherLiveRobots(conninfo);
  if (others.empty()) return;
  const std::string text = StopThemFirst(others, orElse);
  throw OtherRobotsCrawling(text, std::move(others));
}

bool ConfirmDespiteOthers(const std::string& conninfo, Prompter& prompter,
                          const std::string& orElse) {
  const std::vector<LeaseHolder> others = OtherLiveRobots(conninfo);
  return others.empty() || prompter.Confirm(StopThemFirst(others, orElse));
}

ClearedLeases ClearStaleLeases(pg_conn* conn) {
  const LeaseTablesPresent present = FindLeaseTables(conn);
  ClearedLeases cleared;
  if (!present.leases && !present.claims) return cleared;
  Query(conn, "BEGIN", "clearing the expired leases");
  try {
    // A lease renewed meanwhile no longer matches when its row is reached,
    // and stays.
    if (present.leases) {
      cleared.leases = DeleteExpired(conn, "DELETE FROM \"RobotLeases\" WHERE expires < now()",
                                     "clearing the expired leases");
    }
    if (present.claims) {
      cleared.claims = DeleteExpired(conn, "DELETE FROM \"RobotClaims\" WHERE expires < now()",
                                     "clearing the expired claims");
    }
    Query(conn, "COMMIT", "clearing the expired leases");
  } catch (const EngineError&) {
    PQclear(PQexec(conn, "ROLLBACK"));
    throw;
  }
  return cleared;
}

std::string LeaseTimeText(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::to_string(seconds);
  std::array<char, 32> text{};
  const size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return {text.data(), length};
}

std::string RobotText(const LeaseHolder& robot) {
  std::string text =
      Printable(robot.robot.host) + " (process " + std::to_string(robot.robot.pid) + ")";
  if (robot.since > 0) text += " since " + LeaseTimeText(robot.since);
  return text;
}

std::string OtherRobotsText(const std::vector<LeaseHolder>& robots) {
  std::string text = robots.size() == 1 ? "Another robot is crawling these tables: "
                                        : "Other robots are crawling these tables: ";
  for (size_t i = 0; i < robots.size(); ++i) {
    if (i > 0) text += ", ";
    text += RobotText(robots[i]);
  }
  return text;
}

}  // namespace quarvel
