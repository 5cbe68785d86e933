// The Database menu's Clear, Import Data and Export Data commands in the
// window with the tables on a server: they go to the server, never to the
// folder's files. The server here is out of reach, so each command says so
// and the files keep what they hold.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTabWidget>

#include <string>

#include "ProgramWindowsFixture.h"
#include "UiTestMain.h"
#include "data/FileTables.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"
#include "ui/ResultsWindow.h"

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

// Reports > Results reads the server's tables, not the folder's: the
// Search tab is hidden and the window says why.
TEST_F(ServerClearCommands, ResultsReadTheServer) {
  Start({}, true);
  program->program.Settings().TableServer =
      "host=127.0.0.1 port=1 dbname=none user=nobody connect_timeout=5";
  QAction* command = main().findChild<QAction*>(QStringLiteral("mnuRepResults"));
  ASSERT_NE(command, nullptr);
  command->trigger();
  quarvel::testing::ProcessEvents();

  ResultsWindow& results = *program->windows.resultsWindow;
  EXPECT_EQ(results.Sources().tableServer, program->program.Settings().TableServer);
  EXPECT_TRUE(results.Sources().pagesFile.empty());
  EXPECT_TRUE(results.Note()->isVisible());
  const int search = results.Tabs()->indexOf(results.findChild<QWidget*>("tabSearch"));
  EXPECT_FALSE(results.Tabs()->isTabVisible(search));
  results.close();
}

class ServerTransferCommands : public ProgramWindowsFixture {};

// A server out of reach is named before any file dialog opens.
TEST_F(ServerTransferCommands, GoToTheServer) {
  Start({}, true);
  program->program.Settings().TableServer =
      "host=127.0.0.1 port=1 dbname=none user=nobody connect_timeout=5";
  for (const char* name : {"mnuImpQue", "mnuImpTrack", "mnuImpDatabase", "mnuExpQue", "mnuExtSaved",
                           "mnuExpTrack", "mnuExpPages", "mnuExpSitemap"}) {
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
