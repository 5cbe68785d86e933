// The Results window's Search and Summary tabs, driven by keys on the
// offscreen platform over real table files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "ProgramWindowsFixture.h"
#include "UiTestMain.h"
#include "data/DataFiles.h"
#include "data/SearchIndex.h"
#include "support/Fakes.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"
#include "ui/ProgramWindows.h"
#include "ui/ResultsWindow.h"
#include "ui/SummaryTab.h"
#include "ui/Windows.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::RawDb;
using quarvel::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct ResultsTabsTest : ::testing::Test {
  void SetUp() override {
    CreateProgramTables(folder.path());
    Add("('Lighthouse keepers', 'north coast', 'http://a.test/1'),"
        "('Harbour', 'a lighthouse & <b>tag</b> text', 'http://b.test/2'),"
        "('Tides', 'coast', 'http://b.test/3')");
    sources.pagesFile = folder / "harvik.dat";
    sources.desktop = &desktop;
    window.ShowFor(sources);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void Add(const std::string& values) {
    RawDb(folder / "harvik.dat")
        .MustExec("INSERT INTO Pages (Title, Description, URL) VALUES " + values);
  }
  template <class T>
  T* Find(const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // The tab titled `title`, chosen with Ctrl+Tab as a user would.
  void GoToTab(const QString& title) {
    QTabWidget* tabs = window.Tabs();
    for (int i = 0; i < tabs->count() && tabs->tabText(tabs->currentIndex()) != title; ++i) {
      QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
    }
    ASSERT_EQ(tabs->tabText(tabs->currentIndex()), title);
  }
  std::vector<std::string> Column(QTableWidget* table, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < table->rowCount(); ++r) {
      out.push_back(table->item(r, column)->text().toStdString());
    }
    return out;
  }

  TempFolder folder;
  testing::FakeDesktop desktop;
  ResultsSources sources;
  ResultsWindow window;
};

TEST_F(ResultsTabsTest, SearchByKeysListsPagesBestFirstAndOpensOne) {
  GoToTab("Search");
  auto* query = Find<QLineEdit>("txtSearch");
  auto* list = Find<QTableWidget>("lstSearch");
  auto* status = Find<QLabel>("lblSearch");
  query->setFocus();
  QTest::keyClicks(query, "lighthouse");
  QTest::keyClick(query, Qt::Key_Return);
  EXPECT_THAT(Column(list, 1), ElementsAre("http://a.test/1", "http://b.test/2"));
  EXPECT_EQ(status->text(), "2 pages found.");
  // The page's own text is escaped; only the match marks are bold.
  EXPECT_EQ(list->item(1, 2)->text().toStdString(),
            "a <b>lighthouse</b> &amp; &lt;b&gt;tag&lt;/b&gt; text");
  EXPECT_TRUE(std::filesystem::exists(folder / "search.dat"));

  // A page saved while the window is open is found by the window's refresh.
  Add("('Lighthouse lamps', '', 'http://c.test/4')");
  QTest::keyClick(&window, Qt::Key_F5);
  EXPECT_THAT(Column(list, 1),
              ElementsAre("http://c.test/4", "http://a.test/1", "http://b.test/2"));

  list->setFocus();
  list->setCurrentCell(1, 0);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_THAT(desktop.urls, ElementsAre("http://a.test/1"));

  // Words that match nothing, text without words, and query syntax.
  struct Case {
    const char* typed;
    const char* said;
  } const cases[] = {
      {"nothing-here", "No saved page matches."},
      {"   ", "type one or more words to search for"},
      {"NEAR( title: -", "No saved page matches."},
  };
  for (const Case& c : cases) {
    query->clear();
    QTest::keyClicks(query, c.typed);
    QTest::keyClick(query, Qt::Key_Return);
    EXPECT_EQ(status->text().toStdString(), c.said) << c.typed;
    EXPECT_EQ(list->rowCount(), 0) << c.typed;
  }
}

TEST_F(ResultsTabsTest, ADamagedIndexIsRebuiltAndAMissingTableSaidSo) {
  GoToTab("Search");
  auto* query = Find<QLineEdit>("txtSearch");
  auto* list = Find<QTableWidget>("lstSearch");
  auto* status = Find<QLabel>("lblSearch");
  folder.Write("search.dat", "not an index");
  // What the status line says while the index is built: the window paints
  // during the build, so a zero timer sees it.
  std::vector<std::string> seen;
  QTimer observer;
  observer.setInterval(0);
  QObject::connect(&observer, &QTimer::timeout, [&] {
    const std::string text = status->text().toStdString();
    if (seen.empty() || seen.back() != text) seen.push_back(text);
  });
  observer.start();
  QTest::keyClicks(query, "coast");
  QTest::keyClick(query, Qt::Key_Return);
  observer.stop();
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_THAT(seen, ::testing::Contains("Indexing the saved pages... 3 of 3"));
  EXPECT_EQ(status->text(), "2 pages found.");

  std::filesystem::remove(folder / "harvik.dat");
  QTest::keyClick(query, Qt::Key_Return);
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_THAT(Find<QLabel>("lblSearch")->text().toStdString(),
              HasSubstr("there is no pages table at"));
}

// The bar values of a chart, top bar first.
std::vector<qreal> Bars(QChartView* view) {
  std::vector<qreal> values;
  const auto series = view->chart()->series();
  if (series.isEmpty()) return values;
  QBarSet* set = static_cast<QHorizontalBarSeries*>(series.first())->barSets().first();
  for (int i = set->count() - 1; i >= 0; --i) values.push_back(set->at(i));
  return values;
}

TEST_F(ResultsTabsTest, SummaryCountsAndChartsFollowARunningCrawl) {
  GoToTab("Summary");
  auto* table = Find<QTableWidget>("lstSummary");
  auto* totals = Find<QLabel>("lblSummary");
  auto* sites = Find<QChartView>("chtSites");
  auto* status = Find<QChartView>("chtStatus");
  EXPECT_EQ(totals->text(), "3 saved pages on 2 sites; no requests recorded.");
  EXPECT_THAT(Column(table, 1), ElementsAre("http://b.test", "http://a.test"));
  EXPECT_THAT(Bars(sites), ElementsAre(2, 1));
  EXPECT_FALSE(status->isVisible());

  // The crawl goes on: pages and recorded responses appear without a key.
  Add("('x', '', 'http://a.test/5'), ('y', '', 'http://a.test/6')");
  {
    sqlite3* raw = nullptr;
    sqlite3_open((folder / "responses.dat").c_str(), &raw);
    sqlite3_close(raw);
    RawDb(folder / "responses.dat")
        .MustExec(
            "CREATE TABLE Responses (URL TEXT NOT NULL DEFAULT '' PRIMARY KEY, "
            "State TEXT NOT NULL DEFAULT '', Status TEXT NOT NULL DEFAULT '', "
            "Outcome TEXT NOT NULL DEFAULT '');"
            "INSERT INTO Responses VALUES ('http://a.test/5', 'answered', '200', 'saved'),"
            "('http://a.test/6', 'answered', '200', 'saved'),"
            "('http://a.test/7', 'answered', '404', 'Page Not Found')");
  }
  auto* tab = window.findChild<SummaryTab*>("tabSummary");
  ASSERT_TRUE(tab->RefreshTimer().isActive());
  QTRY_COMPARE_WITH_TIMEOUT(totals->text(),
                            QString("5 saved pages on 2 sites; 3 requests recorded."),
                            SummaryTab::kRefreshMs * 3);
  EXPECT_THAT(Column(table, 0),
              ElementsAre("site", "site", "status", "status", "outcome", "outcome"));
  EXPECT_THAT(Column(table, 1), ElementsAre("http://a.test", "http://b.test", "2xx", "4xx", "saved",
                                            "Page Not Found"));
  EXPECT_THAT(Column(table, 2), ElementsAre("3", "2", "2", "1", "2", "1"));
  EXPECT_THAT(Bars(sites), ElementsAre(3, 2));
  EXPECT_TRUE(status->isVisible());
  EXPECT_THAT(Bars(status), ElementsAre(2, 1));

  // Not shown, it reads nothing.
  GoToTab("Search");
  EXPECT_FALSE(tab->RefreshTimer().isActive());
}

// Reports > Results (F4) of the program: the Search tab searches the
// database the settings name, and the index goes beside it.
struct ResultsFromMenuTest : ProgramWindowsFixture {};

TEST_F(ResultsFromMenuTest, F4OpensTheSearchOfTheProgramsDatabase) {
  RawDb(home / "harvik.dat")
      .MustExec("INSERT INTO Pages (Title, URL) VALUES ('Lighthouse keepers', 'http://a.test/')");
  Start({}, true);
  main().activateWindow();
  QTest::keyClick(&main(), Qt::Key_F4);
  ResultsWindow* results = program->windows.resultsWindow;
  ASSERT_TRUE(results->isVisible());
  auto* query = results->findChild<QLineEdit*>("txtSearch");
  QTest::keyClicks(query, "keepers");
  QTest::keyClick(query, Qt::Key_Return);
  auto* list = results->findChild<QTableWidget*>("lstSearch");
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 1)->text(), "http://a.test/");
  EXPECT_TRUE(std::filesystem::exists(home / "search.dat"));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quarvel::ui
