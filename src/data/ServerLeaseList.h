#pragma once

// Reading and tidying the robots' lease and claim tables (ServerLeases.h):
// which robots work on a server's tables, since when, on how many sites,
// and whether they are still there; the refusal of the commands that empty
// a table under robots that crawl it; and the removal of the rows of robots
// that are gone.
//
// A server whose tables were made before the lease tables existed has no
// such tables: it lists no robot and blocks nothing. Every value reaches
// the server as a bound parameter; the results are read in libpq's binary
// format, so names come back as the bytes that were written.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/ServerLeases.h"
#include "data/TableEngine.h"
#include "ports/Prompter.h"

struct pg_conn;

namespace quarvel {

// One robot as its rows show it.
struct LeaseHolder {
  RobotId robot;
  // The earliest `since` of its leases, in seconds since 1970 (UTC); 0 when
  // it holds claims only.
  std::int64_t since = 0;
  std::int64_t sites = 0;   // its leases, live or not
  std::int64_t claims = 0;  // its claimed addresses, live or not
  // Every lease and claim of it has expired: the robot is gone (killed, or
  // its machine lost), and its rows block nothing.
  bool stale = false;
};

// The robots of the lease and claim tables on `conn`, ordered by host and
// process id; none when the server has no lease tables. Throws EngineError
// with the server's words.
std::vector<LeaseHolder> ListLeaseHolders(pg_conn* conn);

// The robots other than `self` that hold a lease or a claim that has not
// expired: the ones a command that empties a table would work against.
std::vector<LeaseHolder> OtherLiveRobots(pg_conn* conn, const RobotId& self = ThisRobot());

// What ClearStaleLeases removed.
struct ClearedLeases {
  std::int64_t leases = 0;
  std::int64_t claims = 0;
};

// Deletes the leases and claims whose time has passed (expires < now() on
// the server's clock), in one transaction; a server without lease tables
// has none. Throws EngineError with the server's words.
ClearedLeases ClearStaleLeases(pg_conn* conn);

// `seconds` since 1970 as the local date and time "YYYY-MM-DD HH:MM:SS".
std::string LeaseTimeText(std::int64_t seconds);

// "host1 (process 1234) since 2027-01-02 23:50:01" (without "since" for a
// robot that holds claims only). A character of the host name that is not
// printable is shown as '?'.
std::string RobotText(const LeaseHolder& robot);

// "Other robots are crawling these tables: host1 (process 1234) since
// 2027-01-02 23:50:01, host2 (process 99) since ..." for `robots` (one
// robot: "Another robot is crawling these tables: ...").
std::string OtherRobotsText(const std::vector<LeaseHolder>& robots);

// A command that would empty a table while other robots crawl it.
class OtherRobotsCrawling : public EngineError {
 public:
  OtherRobotsCrawling(const std::string& what, std::vector<LeaseHolder> robots)
      : EngineError(what), robots_(std::move(robots)) {}
  const std::vector<LeaseHolder>& Robots() const { return robots_; }

 private:
  std::vector<LeaseHolder> robots_;
};

// The live robots other than this process on the server of `conninfo`
// (a connection of its own). Throws EngineError with the server's words.
std::vector<LeaseHolder> OtherLiveRobots(const std::string& conninfo);

// Throws OtherRobotsCrawling, "OtherRobotsText. Stop them first, `or`"
// ("Stop it first" for one robot), when robots
// other than this process crawl the tables of `conninfo`; returns when
// none do (stale leases never count). Throws EngineError with the server's
// words when it cannot tell.
void RefuseWhileOthersCrawl(const std::string& conninfo, const std::string& orElse);

// True when no other robot crawls the tables of `conninfo`, or when the
// user answers Yes to "OtherRobotsText. Stop them first, `orElse`" (as
// above). Throws EngineError
// with the server's words when it cannot tell.
bool ConfirmDespiteOthers(const std::string& conninfo, Prompter& prompter,
                          const std::string& orElse);

}  // namespace quarvel
