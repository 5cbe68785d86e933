// The Pages tab in the program: Reports > Results over the folder's database
// file, and from a row the properties window and the browser.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "ProgramWindowsFixture.h"
#include "support/RawTable.h"
#include "ui/PagesModel.h"
#include "ui/PagesTab.h"
#include "ui/PropertiesDialog.h"
#include "ui/ResultsWindow.h"
#include "ui/Windows.h"
#include "ui_MainWindow.h"

namespace quarvel::ui {
namespace {

using ResultsPagesTest = ProgramWindowsFixture;

TEST_F(ResultsPagesTest, ARowOpensItsPropertiesAndItsPage) {
  const std::vector<std::vector<std::string>> pages = {
      {"Second", "http://b.example/", "1536", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"First page", "http://a.example/", "Unknown", "Unknown"}};
  testing::RawDb(home / "harvik.dat")
      .InsertRows("Pages", {"Title", "URL", "FileSize", "LastModified"}, 2,
                  [&](long long i, std::vector<std::string>& row) { row = pages[i]; });
  Start({}, true);
  main().Form()->mnuRepResults->trigger();
  quarvel::testing::ProcessEvents();
  auto* tab = program->windows.resultsWindow->findChild<PagesTab*>("tabPages");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->findChild<QLabel*>("lblPagesCount")->text().toStdString(), "2 saved pages");
  QTableView* view = tab->View();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  PropertiesDialog& dialog = *program->windows.propertiesDialog;
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.findChild<QLabel*>("lblURL")->text().toStdString(), "http://b.example/");
  EXPECT_EQ(dialog.findChild<QLabel*>("lblFileSize")->text().toStdString(), "1,536 bytes");
  QTest::mouseClick(tab->findChild<QPushButton*>("cmdPagesOpen"), Qt::LeftButton);
  EXPECT_EQ(desktop.urls, std::vector<std::string>{"http://b.example/"});
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quarvel::ui
