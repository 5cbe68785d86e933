// Reports > Results (F4) over the responses table on the offscreen
// platform: the Responses tab chosen by status class and outcome with the
// keyboard, rows fetched as the grid scrolls, the Broken links tab opening
// an address and its linking page in the browser; all while another
// process holds the table's write lock, which the window never waits for
// and never keeps from committing.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgramWindowsFixture.h"
#include "data/Responses.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "ui/ResponsesTab.h"
#include "ui/ResultsWindow.h"
#include "ui/Windows.h"

namespace quarvel::ui {
namespace {

using namespace std::chrono_literals;

class ResponsesTabTest : public ProgramWindowsFixture {
 protected:
  // The responses table of the program folder: `ok` answered 200 and saved,
  // then one each of 301, 404, 410, 500 and no answer, all linked from the
  // start page.
  void FillResponses(int ok) {
    CreateResponsesTable(home.path());
    Database database;
    database.SetDirectory(home.path());
    database.Connect();
    Table table(database, TableKind::Responses);
    table.SetTableName("responses.dat");
    table.Open();
    table.BeginWork();
    const auto put = [&table](const std::string& url, int status, const std::string& outcome) {
      RecordQueued(table, url, "http://s/");
      ResponseAnswer a;
      a.url = url;
      a.status = status;
      a.requestedAt = "2027-01-02T20:00:00Z";
      a.outcome = outcome;
      RecordAnswer(table, a);
    };
    for (int i = 0; i < ok; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "http://s/ok%04d", i);
      put(name, 200, "saved");
    }
    put("http://s/zmoved", 301, "not saved: description too short");
    put("http://s/zmissing", 404, "Not Found (404)");
    put("http://s/zgone", 410, "Gone (410)");
    put("http://s/zbroken", 500, "Server Error (500)");
    put("http://dead/", 0, "Host Not Found");
    table.CommitWork();
    table.Close();
  }

  ResultsWindow& results() { return *program->windows.resultsWindow; }
  template <typename T>
  T* Find(const char* name) {
    T* widget = results().findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  int Rows(const char* grid) { return Find<QTableView>(grid)->model()->rowCount(); }
  std::vector<std::string> Urls(const char* grid) {
    QAbstractItemModel* model = Find<QTableView>(grid)->model();
    std::vector<std::string> urls;
    for (int r = 0; r < model->rowCount(); ++r) {
      urls.push_back(model->data(model->index(r, 0)).toString().toStdString());
    }
    return urls;
  }
};

TEST_F(ResponsesTabTest, FiltersByKeysWhileAnotherProcessHoldsTheWriteLock) {
  FillResponses(450);
  // Another process writes the table and keeps its transaction open.
  quarvel::testing::RunOptions options;
  options.timeout = 60s;
  quarvel::testing::RunningTool writer(
      "/usr/bin/python3",
      {"-c",
       "import sqlite3,sys\n"
       "c=sqlite3.connect(sys.argv[1], isolation_level=None)\n"
       "c.execute('BEGIN IMMEDIATE')\n"
       "c.execute(\"INSERT INTO Responses (URL, State, Status) VALUES "
       "('http://s/znew', 'answered', '404')\")\n"
       "print('held', flush=True)\n"
       "sys.stdin.readline()\n"
       "c.execute('COMMIT')\n"
       "print('committed', flush=True)\n",
       (home / "responses.dat").string()},
      options);
  ASSERT_EQ(writer.ReadLine(), "held");

  Start({}, true);
  QTest::keyClick(&main(), Qt::Key_F4);
  quarvel::testing::ProcessEvents();
  ASSERT_TRUE(results().isVisible());
  EXPECT_EQ(results().Tabs()->tabText(0), "Responses");
  EXPECT_EQ(results().Tabs()->tabText(1), "Broken links");

  // Rows come a page at a time as the grid scrolls to them.
  QTableView* grid = Find<QTableView>("tabResponsesGrid");
  const int first = Rows("tabResponsesGrid");
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 455);
  grid->setFocus();
  for (int i = 0; i < 20 && Rows("tabResponsesGrid") < 455; ++i) {
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    quarvel::testing::ProcessEvents();
  }
  EXPECT_EQ(Rows("tabResponsesGrid"), 455);

  // The status class and the outcome, chosen with the keyboard.
  QComboBox* status = Find<QComboBox>("cboResponseStatus");
  QComboBox* outcome = Find<QComboBox>("cboResponseOutcome");
  struct Step {
    QComboBox* box;
    int downs;  // from the first item
    std::vector<std::string> urls;
  };
  const Step steps[] = {
      {status, 3, {"http://s/zgone", "http://s/zmissing"}},
      {status, 4, {"http://s/zbroken"}},
      {status, 5, {"http://dead/"}},
      {status, 2, {"http://s/zmoved"}},
      {outcome, 2, {"http://s/zmoved"}},
      {status, 0, {"http://s/zmoved"}},
      {outcome, 3, {"http://dead/", "http://s/zbroken", "http://s/zgone", "http://s/zmissing"}},
  };
  for (const Step& step : steps) {
    step.box->setFocus();
    QTest::keyClick(step.box, Qt::Key_Home);
    for (int i = 0; i < step.downs; ++i) QTest::keyClick(step.box, Qt::Key_Down);
    quarvel::testing::ProcessEvents();
    EXPECT_EQ(Urls("tabResponsesGrid"), step.urls) << step.box->currentText().toStdString();
  }

