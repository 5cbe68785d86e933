#pragma once

// The coordination tables of robots that crawl one server's que together.
//
// RobotLeases: one row per site (the scheme, host and port of its
// addresses as the crawl's site key writes them, "http://example.org" or
// "http://example.org:8080") that a robot works on. A robot
// takes a site's lease before its first request to the site, renews it
// while it works there and removes it when the site's addresses run out or
// its session ends; a lease whose `expires` has passed belongs to nobody
// and another robot may take it over. So a site is crawled by one robot at
// a time, and its per-host limits, its gaps and its robots.txt hold for the
// site as a whole.
//
// RobotClaims: one row per que address that a robot has taken for a
// request, with the time its claim expires. The crawl writes none: a site's
// lease already keeps every other robot from its addresses, and a claim
// would expire with the lease (see crawl/SiteLeases.h). The table stays for
// the tools that list and clear the robots' rows, and a robot's session end
// removes any rows of its own.
//
// Robots are told apart by host name and process id. Times are the
// server's own clock (now()), so the robots' clocks need not agree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;

namespace quarvel {

inline constexpr const char* kLeaseTable = "RobotLeases";
inline constexpr const char* kClaimTable = "RobotClaims";

// Creates the two tables when they are missing (and leaves them alone when
// they are there). Throws EngineError with the server's words.
void EnsureLeaseTables(pg_conn* conn);

// This process as the lease tables name it.
struct RobotId {
  std::string host;
  std::int64_t pid = 0;
};
RobotId ThisRobot();

class ServerConnection;

// One robot's entries in the two tables, on a connection of its own whose
// statements each commit at once: a lease taken must be seen by the other
// robots at that moment, never held back (or held locked) by the session's
// open work. Every statement binds its values; one the server cancels
// (a deadlock, a serialization failure) is run again. Failures throw
// EngineError with the server's words (ServerConnectionLost for a broken
// connection).
class LeaseBook {
 public:
  LeaseBook(const std::string& conninfo, RobotId robot, std::int32_t leaseSeconds);
  ~LeaseBook();
  LeaseBook(const LeaseBook&) = delete;
  LeaseBook& operator=(const LeaseBook&) = delete;

  const RobotId& Robot() const { return robot_; }
  // Takes the lease of `site` in one statement: when no robot holds it, or
  // its holder's lease has expired, or it is this robot's already (then it
  // is renewed). True when it is this robot's now.
  bool Take(const std::string& site);
  // Renews every lease of this robot; the sites it still holds (a lease
  // another robot took over after it expired is not among them).
  std::vector<std::string> Renew();
  void Release(const std::string& site);
  // Every lease and claim of this robot.
  void ReleaseAll();
  // The sites other robots hold live leases on.
  std::vector<std::string> OthersSites();

 private:
  std::unique_ptr<ServerConnection> connection_;
  RobotId robot_;
  std::string pid_;
  std::string seconds_;
};

}  // namespace quarvel
