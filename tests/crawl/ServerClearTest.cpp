// The Database menu's Clear commands on the tables of a PostgreSQL server
// the tests start: the question of the files' command, the one table
// emptied on Yes and none on No, the server's counts shown after, and the
// server's words when it cannot be reached.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "crawl/ServerSession.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PostgresCluster;
using testing::ServerDatabase;

struct ClearCase {
  ServerClear which;
  bool yes;
  const char* question;
  // The counts after: pages, que, track.
  std::int64_t pages, que, track;
  const char* done;
};

class ServerClearTable : public ::testing::TestWithParam<ClearCase> {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
  }
  PostgresCluster* cluster_ = nullptr;
};

TEST_P(ServerClearTable, EmptiesTheOneTableOnYesAndShowsTheServersCounts) {
  const ClearCase& c = GetParam();
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  {
    ServerStore store(db.ConnInfo());
    store.Table("Pages").AppendIfAbsent({"T", "", "", "http://p/"});
    for (const char* url : {"http://a/", "http://b/"}) {
      store.Table("Que").AppendIfAbsent({url});
      store.Table("Track").AppendIfAbsent({url});
    }
    store.Table("Track").AppendIfAbsent({"http://p/"});
  }
  testing::FakePrompter prompter;
  prompter.defaultAnswer = c.yes;
  testing::FakeView view;
  view.done = "7";
  testing::FakePump pump;

  ClearServerTable(db.ConnInfo(), c.which, prompter, view, pump);

  EXPECT_THAT(prompter.questions, ElementsAre(c.question));
  EXPECT_TRUE(prompter.messages.empty());
  ServerStore store(db.ConnInfo());
  EXPECT_EQ(store.Table("Pages").Count(), c.pages);
  EXPECT_EQ(store.Table("Que").Count(), c.que);
  EXPECT_EQ(store.Table("Track").Count(), c.track);
  EXPECT_EQ(view.left, std::to_string(c.que));
  EXPECT_EQ(view.panels[0], "Database: " + std::to_string(c.pages));
  EXPECT_EQ(view.panels[1], "Que: " + std::to_string(c.que));
  EXPECT_EQ(view.panels[2], "Track: " + std::to_string(c.track));
  EXPECT_EQ(view.done, c.done);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ServerClearTable,
    ::testing::Values(
        ClearCase{ServerClear::Que, true, "Delete all URLs in que to be indexed?", 1, 0, 3, "0"},
        ClearCase{ServerClear::Que, false, "Delete all URLs in que to be indexed?", 1, 2, 3, "7"},
        ClearCase{ServerClear::Track, true, "Delete the contents of the track file?", 1, 2, 0, "7"},
        ClearCase{ServerClear::Database, true, "Delete the contents of Database?", 0, 2, 3, "7"},
        ClearCase{ServerClear::Database, false, "Delete the contents of Database?", 1, 2, 3, "7"}));

// A server out of reach: Yes shows why nothing was emptied; No says nothing.
TEST(UnreachableServerClear, ShowsTheServersWordsOnlyWhenAskedToEmpty) {
  const std::string conninfo = "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5";
  for (const bool yes : {true, false}) {
    testing::FakePrompter prompter;
    prompter.defaultAnswer = yes;
    testing::FakeView view;
    view.left = "5";
    testing::FakePump pump;

    ClearServerTable(conninfo, ServerClear::Que, prompter, view, pump);

    EXPECT_EQ(view.left, "5") << yes;
    if (yes) {
      ASSERT_EQ(prompter.messages.size(), 1U);
      EXPECT_THAT(prompter.messages[0].text,
                  ::testing::AllOf(HasSubstr("not emptied"), HasSubstr("refused")));
      EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);
    } else {
      EXPECT_TRUE(prompter.messages.empty());
    }
  }
}

}  // namespace
}  // namespace quarvel