  // Broken links: each with its linking page, opened in the browser.
  results().Tabs()->setCurrentIndex(1);
  EXPECT_EQ(Urls("tabBrokenGrid"),
            (std::vector<std::string>{"http://dead/", "http://s/zbroken", "http://s/zgone",
                                      "http://s/zmissing"}));
  QTableView* broken = Find<QTableView>("tabBrokenGrid");
  broken->setFocus();
  QTest::keyClick(broken, Qt::Key_Down);
  QTest::keyClick(broken, Qt::Key_Return);
  QTest::mouseClick(Find<QPushButton>("cmdOpenLinking"), Qt::LeftButton);
  EXPECT_EQ(desktop.urls, (std::vector<std::string>{"http://s/zbroken", "http://s/"}));

  // The writer commits while the window is open, and F5 shows its record.
  writer.Send("go\n");
  EXPECT_EQ(writer.ReadLine(), "committed");
  EXPECT_EQ(writer.Finish().status, 0);
  QTest::keyClick(&results(), Qt::Key_F5);
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(Urls("tabBrokenGrid").back(), "http://s/znew");
  EXPECT_TRUE(errors.empty());
}

TEST_F(ResponsesTabTest, WithoutTheFileTheTabsSayNothingWasRecorded) {
  Start({}, true);
  QTest::keyClick(&main(), Qt::Key_F4);
  quarvel::testing::ProcessEvents();
  ASSERT_TRUE(results().isVisible());
  EXPECT_EQ(Rows("tabResponsesGrid"), 0);
  auto* note = Find<QLabel>("tabResponsesNote");
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().contains("No responses are recorded"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ResponsesTabTest, ClearResponsesAsksFirstAndEmptiesTheTable) {
  FillResponses(2);
  Start({}, true);
  QAction* clear = main().findChild<QAction*>("mnuSitesClearResponses");
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(clear->isEnabled());
  prompter.answers = {false, true};
  clear->trigger();  // answered No: the records stay
  EXPECT_EQ(quarvel::testing::RawDb(home / "responses.dat").Count("Responses"), 7);
  clear->trigger();
  EXPECT_EQ(prompter.questions,
            (std::vector<std::string>(2, "Delete the contents of the responses file?")));
  EXPECT_EQ(quarvel::testing::RawDb(home / "responses.dat").Count("Responses"), 0);
  EXPECT_TRUE(errors.empty());
}

// A real session of another process fills the table while the window is
// open: every F5 reads what it has committed so far, the filters work on
// it, and the session runs to its end undisturbed.
TEST_F(ResponsesTabTest, ReadsWhileASessionOfAnotherProcessCrawls) {
  CreateResponsesTable(home.path());
  constexpr int kPages = 12;
  for (int i = 0; i < kPages; ++i) {
    const std::string next = "http://www.chain.com/p" + std::to_string(i + 1) + ".htm";
    // Each page is slow to come, and every third one is missing.
    quarvel::testing::HttpResponse page = quarvel::testing::HttpResponse::Page(
        "<html><head><title>Chain page " + std::to_string(i) +
        "</title><meta name=\"description\" content=\"Page " + std::to_string(i) +
        " of the chain of pages.\"></head><body>On to <a href=\"" + next +
        "\">the next</a> and "
        "<a href=\"http://www.chain.com/missing" +
        std::to_string(i) + ".htm\">a lost one</a>.</body></html>");
    const std::string bytes = page.body.front().bytes;
    page.body = {{bytes.substr(0, 20), 0}, {bytes.substr(20), 150}};
    server.Serve("www.chain.com", "/p" + std::to_string(i) + ".htm", page);
  }
  quarvel::testing::RunOptions options;
  options.workDir = home.path();
  options.env = {{"HARVIK_HOME", home.str()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.timeout = 60s;
  quarvel::testing::RunningTool session(quarvel::testing::BinPath("harvik"),
                                        {"http://www.chain.com/p0.htm", "/start"}, options);
  // Until the session has answered a few addresses (bounded).
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(home / "responses.dat") &&
        std::stoll("0" + quarvel::testing::RawDb(home / "responses.dat")
                             .Scalar("SELECT COUNT(*) FROM Responses WHERE State = 'answered'")) >=
            3) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }

  Start({}, true);
  QTest::keyClick(&main(), Qt::Key_F4);
  quarvel::testing::ProcessEvents();
  ASSERT_TRUE(results().isVisible());
  QComboBox* status = Find<QComboBox>("cboResponseStatus");
  status->setFocus();
  QTest::keyClick(status, Qt::Key_Down);  // 2xx
  quarvel::testing::ProcessEvents();
  int seen = Rows("tabResponsesGrid");
  // Opened in the middle of the session.
  EXPECT_GE(seen, 1);
  EXPECT_LT(seen, kPages);
  for (int i = 0; i < 100 && seen < kPages; ++i) {
    std::this_thread::sleep_for(50ms);
    QTest::keyClick(&results(), Qt::Key_F5);
    quarvel::testing::ProcessEvents();
    const int now = Rows("tabResponsesGrid");
    EXPECT_GE(now, seen);
    seen = now;
  }
  const quarvel::testing::ToolRun ended = session.Finish();
  EXPECT_EQ(ended.status, 0) << ended.err;
  QTest::keyClick(&results(), Qt::Key_F5);
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(Rows("tabResponsesGrid"), kPages);
  // Every 2xx row is a page of the chain; the missing ones are broken links.
  for (const std::string& url : Urls("tabResponsesGrid")) {
    EXPECT_EQ(url.rfind("http://www.chain.com/p", 0), 0u) << url;
  }
  results().Tabs()->setCurrentIndex(1);
  QTest::keyClick(&results(), Qt::Key_F5);
  quarvel::testing::ProcessEvents();
  EXPECT_GE(Rows("tabBrokenGrid"), kPages - 1);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quarvel::ui
