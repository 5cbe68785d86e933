// The Pages tab of the Results window driven by keys and clicks on the
// offscreen platform, over a real database file of 1,000,000 generated
// pages, at scale 1 and 2. Qt reads the scale once, when the application
// starts, so PagesTab.AtScalesOneAndTwo runs this program again for each
// scale, filtered to the PagesTabChild checks, on one table it makes first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "UiTestMain.h"
#include "data/TableEngine.h"
#include "support/Fakes.h"
#include "support/GeneratedPages.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "ui/PagesModel.h"
#include "ui/PagesTab.h"
#include "ui/ResultsWindow.h"

namespace quarvel::ui {
namespace {

constexpr const char* kPagesChild = "QUARVEL_PAGES_FILE";
constexpr std::int64_t kPages = 1000000;

TEST(PagesTab, AtScalesOneAndTwo) {
  if (std::getenv(kPagesChild) != nullptr) GTEST_SKIP() << "the child runs the checks";
  const testing::TempFolder folder("quarvel-pages-");
  CreateTableFile(folder / "harvik.dat", TableKind::Database);
  testing::FillGeneratedPages(folder / "harvik.dat", kPages);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* scale : {"1", "2"}) {
    testing::RunOptions options;
    options.timeout = std::chrono::minutes(3);
    options.env = {{"QT_SCALE_FACTOR", scale},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {kPagesChild, (folder / "harvik.dat").string()}};
    const testing::ToolRun run =
        testing::RunTool(self, {"--gtest_filter=PagesTabChild.*"}, "", options);
    EXPECT_EQ(run.status, 0) << "scale " << scale << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
  }
}

// Page i of the generated table is on site i % 3; site0's pages come first
// in key order, so row r is page 3 (r + 1).
std::string Site0Url(std::int64_t row) {
  char url[64];
  std::snprintf(url, sizeof url, "http://site0.example/page/%07lld",
                3 * (static_cast<long long>(row) + 1));
  return url;
}

struct PagesTabChild : ::testing::Test {
  void SetUp() override {
    const char* file = std::getenv(kPagesChild);
    if (file == nullptr) GTEST_SKIP() << "run by PagesTab.AtScalesOneAndTwo";
    sources.pagesFile = file;
    sources.desktop = &desktop;
    sources.showProperties = [this](const std::string& url) { properties.push_back(url); };
    window.ShowFor(sources);
    tab = window.findChild<PagesTab*>("tabPages");
    ASSERT_NE(tab, nullptr);
    window.Tabs()->setCurrentWidget(tab);
    view = tab->View();
    model = tab->Model();
    view->setFocus();
    testing::ProcessEvents();
  }
  QString CountLabel() const { return tab->findChild<QLabel*>("lblPagesCount")->text(); }
  std::string Url(int row) const { return model->Row(row).Field(PageField::URL); }
  std::string CurrentUrl() const { return Url(view->currentIndex().row()); }
  void Type(const char* edit, const QString& text) const {
    auto* box = tab->findChild<QLineEdit*>(edit);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
    testing::ProcessEvents();
  }

  testing::FakeDesktop desktop;
  std::vector<std::string> properties;
  ResultsSources sources;
  ResultsWindow window;
  PagesTab* tab = nullptr;
  QTableView* view = nullptr;
  PagesModel* model = nullptr;
};

TEST_F(PagesTabChild, ScrollsAMillionPagesReadingOnlyWhatItShows) {
  EXPECT_EQ(CountLabel().toStdString(), "1,000,000 saved pages");
  EXPECT_EQ(window.Tabs()->tabText(window.Tabs()->indexOf(tab)), "Pages");
  EXPECT_GT(model->rowCount(), 0);
  EXPECT_LE(model->rowCount(), 1024);
  EXPECT_EQ(Url(0), Site0Url(0));

  // Page by page and to the end of what is read: rows come as they are
  // reached, in key order, never the whole table.
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < 40; ++i) QTest::keyClick(view, Qt::Key_PageDown);
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    testing::ProcessEvents();
  }
  const int row = view->currentIndex().row();
  EXPECT_GT(row, 1000);
  EXPECT_EQ(CurrentUrl(), Site0Url(row));
  EXPECT_LT(model->rowCount(), 20000);

  // Enter: the properties of the row; the button: the page in the browser.
  QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_THAT(properties, ::testing::ElementsAre(Site0Url(row - 1)));
  QTest::mouseClick(tab->findChild<QPushButton*>("cmdPagesOpen"), Qt::LeftButton);
  EXPECT_THAT(desktop.urls, ::testing::ElementsAre(Site0Url(row - 1)));
}

TEST_F(PagesTabChild, FiltersBySiteAndText) {
  // site1's pages come after site0's third of the table: the tab reads on
  // until it has rows to show.
  Type("edtPagesSite", "SITE1.example");
  QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0, 60000);
  EXPECT_EQ(Url(0), "http://site1.example/page/0000001");
  EXPECT_THAT(CountLabel().toStdString(), ::testing::EndsWith("match so far (of 1,000,000)"));
  // A text found on one page alone: the tab reads on, run by run, until it
  // has looked at every page, without the window stopping to answer.
  Type("edtPagesSite", "");
  Type("edtPagesMatch", "page/0999999");
  QTRY_VERIFY_WITH_TIMEOUT(model->AllRead(), 60000);
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(Url(0), "http://site0.example/page/0999999");
  EXPECT_EQ(CountLabel().toStdString(), "1 page matches (of 1,000,000)");
}

TEST_F(PagesTabChild, SortsBySizeAsANumberOffTheWindowsThread) {
  QHeaderView* header = view->horizontalHeader();
  auto* progress = tab->findChild<QProgressBar*>("prgPagesSort");
  const int sizeColumn = 3;
  ASSERT_EQ(model->headerData(sizeColumn, Qt::Horizontal).toString(), "Size");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(sizeColumn) + 5, header->height() / 2));
  EXPECT_TRUE(model->Sorting());
  EXPECT_TRUE(progress->isVisible());
  // The rows keep their order until the sort is done.
  EXPECT_EQ(Url(0), Site0Url(0));
  QTRY_VERIFY_WITH_TIMEOUT(!model->Sorting(), 120000);
  EXPECT_FALSE(progress->isVisible());
  // 0, 0, ..., 37, ...: by value, not as text ("1000" after "37").
  EXPECT_EQ(model->Row(0).Field(PageField::FileSize), "0");
  long previous = -1;
  for (int r = 0; r < model->rowCount(); ++r) {
    const long size = std::stol(model->Row(r).Field(PageField::FileSize));
    ASSERT_GE(size, previous) << r;
    previous = size;
  }
  // The URL again: the key's order at once, without a thread.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
  EXPECT_FALSE(model->Sorting());
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(Url(0), Site0Url(0));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
  EXPECT_EQ(Url(0), "http://site2.example/page/0999998");
}

}  // namespace
}  // namespace quarvel::ui
