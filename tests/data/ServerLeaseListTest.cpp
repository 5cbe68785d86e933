// The robots' leases and claims read and tidied on a real PostgreSQL server
// (support/PostgresCluster.h): the rows written with SQL as robots write
// them, grouped by robot with the earliest lease and whether the robot is
// gone, the live robots other than this process, the removal of what has
// expired, the text that names the robots, and a server whose tables were
// made before the lease tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "data/ServerLeaseList.h"
#include "data/ServerLeases.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"
#include "support/ServerDatabase.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PostgresCluster;
using testing::ServerDatabase;

class LeaseList : public testing::ServerTablesFixture {
 protected:
  // A lease as a robot writes it: `expiresIn` seconds from now (negative:
  // expired), `since` a time of the server's clock.
  void Lease(const std::string& siteHex, const std::string& host, std::int64_t pid,
             const std::string& since, int expiresIn) const {
    db_->Psql("INSERT INTO \"RobotLeases\" VALUES ('\\x" + siteHex + "', '" + host + "', " +
              std::to_string(pid) + ", " + since + ", now() + interval '" +
              std::to_string(expiresIn) + " seconds')");
  }
  void Claim(const std::string& urlHex, const std::string& host, std::int64_t pid,
             int expiresIn) const {
    db_->Psql("INSERT INTO \"RobotClaims\" VALUES ('\\x" + urlHex + "', '" + host + "', " +
              std::to_string(pid) + ", now() + interval '" + std::to_string(expiresIn) +
              " seconds')");
  }
  std::string Count(const char* table) const {
    return db_->Psql(std::string("SELECT count(*) FROM \"") + table + "\"");
  }
};

// Local times shown as UTC for the life of the object; the zone of the
// process comes back after.
class UtcZone {
 public:
  UtcZone() { tzset(); }

 private:
  struct Reset {
    ~Reset() { tzset(); }
  } reset_;
  ::quarvel::testing::ScopedEnv tz_{"TZ", "UTC"};
};

std::string Shown(const LeaseHolder& h) {
  return h.robot.host + "/" + std::to_string(h.robot.pid) + " since=" + std::to_string(h.since) +
         " sites=" + std::to_string(h.sites) + " claims=" + std::to_string(h.claims) +
         (h.stale ? " stale" : " live");
}

// 1798933801 is 2027-01-02 23:50:01 UTC.
constexpr const char* kSince = "to_timestamp(1798933801.75)";
constexpr const char* kLater = "to_timestamp(1798934100)";

TEST_F(LeaseList, GroupsEachRobotsRowsWithItsEarliestLeaseAndWhetherItIsGone) {
  // Sites of bytes that are no UTF-8; a host name of UTF-8 bytes.
  Lease("ff00", "alpha", 1234, kLater, 60);
  Lease("ff01", "alpha", 1234, kSince, 60);
  Claim("ff0a", "alpha", 1234, 60);
  Lease("ff02", "beta", 99, kSince, -5);  // killed: everything expired
  Claim("ff0b", "beta", 99, -5);
  Lease("ff03", "alpha", 7, kSince, -5);  // a lease expired, a claim live
  Claim("ff0c", "alpha", 7, 60);
  Claim("ff0d", "caf\xc3\xa9", 5, 60);  // claims only

  const ServerConnection connection(db_->ConnInfo());
  std::vector<std::string> shown;
  for (const LeaseHolder& h : ListLeaseHolders(connection.Handle())) shown.push_back(Shown(h));
  EXPECT_THAT(shown, ElementsAre("alpha/7 since=1798933801 sites=1 claims=1 live",
                                 "alpha/1234 since=1798933801 sites=2 claims=1 live",
                                 "beta/99 since=1798933801 sites=1 claims=1 stale",
                                 "caf\xc3\xa9/5 since=0 sites=0 claims=1 live"));

  // This process's own rows never count against it; the gone robot never
  // counts at all.
  const RobotId self{"alpha", 1234};
  shown.clear();
  for (const LeaseHolder& h : OtherLiveRobots(connection.Handle(), self)) {
    shown.push_back(h.robot.host + "/" + std::to_string(h.robot.pid));
  }
  EXPECT_THAT(shown, ElementsAre("alpha/7", "caf\xc3\xa9/5"));
}

TEST_F(LeaseList, ClearingStaleRowsRemovesOnlyWhatHasExpired) {
  Lease("01", "alpha", 1, kSince, 60);
  Lease("02", "beta", 2, kSince, -5);
  Lease("03", "beta", 2, kSince, -1);
  Claim("0a", "alpha", 1, 60);
  Claim("0b", "beta", 2, -5);
  const ServerConnection connection(db_->ConnInfo());

  const ClearedLeases cleared = ClearStaleLeases(connection.Handle());
  EXPECT_EQ(cleared.leases, 2);
  EXPECT_EQ(cleared.claims, 1);
  EXPECT_EQ(db_->Psql("SELECT robot_host FROM \"RobotLeases\" UNION ALL "
                      "SELECT robot_host FROM \"RobotClaims\""),
            "alpha\nalpha\n");
  const ClearedLeases again = ClearStaleLeases(connection.Handle());
  EXPECT_EQ(again.leases + again.claims, 0);
}

