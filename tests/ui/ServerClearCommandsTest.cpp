// The Database menu's Clear, Import Data and Export Data commands in the
// window with the tables on a server: they go to the server, never to the
// folder's files. The server here is out of reach, so each command says so
// and the files keep what they hold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>

#include <string>

#include "ProgramWindowsFixture.h"
#include "UiTestMain.h"
#include "data/FileTables.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"

namespace quarvel::ui {
namespace {

using ::testing::HasSubstr;

class ServerClearCommands : public ProgramWindowsFixture {};

TEST_F(ServerClearCommands, GoToTheServerAndLeaveTheFilesAlone) {
  {
    FileStore files(home.path(), false);
    files.Table("Pages").AppendIfAbsent({"T", "", "", "http://p/"});
    files.Table("Que").AppendIfAbsent({"http://a/"});
    files.Table("Track").AppendIfAbsent({"http://a/"});
  }
  Start({}, true);
  program->program.Settings().TableServer =
      "host=127.0.0.1 port=1 dbname=none user=nobody connect_timeout=5";
  for (const char* name :
       {"mnuSitesDelete", "ClearAllFiles1", "mnuSitesClearDatabase", "mnuSitesClearResponses"}) {
    prompter.messages.clear();
    QAction* command = main().findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(command, nullptr) << name;
    command->trigger();
    quarvel::testing::ProcessEvents();

    ASSERT_EQ(prompter.messages.size(), 1U) << name;
    EXPECT_THAT(prompter.messages[0].text, HasSubstr("The table on the server was not emptied"))
        << name;
  }
  EXPECT_EQ(prompter.questions.size(), 3U);
  FileStore files(home.path(), false);
  EXPECT_EQ(files.Table("Pages").Count(), 1);
  EXPECT_EQ(files.Table("Que").Count(), 1);
  EXPECT_EQ(files.Table("Track").Count(), 1);
}

// Add To Que types the address for the server's que, not the folder's.
TEST_F(ServerClearCommands, AddToQueGoesToTheServer) {
  Start({}, true);
  program->program.Settings().TableServer =
      "host=127.0.0.1 port=1 dbname=none user=nobody connect_timeout=5";
  prompter.typed.push_back("http://n/");
  QAction* command = main().findChild<QAction*>(QStringLiteral("mnuSitesAdd"));
  ASSERT_NE(command, nullptr);
  command->trigger();
  quarvel::testing::ProcessEvents();

  ASSERT_EQ(prompter.messages.size(), 1U);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("was not added to the que on the server"));
  FileStore files(home.path(), false);
  EXPECT_EQ(files.Table("Que").Count(), 0);
  EXPECT_EQ(files.Table("Track").Count(), 0);
}

class ServerTransferCommands : public ProgramWindowsFixture {};

// A server out of reach is named before any file dialog opens.
TEST_F(ServerTransferCommands, GoToTheServer) {
  Start({}, true);
  program->program.Settings().TableServer =
      "host=127.0.0.1 port=1 dbname=none user=nobody connect_timeout=5";
  for (const char* name :
       {"mnuImpQue", "mnuImpTrack", "mnuImpDatabase", "mnuExpQue", "mnuExtSaved", "mnuExpTrack"}) {
    prompter.messages.clear();
    QAction* command = main().findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(command, nullptr) << name;
    command->trigger();
    quarvel::testing::ProcessEvents();

    ASSERT_EQ(prompter.messages.size(), 1U) << name;
    EXPECT_THAT(prompter.messages[0].text, HasSubstr("The tables on the server cannot be reached"))
        << name;
  }
  EXPECT_TRUE(prompter.fileQuestions.empty());
}

}  // namespace
}  // namespace quarvel::ui
