// The commands that empty a server's tables while other robots crawl them,
// on a real PostgreSQL server with leases written as robots write them: the
// Database menu's Clear asks a second question naming the robots, the
// command line's flush refuses unless /force comes before it, and leases
// that have expired, or this process's own, never stand in the way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "crawl/ServerSession.h"
#include "data/ServerLeaseList.h"
#include "data/ServerLeases.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PostgresCluster;
using testing::ServerDatabase;
using ::testing::StartsWith;

// Who holds a lease besides the test's own rows.
enum class Others { None, Gone, Crawling };

class FlushRefusal : public testing::ServerTablesFixture {
 protected:
  void SetUp() override {
    ServerTablesFixture::SetUp();
    if (IsSkipped()) return;
    ServerStore store(db_->ConnInfo());
    store.Table("Que").AppendIfAbsent({"http://a/"});
    store.Table("Track").AppendIfAbsent({"http://a/"});
    // This process holds a lease itself: its own never count.
    const RobotId self = ThisRobot();
    Lease("01", self.host, self.pid, 60);
  }

  void Lease(const std::string& siteHex, const std::string& host, std::int64_t pid,
             int expiresIn) const {
    db_->Psql("INSERT INTO \"RobotLeases\" (site, robot_host, robot_pid, expires) VALUES ('\\x" +
              siteHex + "', '" + host + "', " + std::to_string(pid) + ", now() + interval '" +
              std::to_string(expiresIn) + " seconds')");
  }
  void Add(Others others) const {
    if (others == Others::Gone) Lease("02", "robot-b", 4321, -5);
    if (others == Others::Crawling) Lease("02", "robot-b", 4321, 60);
  }
  std::int64_t QueCount() const { return ServerStore(db_->ConnInfo()).Table("Que").Count(); }
};

TEST_F(FlushRefusal, ClearAsksASecondQuestionOnlyWhileOtherRobotsCrawl) {
  struct Case {
    Others others;
    std::deque<bool> answers;
    size_t questions;
    std::int64_t que;  // after
  };
  const Case cases[] = {
      {Others::None, {true}, 1, 0},
      {Others::Gone, {true}, 1, 0},
      {Others::Crawling, {true, false}, 2, 1},
      {Others::Crawling, {true, true}, 2, 0},
      {Others::Crawling, {false}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.others));
    SCOPED_TRACE(c.answers.size());
    db_->Psql("DELETE FROM \"RobotLeases\" WHERE robot_host = 'robot-b'");
    ServerStore(db_->ConnInfo()).Table("Que").AppendIfAbsent({"http://a/"});
    Add(c.others);
    testing::FakePrompter prompter;
    prompter.answers = c.answers;
    prompter.defaultAnswer = false;
    testing::FakeView view;
    testing::FakePump pump;

    ClearServerTable(db_->ConnInfo(), ServerClear::Que, prompter, view, pump);

    ASSERT_EQ(prompter.questions.size(), c.questions);
    if (c.questions == 2) {
      EXPECT_THAT(prompter.questions[1],
                  AllOf(StartsWith("Another robot is crawling these tables: robot-b (process "
                                   "4321) since "),
                        HasSubstr("Stop it first, or choose Yes")));
    }
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(QueCount(), c.que);
    EXPECT_EQ(view.left, std::to_string(c.que));
  }
}

TEST_F(FlushRefusal, FlushRefusesWhileOtherRobotsCrawlUnlessForced) {
  Add(Others::Gone);
  EXPECT_TRUE(FlushServerTables(db_->ConnInfo(), "que"));
  EXPECT_EQ(QueCount(), 0);

  ServerStore(db_->ConnInfo()).Table("Que").AppendIfAbsent({"http://a/"});
  db_->Psql("UPDATE \"RobotLeases\" SET expires = now() + interval '60 seconds'");
  try {
    FlushServerTables(db_->ConnInfo(), "all");
    ADD_FAILURE() << "not refused";
  } catch (const OtherRobotsCrawling& e) {
    EXPECT_THAT(e.what(), AllOf(HasSubstr("robot-b (process 4321)"),
                                HasSubstr("give /force before /flush:all")));
  }
  EXPECT_EQ(QueCount(), 1);
  // A name that is no flush is not one, robots or not.
  EXPECT_FALSE(FlushServerTables(db_->ConnInfo(), "bogus"));
  EXPECT_TRUE(FlushServerTables(db_->ConnInfo(), "que", true));
  EXPECT_EQ(QueCount(), 0);
}

// The command line: the refusal is a failed run that says what to do, and
// /force acts on the flushes after it, in the order of the switches.
TEST_F(FlushRefusal, TheCommandLineFlushTakesForceBeforeIt) {
  Add(Others::Crawling);
  testing::TempFolder folder;
  folder.Write("harvik.ini", "[PATHS]\r\nSERVER=" + db_->ConnInfo() + "\r\n");
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                 {"HARVIK_HOME", folder.str()},
                 {"PGPASSWORD", PostgresCluster::kPassword}};
  const auto harvik = [&](const std::vector<std::string>& args) {
    return testing::RunTool(testing::BinPath("harvik"), args, "", options);
  };
  ASSERT_EQ(testing::RunTool(testing::BinPath("harvik-tables"), {"create", folder.str()}).status,
            0);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/flush:que"}, std::vector<std::string>{"/flush:que", "/force"}}) {
    const testing::ToolRun refused = harvik(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, AllOf(HasSubstr("robot-b (process 4321) since"),
                                   HasSubstr("give /force before /flush:que")));
    EXPECT_EQ(QueCount(), 1);
  }
  const testing::ToolRun forced = harvik({"/FORCE", "/flush:que"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(QueCount(), 0);
}

}  // namespace
}  // namespace quarvel