// Tables made before the lease tables, or with one of them only: nothing
// listed, nothing cleared, no robot in the way.
TEST_F(LeaseList, AServerWithoutLeaseTablesHoldsNoRobots) {
  db_->Psql("DROP TABLE \"RobotClaims\"");
  Lease("01", "alpha", 1, kSince, 60);
  {
    const ServerConnection connection(db_->ConnInfo());
    ASSERT_EQ(ListLeaseHolders(connection.Handle()).size(), 1U);
    EXPECT_EQ(ClearStaleLeases(connection.Handle()).leases, 0);
  }
  db_->Psql("DROP TABLE \"RobotLeases\"");
  const ServerConnection connection(db_->ConnInfo());
  EXPECT_THAT(ListLeaseHolders(connection.Handle()), IsEmpty());
  const ClearedLeases cleared = ClearStaleLeases(connection.Handle());
  EXPECT_EQ(cleared.leases + cleared.claims, 0);
  EXPECT_THAT(OtherLiveRobots(db_->ConnInfo()), IsEmpty());
  EXPECT_NO_THROW(RefuseWhileOthersCrawl(db_->ConnInfo(), "or not."));
}

// The refusal names the live robots other than this one, and the second
// question is asked only when there are some.
TEST_F(LeaseList, RefusesAndAsksOnlyWhileOtherRobotsCrawl) {
  const UtcZone utc;
  const RobotId self = ThisRobot();
  Lease("01", self.host, self.pid, kSince, 60);
  Lease("02", "gone", 3, kSince, -5);
  testing::FakePrompter prompter;
  EXPECT_NO_THROW(RefuseWhileOthersCrawl(db_->ConnInfo(), "or not."));
  EXPECT_TRUE(ConfirmDespiteOthers(db_->ConnInfo(), prompter, "or go on?"));
  EXPECT_THAT(prompter.questions, IsEmpty());

  Lease("03", "host2", 99, kLater, 60);
  try {
    RefuseWhileOthersCrawl(db_->ConnInfo(), "or not.");
    ADD_FAILURE() << "not refused";
  } catch (const OtherRobotsCrawling& e) {
    EXPECT_STREQ(e.what(),
                 "Another robot is crawling these tables: host2 (process 99) since 2027-01-02 "
                 "23:55:00. Stop it first, or not.");
    ASSERT_EQ(e.Robots().size(), 1U);
    EXPECT_EQ(e.Robots()[0].sites, 1);
  }
  prompter.defaultAnswer = false;
  EXPECT_FALSE(ConfirmDespiteOthers(db_->ConnInfo(), prompter, "or go on?"));
  EXPECT_THAT(prompter.questions,
              ElementsAre("Another robot is crawling these tables: host2 (process 99) since "
                          "2027-01-02 23:55:00. Stop it first, or go on?"));

  Lease("04", "host3", 5, kSince, 60);
  try {
    RefuseWhileOthersCrawl(db_->ConnInfo(), "or not.");
    ADD_FAILURE() << "not refused";
  } catch (const OtherRobotsCrawling& e) {
    EXPECT_STREQ(e.what(),
                 "Other robots are crawling these tables: host2 (process 99) since 2027-01-02 "
                 "23:55:00, host3 (process 5) since 2027-01-02 23:50:01. Stop them first, or not.");
  }
}

TEST(LeaseText, NamesEachRobotByHostProcessAndStart) {
  const UtcZone utc;
  struct Case {
    std::vector<LeaseHolder> robots;
    const char* text;
  };
  const Case cases[] = {
      {{{{"host1", 1234}, 1798933801, 2, 0, false}, {{"host2", 99}, 1798934100, 1, 3, false}},
       "Other robots are crawling these tables: host1 (process 1234) since 2027-01-02 23:50:01, "
       "host2 (process 99) since 2027-01-02 23:55:00"},
      // Claims only: no lease to date it.
      {{{{"h", 5}, 0, 0, 2, false}}, "Another robot is crawling these tables: h (process 5)"},
      // A name with control characters cannot move the terminal's cursor.
      {{{{"evil\x1b[2J\n", 6}, 0, 0, 1, false}},
       "Another robot is crawling these tables: evil?[2J? (process 6)"},
  };
  for (const Case& c : cases) EXPECT_EQ(OtherRobotsText(c.robots), c.text);
}

}  // namespace
}  // namespace quarvel
