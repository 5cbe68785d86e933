#pragma once

// The coordination tables of robots that crawl one server's que together.
//
// RobotLeases: one row per site (the scheme, host and port of its
// addresses, as "http://example.org:80") that a robot works on. A robot
// takes a site's lease before its first request to the site, renews it
// while it works there and removes it when the site's addresses run out or
// its session ends; a lease whose `expires` has passed belongs to nobody
// and another robot may take it over. So a site is crawled by one robot at
// a time, and its per-host limits, its gaps and its robots.txt hold for the
// site as a whole.
//
// RobotClaims: one row per que address that a robot has taken for a
// request (its own or one fetched ahead), written before the request is
// sent. The address stays in the que until its page is saved; the claim
// keeps the other robots from fetching it meanwhile, and one that expires
// (a robot killed) gives the address back.
//
// Robots are told apart by host name and process id. Times are the
// server's own clock (now()), so the robots' clocks need not agree.

#include <cstdint>
#include <string>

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

}  // namespace quarvel
