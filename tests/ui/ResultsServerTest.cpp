// The Results window with the tables on a PostgreSQL server the tests start,
// on the offscreen platform: the same records in a folder's files and on the
// server show the same rows in the Responses, Broken links, Pages and Summary
// tabs, whatever the choice, filter or sort; the Search tab is hidden on the
// server with the window's note; a server without the responses table says
// that nothing is recorded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "UiTestMain.h"
#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "data/Responses.h"
#include "data/ServerTables.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/TempFolder.h"
#include "ui/PagesModel.h"
#include "ui/PagesTab.h"
#include "ui/ResponsesTab.h"
#include "ui/ResultsWindow.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::PostgresCluster;
using quarvel::testing::ServerDatabase;
using quarvel::testing::TempFolder;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// Every row a model shows, fetched to the end, as the texts of its cells.
Rows ModelRows(QAbstractItemModel& model) {
  while (model.canFetchMore(QModelIndex())) model.fetchMore(QModelIndex());
  Rows rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < model.columnCount(); ++c) {
      row.push_back(model.data(model.index(r, c)).toString().toStdString());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows TableRows(const QTableWidget& table) {
  Rows rows;
  for (int r = 0; r < table.rowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < table.columnCount(); ++c) {
      row.push_back(table.item(r, c) ? table.item(r, c)->text().toStdString() : "");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

template <class T>
T* Child(const QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

class ResultsOnServer : public testing::ServerTablesFixture {
 protected:
  void SetUp() override {
    ServerTablesFixture::SetUp();
    if (IsSkipped()) return;
    CreateProgramTables(folder_.path());
    CreateResponsesTable(folder_.path());
  }

  // The same pages (more than one run of the Pages tab, 8-bit titles, two
  // sites, sizes and dates to sort by) and the same responses (more than
  // one fetch of the grid, every status class and outcome kind) into the
  // folder's files and the server's tables.
  void FillBoth(bool responses = true) {
    ServerStore server(db_->ConnInfo());
    FileStore files(folder_.path(), true);
    for (int i = 0; i < 300; ++i) {
      char url[48];
      std::snprintf(url, sizeof url, "http://%s.test/p%03d", i % 3 == 0 ? "b" : "a", i);
      const Record page = {
          i % 7 == 0 ? "Caf\xe9 " + std::to_string(i % 11) : "T" + std::to_string(i % 13),
          "about " + std::to_string(i),
          "",
          url,
          i % 5 == 0 ? "Unknown" : "Mon, 0" + std::to_string(1 + i % 9) + " Jan 2001 10:00:00 GMT",
          std::to_string((i * 37) % 1000),
          ""};
      files.Table("Pages").AppendIfAbsent(page);
      server.Table("Pages").AppendIfAbsent(page);
    }
    if (!responses) return;
    Database database;
    database.SetDirectory(folder_.path());
    database.Connect();
    Table table(database, TableKind::Responses);
    table.SetTableName("responses.dat");
    table.Open();
    RecordTable& onServer = server.Table("Responses");
    const auto put = [&](const std::string& url, int status, const std::string& outcome,
                         const std::string& requestedAt) {
      RecordQueued(table, url, "http://s/");
      RecordQueued(onServer, url, "http://s/");
      ResponseAnswer a;
      a.url = url;
      a.status = status;
      a.requestedAt = requestedAt;
      a.outcome = outcome;
      RecordAnswer(table, a);
      RecordAnswer(onServer, a);
    };
    for (int i = 0; i < 250; ++i) {
      char url[32];
      std::snprintf(url, sizeof url, "http://s/ok%04d", i);
      put(url, 200, "saved", "2027-01-02T20:00:00Z");
    }
    put("http://s/zmoved", 301, "not saved: description too short", "T");
    put("http://s/zmissing", 404, "Not Found (404)", "T");
    put("http://s/zbroken", 500, "Server Error (500)", "T");
    put("http://dead/", 0, "Host Not Found", "T");
    put("http://s/robots", 0, "Excluded by robots.txt", "");
    RecordQueued(table, "http://s/waiting", "http://s/ok0001");
    RecordQueued(onServer, "http://s/waiting", "http://s/ok0001");
    table.Close();
  }

  void ShowBoth() {
    ResultsSources files;
    files.pagesFile = folder_ / "harvik.dat";
    files.responsesFile = folder_ / "responses.dat";
    filesWindow_.ShowFor(files);
    ResultsSources server;
    server.tableServer = db_->ConnInfo();
    serverWindow_.ShowFor(server);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&serverWindow_));
  }

  TempFolder folder_;
  ResultsWindow filesWindow_;
  ResultsWindow serverWindow_;
};

TEST_F(ResultsOnServer, TheTabsShowWhatTheyShowOnTheFiles) {
  FillBoth();
  ShowBoth();

  // Responses, by every status class and outcome the boxes offer.
  for (int status = 0; status < 6; ++status) {
    for (int outcome = 0; outcome < 4; ++outcome) {
      SCOPED_TRACE(std::to_string(status) + "/" + std::to_string(outcome));
      for (ResultsWindow* window : {&filesWindow_, &serverWindow_}) {
        Child<QComboBox>(*window, "cboResponseStatus")->setCurrentIndex(status);
        Child<QComboBox>(*window, "cboResponseOutcome")->setCurrentIndex(outcome);
      }
      const Rows rows = ModelRows(*Child<QTableView>(filesWindow_, "tabResponsesGrid")->model());
      if (status == 0 && outcome == 0) {
        ASSERT_EQ(rows.size(), 256U);
      }
      EXPECT_EQ(ModelRows(*Child<QTableView>(serverWindow_, "tabResponsesGrid")->model()), rows);
    }
  }
  const Rows broken = ModelRows(*Child<QTableView>(filesWindow_, "tabBrokenGrid")->model());
  EXPECT_EQ(broken.size(), 3U);
  EXPECT_EQ(ModelRows(*Child<QTableView>(serverWindow_, "tabBrokenGrid")->model()), broken);

  // Pages: in key order, filtered, and sorted by the URL backwards and by
  // other columns off the window's thread.
  auto* filesPages = Child<PagesTab>(filesWindow_, "tabPages");
  auto* serverPages = Child<PagesTab>(serverWindow_, "tabPages");
  const Rows pages = ModelRows(*filesPages->Model());
  ASSERT_EQ(pages.size(), 300U);
  EXPECT_EQ(ModelRows(*serverPages->Model()), pages);
  EXPECT_EQ(Child<QLabel>(serverWindow_, "lblPagesCount")->text(), "300 saved pages");
  struct Sort {
    int column;
    Qt::SortOrder order;
  };
  for (const Sort sort : {Sort{0, Qt::DescendingOrder}, Sort{1, Qt::AscendingOrder},
                          Sort{2, Qt::DescendingOrder}, Sort{3, Qt::AscendingOrder}}) {
    SCOPED_TRACE(sort.column);
    for (PagesTab* tab : {filesPages, serverPages}) {
      tab->Model()->SortBy(sort.column, sort.order);
      tab->Model()->WaitForSort();
    }
    const Rows sorted = ModelRows(*filesPages->Model());
    ASSERT_EQ(sorted.size(), 300U);
    EXPECT_NE(sorted, pages);
    EXPECT_EQ(ModelRows(*serverPages->Model()), sorted);
  }
  for (ResultsWindow* window : {&filesWindow_, &serverWindow_}) {
    Child<QLineEdit>(*window, "edtPagesSite")->setText("B.test");
    Child<QLineEdit>(*window, "edtPagesMatch")->setText("caf");
    QTest::keyClick(Child<QLineEdit>(*window, "edtPagesMatch"), Qt::Key_Return);
  }
  const Rows filtered = ModelRows(*filesPages->Model());
  EXPECT_FALSE(filtered.empty());
  EXPECT_LT(filtered.size(), 50U);
  EXPECT_EQ(ModelRows(*serverPages->Model()), filtered);

  // Summary: the same counts, the same table.
  EXPECT_THAT(Child<QLabel>(serverWindow_, "lblSummary")->text().toStdString(),
              HasSubstr("300 saved pages on 2 sites; 256 requests recorded."));
  EXPECT_EQ(Child<QLabel>(serverWindow_, "lblSummary")->text(),
            Child<QLabel>(filesWindow_, "lblSummary")->text());
  EXPECT_EQ(TableRows(*Child<QTableWidget>(serverWindow_, "lstSummary")),
            TableRows(*Child<QTableWidget>(filesWindow_, "lstSummary")));

  // Search: on the files only; the server's window says why.
  const auto searchShown = [](ResultsWindow& window) {
    return window.Tabs()->isTabVisible(window.Tabs()->indexOf(Child<QWidget>(window, "tabSearch")));
  };
  EXPECT_TRUE(searchShown(filesWindow_));
  EXPECT_FALSE(filesWindow_.Note()->isVisible());
  EXPECT_FALSE(searchShown(serverWindow_));
  EXPECT_TRUE(serverWindow_.Note()->isVisible());
  EXPECT_THAT(serverWindow_.Note()->text().toStdString(),
              HasSubstr("Search needs the tables in a folder: "));
}

// A server made before the responses table: the tabs over it say that
// nothing is recorded, and the pages are shown all the same.
TEST_F(ResultsOnServer, AServerWithoutTheResponsesTableSaysNothingIsRecorded) {
  FillBoth(false);
  db_->Psql("DROP TABLE \"Responses\"; DROP TABLE \"ResponsesCount\"");
  ShowBoth();

  for (const char* tab : {"tabResponsesNote", "tabBrokenNote"}) {
    auto* note = Child<QLabel>(serverWindow_, tab);
    EXPECT_FALSE(note->isHidden()) << tab;
    EXPECT_THAT(note->text().toStdString(), HasSubstr("no responses table")) << tab;
  }
  EXPECT_EQ(ModelRows(*Child<PagesTab>(serverWindow_, "tabPages")->Model()).size(), 300U);
  EXPECT_EQ(Child<QLabel>(serverWindow_, "lblSummary")->text(),
            "300 saved pages on 2 sites; no requests recorded.");
}

// A server out of reach: each tab shows libpq's words instead of rows.
TEST(ResultsOnUnreachableServer, EachTabShowsTheServersWords) {
  ResultsWindow window;
  ResultsSources sources;
  sources.tableServer = "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5";
  window.ShowFor(sources);
  quarvel::testing::ProcessEvents();

  EXPECT_THAT(Child<QLabel>(window, "tabResponsesNote")->text().toStdString(),
              HasSubstr("refused"));
  EXPECT_THAT(Child<QLabel>(window, "lblPagesCount")->text().toStdString(), HasSubstr("refused"));
  EXPECT_THAT(Child<QLabel>(window, "lblSummary")->text().toStdString(), HasSubstr("refused"));
}

}  // namespace
}  // namespace quarvel::ui
