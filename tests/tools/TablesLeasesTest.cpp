// harvik-tables leases, run as the program it is against a real PostgreSQL
// server with leases and claims written as robots write them: the robots of
// a server or of a folder's server, the folder whose tables are files,
// --clear-stale, and bad command lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/ServerTables.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::PostgresCluster;
using testing::TempFolder;

class TablesLeases : public testing::ServerTablesFixture {
 protected:
  testing::ToolRun Tables(const std::vector<std::string>& args) const {
    testing::RunOptions options;
    options.env = {{"PGPASSWORD", PostgresCluster::kPassword}, {"TZ", "UTC"}};
    return testing::RunTool(testing::BinPath("harvik-tables"), args, "", options);
  }
  // Two robots at work, one gone (killed with its rows left behind).
  void Robots() const {
    db_->Psql(
        "INSERT INTO \"RobotLeases\" VALUES"
        " ('\\x01', 'alpha', 1234, to_timestamp(1798933801), now() + interval '60 seconds'),"
        " ('\\x02', 'alpha', 1234, to_timestamp(1798934100), now() + interval '60 seconds'),"
        " ('\\x03', 'beta', 99, to_timestamp(1798933900), now() - interval '5 seconds');"
        "INSERT INTO \"RobotClaims\" VALUES"
        " ('\\x0a', 'alpha', 1234, now() + interval '60 seconds'),"
        " ('\\x0b', 'beta', 99, now() - interval '5 seconds'),"
        " ('\\x0c', 'gamma', 7, now() + interval '60 seconds')");
  }
};

TEST_F(TablesLeases, ListsTheRobotsAndClearsTheStaleOnes) {
  const std::string server = db_->ConnInfo();
  const std::string describe = ServerConnection(server).Describe();
  const testing::ToolRun none = Tables({"leases", "--server", server});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "no robot holds a lease on " + describe + "\n");

  Robots();
  const std::string alpha =
      "  alpha (process 1234) since 2027-01-02 23:50:01: 2 sites, 1 claimed address\n";
  const std::string gamma = "  gamma (process 7): 0 sites, 1 claimed address\n";
  const testing::ToolRun listed = Tables({"leases", "--server", server});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "robots on " + describe + ":\n" + alpha +
                            "  beta (process 99) since 2027-01-02 23:51:40: 1 site, 1 claimed "
                            "address; gone (its leases and claims have expired)\n" +
                            gamma);

  // A folder whose harvik.ini names the server lists the same robots.
  TempFolder folder;
  folder.Write("harvik.ini", "[PATHS]\r\nSERVER=" + server + "\r\n");
  EXPECT_EQ(Tables({"leases", folder.str()}).out, listed.out);

  const testing::ToolRun cleared = Tables({"leases", "--clear-stale", "--server", server});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "dropped 1 expired lease and 1 expired claim\nrobots on " + describe +
                             ":\n" + alpha + gamma);
  EXPECT_THAT(Tables({"leases", folder.str(), "--clear-stale"}).out,
              HasSubstr("dropped 0 expired leases and 0 expired claims\n"));
}

TEST_F(TablesLeases, AFolderOfFilesHoldsNoLeasesAndBadCommandLinesAreRefused) {
  TempFolder folder;
  const testing::ToolRun files = Tables({"leases", folder.str()});
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.out, "the tables of " + folder.str() +
                           " are files, which one robot crawls at a time: they hold no leases\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"leases"}, 2, "leases takes a folder or --server CONNINFO"},
      {{"leases", "--clear-stale"}, 2, "leases takes a folder or --server CONNINFO"},
      {{"leases", "--server"}, 2, "--server takes a connection string"},
      {{"leases", folder.str(), "extra"}, 2, "leases takes a folder or --server CONNINFO"},
      {{"leases", (folder / "none").string()}, 1, "not a folder"},
      {{"leases", "--server", "host=127.0.0.1 port=1 dbname=x connect_timeout=5"}, 1, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const testing::ToolRun run = Tables(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace quarvel
