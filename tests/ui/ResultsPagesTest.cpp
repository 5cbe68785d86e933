// The Pages tab in the program: Reports > Results over the folder's database
// file, and from a row the properties window and the browser.

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "ProgramWindowsFixture.h"
#include "data/TableEngine.h"
#include "support/GeneratedPages.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"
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
  program->windows.resultsWindow->Tabs()->setCurrentWidget(tab);
  quarvel::testing::ProcessEvents();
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

// A table that turns out damaged while it is scrolled: the tab says so
// below the rows it has, reads no more, and stays usable; a missing file is
// named when the tab opens.
TEST(PagesTabFaults, AReadFailureIsShownNotThrown) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder / "harvik.dat";
  CreateTableFile(file, TableKind::Database);
  testing::FillGeneratedPages(file, 20000);
  testing::RawDb(file).MustExec("PRAGMA wal_checkpoint(TRUNCATE)");
  ResultsWindow window;
  window.ShowFor({file, "", nullptr, nullptr});
  quarvel::testing::ProcessEvents();
  auto* tab = window.findChild<PagesTab*>("tabPages");
  auto* count = tab->findChild<QLabel*>("lblPagesCount");
  EXPECT_EQ(count->text().toStdString(), "20,000 saved pages");
  const int before = tab->Model()->rowCount();
  // The second half of the file's pages overwritten with bytes that are no
  // b-tree page.
  {
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
    bytes.seekp(size / 2);
    const std::string junk(static_cast<size_t>(size / 2), '\x5a');
    bytes.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  QTableView* view = tab->View();
  for (int i = 0; i < 200 && tab->Model()->canFetchMore({}); ++i) {
    view->scrollToBottom();
    quarvel::testing::ProcessEvents();
  }
  EXPECT_FALSE(tab->Model()->canFetchMore({}));
  EXPECT_GE(tab->Model()->rowCount(), before);
  EXPECT_LT(tab->Model()->rowCount(), 20000);
  EXPECT_THAT(count->text().toStdString(), ::testing::HasSubstr("harvik.dat"));
  EXPECT_THAT(count->text().toStdString(), ::testing::HasSubstr("cannot read"));

  window.ShowFor({folder / "none.dat", "", nullptr, nullptr});
  EXPECT_THAT(count->text().toStdString(), ::testing::HasSubstr("none.dat"));
  EXPECT_EQ(tab->Model()->rowCount(), 0);
}

// Every picture of the help is compiled in beside it, so the help window
// shows it without the source tree.
TEST(HelpPictures, EveryImageOfTheHelpIsCompiledIn) {
  QFile file(QStringLiteral(QUARVEL_SOURCE_DIR "/help/index.html"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  const QRegularExpression image(QStringLiteral("<img src=\"([^\"]+)\""));
  int images = 0;
  for (auto match = image.globalMatch(html); match.hasNext(); ++images) {
    const QString source = match.next().captured(1);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/help/") + source)) << source.toStdString();
    EXPECT_TRUE(QFile::exists(QStringLiteral(QUARVEL_SOURCE_DIR "/docs/") + source))
        << source.toStdString();
  }
  EXPECT_GE(images, 1);
}

}  // namespace
}  // namespace quarvel::ui
