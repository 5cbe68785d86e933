// Add To Que and Clear Responses on the tables of a PostgreSQL server the
// tests start: the boxes and texts of the commands on the files, the
// server's tables changed, the server's counts shown, and the server's
// words when it cannot be reached.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawl/ServerMenuCommands.h"
#include "crawl/ServerSession.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"

namespace quarvel {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PostgresCluster;
using testing::ServerDatabase;

constexpr const char* kUnreachable =
    "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5";

class ServerMenuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
  }

  // A server whose que holds http://q/, whose track table holds it and
  // http://t/, and whose responses table holds one record.
  static void Seed(const ServerDatabase& db) {
    CreateServerTables(db.ConnInfo());
    ServerStore store(db.ConnInfo());
    store.Table("Que").AppendIfAbsent({"http://q/"});
    store.Table("Track").AppendIfAbsent({"http://q/"});
    store.Table("Track").AppendIfAbsent({"http://t/"});
    store.Table("Responses").AppendIfAbsent({"http://q/", "", "queued", "0"});
  }

  PostgresCluster* cluster_ = nullptr;
};

TEST_F(ServerMenuCommands, AddToQueAddsANewAddressToTheServersQueAndTrackTable) {
  struct Case {
    const char* typed;  // nullptr: Cancel
    const char* message;
    std::int64_t que, track;
  };
  const Case cases[] = {
      {"http://n/", nullptr, 2, 3},
      {"http://q/", "URL already in the Que or Track File.", 1, 2},
      {"http://t/", "URL already in the Que or Track File.", 1, 2},
      {nullptr, nullptr, 1, 2},
      {"http:/", nullptr, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "Cancel");
    const ServerDatabase db(*cluster_);
    Seed(db);
    testing::FakePrompter prompter;
    if (c.typed) prompter.typed.push_back(c.typed);
    testing::FakeView view;
    view.left = "9";
    testing::FakePump pump;

    AddToServerQue(db.ConnInfo(), prompter, view, pump);

    EXPECT_THAT(prompter.inputs, ElementsAre("Add New URL|New URL:|http://"));
    if (c.message) {
      ASSERT_EQ(prompter.messages.size(), 1U);
      EXPECT_EQ(prompter.messages[0].text, c.message);
      EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);
    } else {
      EXPECT_TRUE(prompter.messages.empty());
    }
    ServerStore store(db.ConnInfo());
    EXPECT_EQ(store.Table("Que").Count(), c.que);
    EXPECT_EQ(store.Table("Track").Count(), c.track);
    const bool asked = c.typed && std::string(c.typed).size() > 7;
    // The Left label moves only when the address went in; the status bar
    // shows the server's counts whenever the server was asked.
    EXPECT_EQ(view.left, c.que == 2 ? "2" : "9");
    EXPECT_EQ(view.panels[1], asked ? "Que: " + std::to_string(c.que) : std::string());
    EXPECT_EQ(view.panels[2], asked ? "Track: " + std::to_string(c.track) : std::string());
  }
}

TEST_F(ServerMenuCommands, ClearResponsesEmptiesTheServersTableOnYes) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    const ServerDatabase db(*cluster_);
    Seed(db);
    testing::FakePrompter prompter;
    prompter.defaultAnswer = yes;
    testing::FakeView view;
    testing::FakePump pump;

    ClearServerTable(db.ConnInfo(), ServerClear::Responses, prompter, view, pump);

    EXPECT_THAT(prompter.questions, ElementsAre("Delete the contents of the responses file?"));
    EXPECT_TRUE(prompter.messages.empty());
    ServerStore store(db.ConnInfo());
    EXPECT_EQ(store.Table("Responses").Count(), yes ? 0 : 1);
    EXPECT_EQ(store.Table("Que").Count(), 1);
    EXPECT_EQ(store.Table("Track").Count(), 2);
  }
}

// A server made before the responses table: nothing to ask about.
TEST_F(ServerMenuCommands, ClearResponsesWithoutTheTableSaysSoAndAsksNothing) {
  const ServerDatabase db(*cluster_);
  Seed(db);
  db.Psql("DROP TABLE \"Responses\"; DROP TABLE \"ResponsesCount\"");
  testing::FakePrompter prompter;
  testing::FakeView view;
  testing::FakePump pump;

  ClearServerTable(db.ConnInfo(), ServerClear::Responses, prompter, view, pump);

  EXPECT_TRUE(prompter.questions.empty());
  ASSERT_EQ(prompter.messages.size(), 1U);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("no responses table on the server"));
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
}

// A server out of reach: each command names the failure with libpq's words
// and changes nothing shown.
TEST(UnreachableServerMenuCommands, ShowTheServersWords) {
  testing::FakePrompter prompter;
  prompter.typed.push_back("http://n/");
  testing::FakeView view;
  view.left = "5";
  testing::FakePump pump;

  AddToServerQue(kUnreachable, prompter, view, pump);
  ClearServerTable(kUnreachable, ServerClear::Responses, prompter, view, pump);

  EXPECT_EQ(view.left, "5");
  EXPECT_TRUE(prompter.questions.empty());
  ASSERT_EQ(prompter.messages.size(), 2U);
  EXPECT_THAT(prompter.messages[0].text,
              AllOf(HasSubstr("was not added to the que on the server"), HasSubstr("refused")));
  EXPECT_THAT(prompter.messages[1].text, AllOf(HasSubstr("not emptied"), HasSubstr("refused")));
  for (const auto& message : prompter.messages) EXPECT_EQ(message.icon, MessageIcon::Error);
}

}  // namespace
}  // namespace quarvel
