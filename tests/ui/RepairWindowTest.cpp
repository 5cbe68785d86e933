// Database > Repair Database in the program's windows: frmRepair shown over
// the main window on the offscreen platform, the repair run by the real
// engine on the tables of a temporary program folder, the window watched on
// every pump of the event loop and closed with a real click.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ProgramWindowsFixture.h"
#include "UiTestMain.h"
#include "data/DataFiles.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/ScopedEnv.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"
#include "ui/RepairWindow.h"
#include "ui_RepairWindow.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::RawDb;
using quarvel::testing::TempFolder;

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the window showed during one Repair Database command.
struct Seen {
  std::vector<std::pair<std::string, int>> states;  // (lblStatus, progbar2), each change
  std::string finalStatus;
  std::string outcome;  // the line beside Close at the end
  bool outcomeInside = false;
  int finalGauge = -1;
  bool closeEnabledAtEnd = false;
  bool closeEnabledWhileRunning = false;
};

class RepairWindowTest : public ProgramWindowsFixture {
 protected:
  void Start(std::vector<std::string> arguments = {}) {
    ProgramWindowsFixture::Start(std::move(arguments), true);
  }

  QAction* RepairCommand() {
    return program->windows.mainWindow->findChild<QAction*>(QStringLiteral("mnuSitesRepair"));
  }

  // Runs Database > Repair Database: records what the window shows on every
  // pump, and once the window offers "Close", clicks it.
  Seen RunRepairCommand() {
    RepairWindow* window = program->windows.repairWindow;
    auto* label = window->findChild<QLabel*>(QStringLiteral("lblStatus"));
    auto* gauge = window->findChild<QProgressBar*>(QStringLiteral("progbar2"));
    auto* close = window->findChild<QPushButton*>(QStringLiteral("cmdClose"));
    Seen seen;
    QTimer observer;
    observer.setInterval(0);
    QObject::connect(&observer, &QTimer::timeout, [&] {
      if (!window->isVisible()) return;
      const std::pair<std::string, int> state(label->text().toStdString(), gauge->value());
      if (window->Running()) {
        if (close->isEnabled()) seen.closeEnabledWhileRunning = true;
        if (seen.states.empty() || seen.states.back() != state) seen.states.push_back(state);
        return;
      }
      if (!close->isEnabled()) return;
      seen.finalStatus = state.first;
      auto* line = window->findChild<QLabel*>(QStringLiteral("lblOutcome"));
      if (line != nullptr && line->isVisible()) seen.outcome = line->text().toStdString();
      seen.outcomeInside = line != nullptr && window->rect().contains(line->geometry()) &&
                           line->height() >= line->heightForWidth(line->width());
      seen.finalGauge = state.second;
      seen.closeEnabledAtEnd = true;
      if (closeByReturn) {
        QTest::keyClick(window, Qt::Key_Return);
      } else {
        QTest::mouseClick(close, Qt::LeftButton);
      }
    });
    observer.start();
    EXPECT_TRUE(RepairCommand()->isEnabled());
    RepairCommand()->trigger();
    observer.stop();
    EXPECT_FALSE(window->isVisible());
    return seen;
  }
  // Leave the window by Return instead of a click on Close.
  bool closeByReturn = false;
};

// The labels in the order they appeared, and for each the gauge's highest
// value under it.
std::vector<std::pair<std::string, int>> LabelsAndPeaks(const Seen& seen) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [label, value] : seen.states) {
    if (out.empty() || out.back().first != label) out.emplace_back(label, value);
    out.back().second = std::max(out.back().second, value);
  }
  return out;
}

TEST_F(RepairWindowTest, TheFrameIsTheFormsOwn) {
  Start();
  RepairWindow* window = program->windows.repairWindow;
  EXPECT_EQ(window->objectName(), "frmRepair");
  EXPECT_EQ(window->windowTitle(), "Repairing Database Files...");
  EXPECT_EQ(window->size(), QSize(426, 101));
  EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(window->Form()->cmdClose->text(), "Close");
  EXPECT_EQ(window->Form()->lblStatus->font().family(), "Verdana");
  EXPECT_TRUE(window->Form()->lblStatus->font().bold());
  EXPECT_EQ(window->Form()->progbar2->maximum(), 100);
}

