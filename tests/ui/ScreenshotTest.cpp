// Pictures of every window for a look by eye; runs only when QUARVEL_SHOTS
// names a folder (under a real display: xvfb-run). Nothing compares pixels.
//   QUARVEL_SHOTS=/tmp/shots xvfb-run -a build/bin/test_ui --gtest_filter=Screenshots.*

#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeWidget>

#include "UiTestMain.h"
#include "support/Fakes.h"
#include "ui/AboutBox.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/PropertiesDialog.h"

namespace quarvel::ui {
namespace {

// The event loop runs before the grab so that layout and painting are done when the picture is
// taken. The save fails, and with it the expectation, when the folder can't be written, but the
// run goes on to the next window. The widget is left showing, so the caller hides it.
void Shot(QWidget* w, const QString& name) {
  w->show();
  w->raise();
  quarvel::testing::ProcessEvents();
  const QString folder = QString::fromStdString(quarvel::testing::ShotsFolder());
  EXPECT_TRUE(w->grab().save(folder + "/" + name + ".png")) << name.toStdString();
}

TEST(Screenshots, EveryWindow) {
  if (quarvel::testing::ShotsFolder().empty()) GTEST_SKIP() << "QUARVEL_SHOTS not set";
  QDir().mkpath(QString::fromStdString(quarvel::testing::ShotsFolder()));

  MainWindow main;
  main.SetQuitOnClose(false);
  main.SetStatusText("Receiving...2048 bytes");
  main.SetSiteText("Example Domain");
  main.SetLeftText("1,234");
  main.SetDoneText("56");
  main.SetProgress(4);
  main.SetStatusPanel(0, "Database: 12,345");
  main.SetStatusPanel(1, "Que: 1,234");
  main.SetStatusPanel(2, "Track: 1,234,567");
  CrawlSettings flags;
  flags.FollowLinks = 1;
  main.ShowMainFlags(flags);
  Shot(&main, "main_index");
  // During a crawl with a long title, and after its end with the note.
  main.SetSiteText(
      "SQLite Documentation - The Virtual Table Mechanism Of SQLite, with a title far longer "
      "than the label");
  main.SetStatusText("Receiving...183204 bytes");
  main.SetProgress(48);
  main.SetInFlightCount(8);
  Shot(&main, "main_crawling");
  main.SetStatusText("Idle");
  main.SetSiteText("None");
  main.SetProgress(0);
  main.SetInFlightCount(0);
  SessionSummary summary;
  summary.text =
      "Session 1 ended: the que is empty. 620 pages done, 618 saved, 2 errors, in 12.9 s.";
  main.ShowSessionSummary(summary);
  Shot(&main, "main_ended");
  for (int i = 0; i < 12; ++i) {
    main.InsertSavedPage({"Page " + std::to_string(i), "A page about item " + std::to_string(i),
                          "http://www.example.com/item" + std::to_string(i) + ".htm",
                          "info@example.com", "Unknown", "1024"});
  }
  main.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
  Shot(&main, "main_logs");
  for (const char* menu : {"mnuFile", "mnuSites", "mnuReports", "mnuHelp"}) {
    QMenu* m = main.findChild<QMenu*>(menu);
    m->popup(main.mapToGlobal(QPoint(20, 20)));
    quarvel::testing::ProcessEvents();
    Shot(m, QString::fromLatin1(menu));
    m->hide();
  }
  main.PopupMenu()->popup(main.mapToGlobal(QPoint(40, 80)));
  Shot(main.PopupMenu(), "popListView");
  main.PopupMenu()->hide();

  OptionsDialog options(&main);
  CrawlSettings s;
  s.DatabaseFile = "HARVIK.DAT";
  s.QueFile = "QUE.DAT";
  s.TrackFile = "TRACK.DAT";
  s.TimeoutSeconds = "30";
  s.UserAgent = "Quarvel v1.8b Beta 1 (www.quarvel.example)";
  s.ProxyPassword = "SECRET";
  s.DomainExtensions = {".com", ".edu", ".net", ".org"};
  s.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  s.TargetedKeywords = {"web design"};
  s.SearchEngines = {"http://find.example/?q=!keywords!"};
  options.ShowSettings(s);
  options.SetQueStatus("Finished building que.");
  for (int i = 0; i < 11; ++i) {
    options.SelectTab(i);
    Shot(&options, QStringLiteral("options_%1").arg(i, 2, 10, QLatin1Char('0')));
  }
  options.hide();

  PropertiesDialog prop(&main);
  prop.Fill({"Example Domain - a page with a fairly long title that wraps",
             "This domain is for use in illustrative examples in documents.",
             "http://www.example.com/", "info@example.com", "Tue, 01 Jan 2030 10:00:00 GMT",
             "123456"});
  Shot(&prop, "properties");
  prop.activateWindow();
  quarvel::testing::ProcessEvents();
  Shot(&prop, "properties");
  prop.hide();

  AboutBox about(&main);
  Shot(&about, "about");
  about.hide();
  ParametersWindow param;
  Shot(&param, "parameters");
  param.hide();
  HelpWindow help;
  help.ShowContext(208);
  Shot(&help, "help");
  help.hide();
  main.hide();
}

}  // namespace
}  // namespace quarvel::ui