TEST_F(RepairWindowTest, ThreeSoundTablesShowTheTextsInOrderAndEndWithCloseEnabled) {
  Start();
  EXPECT_EQ(Panel(1), "Que: 0");
  // Written behind the program's back: the repair does not refresh the
  // counts, so the status bar keeps what it showed.
  RawDb(home / "que.dat").MustExec("INSERT INTO Que VALUES ('http://a/'), ('http://b/')");

  const Seen seen = RunRepairCommand();
  const std::vector<std::pair<std::string, int>> expected = {
      {"Repairing Database...", 100}, {"Repairing QUE...", 100}, {"Repairing TRACK...", 100}};
  EXPECT_EQ(LabelsAndPeaks(seen), expected);
  // Each table's gauge starts from 0 and never goes back.
  for (size_t i = 0; i < seen.states.size(); ++i) {
    const bool firstOfLabel = i == 0 || seen.states[i - 1].first != seen.states[i].first;
    if (firstOfLabel) {
      EXPECT_EQ(seen.states[i].second, 0) << seen.states[i].first;
    } else {
      EXPECT_GE(seen.states[i].second, seen.states[i - 1].second);
    }
  }
  EXPECT_FALSE(seen.closeEnabledWhileRunning);
  EXPECT_TRUE(seen.closeEnabledAtEnd);
  EXPECT_EQ(seen.finalStatus, "Repairing Finished...");
  // Below it, what each repair found.
  EXPECT_EQ(seen.outcome,
            "harvik.dat: sound, 0 records, left as it was.\n"
            "que.dat: sound, 2 records, left as it was.\n"
            "track.dat: sound, 0 records, left as it was.");
  EXPECT_TRUE(seen.outcomeInside);
  EXPECT_EQ(seen.finalGauge, 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(prompter.messages.empty());  // nothing was rebuilt
  EXPECT_EQ(Panel(1), "Que: 0");
  EXPECT_EQ(program->windows.repairWindow->Results().size(), 3u);

  // A second command runs the repair again.
  const Seen again = RunRepairCommand();
  EXPECT_EQ(LabelsAndPeaks(again), expected);
}

// Close is the window's only button: Return closes it once it is enabled.
TEST_F(RepairWindowTest, ReturnClosesTheWindowAtTheEnd) {
  Start();
  closeByReturn = true;
  const Seen seen = RunRepairCommand();  // fails unless the window closed
  EXPECT_TRUE(seen.closeEnabledAtEnd);
  EXPECT_EQ(seen.finalStatus, "Repairing Finished...");
}

TEST_F(RepairWindowTest, ARebuiltTableIsReportedWithWhatCameBack) {
  RawDb(home / "track.dat").MustExec("INSERT INTO Track VALUES ('http://a/')");
  std::ofstream(home / "que.dat", std::ios::binary | std::ios::trunc) << "no table here";
  Start();
  const Seen seen = RunRepairCommand();
  EXPECT_EQ(seen.finalStatus, "Repairing Finished...");
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "que.dat: 0 records recovered (the record count kept in the file was unreadable); "
            "the damaged file is kept as que.dat.damaged.");
  EXPECT_EQ(Bytes(home / "que.dat.damaged"), "no table here");
  EXPECT_EQ(RawDb(home / "que.dat").Scalar("PRAGMA integrity_check"), "ok");
}

TEST_F(RepairWindowTest, AHeldTableShowsTheErrorStopsTheRepairAndStillOffersClose) {
  Start();
  std::ofstream(home / "track.dat", std::ios::binary | std::ios::trunc) << "damaged track";
  for (Table* t : {&program->program.Data().Pages(), &program->program.Data().Que(),
                   &program->program.Data().Track()}) {
    t->SetBusyRetry({2, std::chrono::milliseconds(20)});
  }
  const std::string que = (home / "que.dat").string();
  quarvel::testing::RunningTool holder(quarvel::testing::BinPath("harvik-tables"), {"hold", que});
  ASSERT_EQ(holder.ReadLine(), "held 0");

  const Seen seen = RunRepairCommand();
  ASSERT_EQ(errors.size(), 1u) << errors[0];
  EXPECT_NE(errors[0].find("Table file \"" + que + "\""), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("in use by another program"), std::string::npos) << errors[0];
  // The que's label is set, but the lock fails before the first progress.
  const std::vector<std::pair<std::string, int>> expected = {{"Repairing Database...", 100}};
  EXPECT_EQ(LabelsAndPeaks(seen), expected);
  EXPECT_TRUE(seen.closeEnabledAtEnd);
  EXPECT_EQ(seen.finalStatus, "Repairing QUE...");
  EXPECT_TRUE(seen.outcome.ends_with("Stopped: QUE could not be repaired; TRACK not tried."))
      << seen.outcome;
  EXPECT_TRUE(seen.outcomeInside);
  // The track table after it was not repaired.
  EXPECT_EQ(Bytes(home / "track.dat"), "damaged track");
  EXPECT_FALSE(std::filesystem::exists(home / "track.dat.damaged"));
  EXPECT_EQ(program->windows.repairWindow->Results().size(), 1u);
  EXPECT_EQ(holder.Finish().status, 0);
}

TEST_F(RepairWindowTest, TheCommandIsGreyedWhileASessionRuns) {
  const std::string root = "http://www.site.com/";
  server.Serve("www.site.com", "/",
               quarvel::testing::HttpResponse::Page(
                   "<html><head><title>Home</title></head><body>Home page.</body></html>"));
  Start({root});
  EXPECT_TRUE(RepairCommand()->isEnabled());
  std::vector<bool> during;
  HttpClient& http = program->program.Crawl().Http();
  http.OnWaiting = [previous = http.OnWaiting, &during, this] {
    if (previous) previous();
    during.push_back(RepairCommand()->isEnabled());
  };
  program->windows.mainWindow->findChild<QToolButton*>(QStringLiteral("cmdIndex"))->click();
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(std::count(during.begin(), during.end(), true), 0);
  EXPECT_TRUE(RepairCommand()->isEnabled());
}

// With the tables on a server the command says that repair does not apply
// there, and neither the window nor the folder's files are touched (not
// even a damaged one).
TEST_F(RepairWindowTest, OnAServerItSaysRepairDoesNotApply) {
  std::ofstream(home / "que.dat", std::ios::binary | std::ios::trunc) << "no table here";
  Start();
  program->program.Settings().TableServer = "host=127.0.0.1 port=1 dbname=none user=nobody";
  bool shown = false;
  QTimer observer;
  observer.setInterval(0);
  QObject::connect(&observer, &QTimer::timeout, [&] {
    if (!program->windows.repairWindow->isVisible()) return;
    shown = true;
    program->windows.repairWindow->reject();
  });
  observer.start();
  RepairCommand()->trigger();
  observer.stop();

  EXPECT_FALSE(shown);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "Repair does not apply to tables on a server: the server keeps them sound itself "
            "and has its own tools for it.");
  EXPECT_EQ(Bytes(home / "que.dat"), "no table here");
  EXPECT_FALSE(std::filesystem::exists(home / "que.dat.damaged"));
}

}  // namespace
}  // namespace quarvel::ui
