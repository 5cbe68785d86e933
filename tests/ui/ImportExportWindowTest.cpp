// The import and export commands in the program's windows: a ProgramWindows
// on a temporary program folder, shown on the offscreen platform, its real
// file dialogs, question boxes and progress window answered by a watcher
// that acts on each modal window as it appears, in the real event loop.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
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
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/ImportExportWindow.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"
#include "ui_ImportExportWindow.h"
#include "ui_MainWindow.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::HttpResponse;
using quarvel::testing::HttpServer;
using quarvel::testing::RawDb;
using quarvel::testing::ScopedEnv;
using quarvel::testing::TempFolder;

// Acts on each modal window as it becomes the active one: the front step
// gets it, and is done when it returns true (a step that waits, such as one
// for "Close" to be enabled, returns false until then).
class ModalSteps {
 public:
  using Step = std::function<bool(QWidget*)>;
  ModalSteps() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  void Add(Step step) { steps_.push_back(std::move(step)); }
  bool Done() const { return steps_.empty(); }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || steps_.empty() || busy_) return;
    busy_ = true;
    Step step = steps_.front();
    if (step(modal)) steps_.pop_front();
    busy_ = false;
  }
  QTimer timer_;
  std::deque<Step> steps_;
  bool busy_ = false;
};

std::string Std(const QString& text) {
  return text.toStdString();
}

class ImportExportWindowTest : public ProgramWindowsFixture {
 protected:
  // The box watcher and the sampler below act while the windows close.
  ~ImportExportWindowTest() override {
    if (program) Close();
  }

  ImportExportWindow& window() { return *program->windows.importExportWindow; }
  Ui::ImportExportWindow& form() { return *window().Form(); }

  // Answers the next file dialog with `file`, remembering its title and
  // filters.
  void ChooseFile(const std::string& file) {
    steps.Add([this, file](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (dialog == nullptr) return false;
      dialogTitle = Std(dialog->windowTitle());
      dialogFilters = dialog->nameFilters();
      selectedFilter = Std(dialog->selectedNameFilter());
      saveDialog = dialog->acceptMode() == QFileDialog::AcceptSave;
      dialog->selectFile(QString::fromStdString(file));
      static_cast<QDialog*>(dialog)->accept();  // as the Open or Save button
      return true;
    });
  }
  // Answers the next question box with `button`, remembering its text and
  // whether the progress window's Close was enabled then.
  void Answer(QMessageBox::StandardButton button) {
    steps.Add([this, button](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return false;
      boxTexts.push_back(Std(box->text()));
      boxButtons.push_back(box->standardButtons());
      closeDuringBox.push_back(form().cmdClose->isEnabled());
      box->button(button)->click();
      return true;
    });
  }
  // Waits on the progress window until Close is enabled, trying meanwhile
  // to leave it by Escape and the close request, then clicks Close (or
  // presses Return, which closes it as Close is its only button).
  void CloseWhenDone(bool byReturn = false) {
    steps.Add([this, byReturn](QWidget* modal) {
      if (modal != &window()) return false;
      if (!form().cmdClose->isEnabled()) {
        ++waits;
        QTest::keyClick(&window(), Qt::Key_Escape);
        window().close();
        stayedOpen = stayedOpen && window().isVisible();
        return false;
      }
      gaugeAtEnd = form().progbar2->value();
      auto* line = window().findChild<QLabel*>(QStringLiteral("lblOutcome"));
      outcome = line != nullptr && line->isVisible() ? Std(line->text()) : "";
      outcomeInside = line != nullptr && window().rect().contains(line->geometry()) &&
                      line->height() >= line->heightForWidth(line->width());
      caption = Std(window().windowTitle());
      sizeAtEnd = window().size();
      status = Std(form().lblStatus->text());
      fileText = Std(form().txtFile->text());
      if (byReturn) {
        QTest::keyClick(&window(), Qt::Key_Return);
      } else {
        QTest::mouseClick(form().cmdClose, Qt::LeftButton);
      }
      return true;
    });
  }

  // Samples the window on every pass of the event loop while it is shown:
  // the gauge, and Close while the gauge is short of 100.
  void SampleWhileShown() {
    sampler.setInterval(0);
    QObject::connect(&sampler, &QTimer::timeout, [this] {
      if (!window().isVisible()) return;
      const int value = form().progbar2->value();
      gauges.push_back(value);
      if (value < 100 && form().cmdClose->isEnabled()) closeEnabledEarly = true;
    });
    sampler.start();
  }

  TempFolder files;  // where the user's files are
  ModalSteps steps;
  QTimer sampler;

  std::string dialogTitle, selectedFilter;
  QStringList dialogFilters;
  bool saveDialog = false;
  std::vector<std::string> boxTexts;
  std::vector<QMessageBox::StandardButtons> boxButtons;
  std::vector<bool> closeDuringBox;
  int waits = 0;
  bool stayedOpen = true;
  int gaugeAtEnd = -1;
  std::string caption, status, fileText, outcome;
  bool outcomeInside = false;
  QSize sizeAtEnd;
  std::vector<int> gauges;
  bool closeEnabledEarly = false;
};

TEST_F(ImportExportWindowTest, TheWindowIsTheFormAsDrawn) {
  Start();
  ImportExportWindow& w = window();
  EXPECT_EQ(Std(w.objectName()), "frmImpExp");
  EXPECT_EQ(Std(w.windowTitle()), "Importing...");
  EXPECT_EQ(w.size(), QSize(426, 99));
  EXPECT_EQ(w.parentWidget(), &main());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::CustomizeWindowHint);
  EXPECT_EQ(Std(w.font().family()), "Verdana");
  EXPECT_EQ(w.font().pixelSize(), 13);
  EXPECT_TRUE(form().lblStatus->font().bold());
  EXPECT_EQ(Std(form().cmdClose->text()), "Close");
  EXPECT_EQ(form().progbar2->minimum(), 0);
  EXPECT_EQ(form().progbar2->maximum(), 100);
  EXPECT_TRUE(form().txtFile->isHidden());
  // Idle: both menus and their items are there to use.
  Ui::MainWindow& m = *main().Form();
  for (QMenu* menu : {m.mnuSitesImport, m.mnuSitesExport}) {
    EXPECT_TRUE(menu->menuAction()->isEnabled()) << Std(menu->objectName());
  }
  for (QAction* item :
       {m.mnuImpDatabase, m.mnuImpQue, m.mnuImpTrack, m.mnuExpQue, m.mnuExtSaved, m.mnuExpTrack}) {
    EXPECT_TRUE(item->isEnabled()) << Std(item->objectName());
  }
}

// Import > Que through the real open dialog: its title and filters, the
// window with Close disabled until the gauge reached 100, the counts after.
TEST_F(ImportExportWindowTest, ImportQueRunsInTheWindowAndRefreshesTheCounts) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "http://www.site" + std::to_string(i) + ".example/\r\n";
  // The starting settings follow https: its line is taken; any other
  // scheme is skipped.
  lines += "https://www.secure.example/\r\nftp://skipped.example/\r\n";
  files.Write("list.txt", lines);
  Start();
  const std::string file = (files / "list.txt").string();
  ChooseFile(file);
  CloseWhenDone();
  SampleWhileShown();
  main().Form()->mnuImpQue->trigger();
  sampler.stop();
  EXPECT_TRUE(steps.Done());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(dialogTitle, "Import QUE");
  EXPECT_FALSE(saveDialog);
  EXPECT_EQ(dialogFilters,
            QStringList({"Database Files (*.db)", "Text Files (*.txt)", "All Files (*)"}));
  EXPECT_EQ(selectedFilter, "Database Files (*.db)");
  // Choosing a file leaves the current directory where it was.
  EXPECT_EQ(std::filesystem::current_path(), home.path());

  EXPECT_EQ(caption, "Importing QUE...");
  EXPECT_EQ(status, "Importing QUE...");
  EXPECT_EQ(fileText, file);
  EXPECT_GT(waits, 0);
  EXPECT_TRUE(stayedOpen) << "Escape or the close request left the window";
  EXPECT_FALSE(closeEnabledEarly);
  EXPECT_EQ(gaugeAtEnd, 100);
  ASSERT_FALSE(gauges.empty());
  EXPECT_TRUE(std::is_sorted(gauges.begin(), gauges.end()));
  EXPECT_LT(gauges.front(), 100);
  EXPECT_FALSE(window().isVisible());

  EXPECT_EQ(Panel(1), "Que: 3,001");
  EXPECT_EQ(Panel(2), "Track: 3,001");
  EXPECT_EQ(Std(main().Form()->lblLeft->text()), "3,001");
  EXPECT_EQ(RawDb(home / "que.dat").Count("Que"), 3001);
}

// The window ends with what became of the file's lines below the operation
// text, which stays: the lines a que import skipped and why; a plain list of
// addresses imported as a database, whose lines have no "|" (each one a
// Title with an empty URL, which the table takes once); an export's count.
TEST_F(ImportExportWindowTest, TheWindowEndsWithTheCountOfTheTransfer) {
  files.Write("que.txt",
              "http://a.example/\r\nwww.b.example\r\n\r\nftp://c.example/\r\n"
              "http://a.example/\r\nhttp://d.example/\r\n");
  files.Write("plain.txt", "http://a.example/\r\nhttp://b.example/\r\nhttp://c.example/\r\n");
  Start();
  struct Case {
    QAction* command;
    std::string file;
    std::string operation;
    std::string outcome;
  };
  Ui::MainWindow& m = *main().Form();
  const Case cases[] = {
      {m.mnuImpQue, "que.txt", "Importing QUE...",
       "2 of 6 lines taken; 4 skipped: 1 empty, 2 not an http:// or https:// address, "
       "1 already held"},
      {m.mnuImpDatabase, "plain.txt", "Importing Database...",
       "1 of 3 lines taken; 2 skipped: 2 already held; 3 lines without a \"|\" between fields "
       "(the whole line became the Title)"},
      {m.mnuExpQue, "out.txt", "Exporting QUE...", "2 lines written"},
  };
  for (const Case& c : cases) {
    ChooseFile((files / c.file).string());
    CloseWhenDone();
    c.command->trigger();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(status, c.operation);
    EXPECT_EQ(caption, c.operation);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(outcomeInside) << c.outcome;
    if (c.command == m.mnuImpDatabase) {
      EXPECT_GT(sizeAtEnd.height(), 99);
    }
  }
  // The long line of the database import made the window taller; the short
  // one of the export after it fits beside Close, at the drawn size.
  EXPECT_EQ(sizeAtEnd, QSize(426, 99));
  EXPECT_TRUE(errors.empty());
}

// Export over an existing file: the question has Yes, No and Cancel; only
// Yes writes the file and shows the window.
TEST_F(ImportExportWindowTest, ExportAsksBeforeOverwritingAndOnlyYesWrites) {
  RawDb(home / "track.dat").InsertKeys("Track", "TRACK", {"http://b/", "http://a/"});
  files.Write("old.txt", "old");
  const std::string file = (files / "old.txt").string();
  Start();
  for (auto button : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Yes}) {
    ChooseFile(file);
    Answer(button);
    if (button == QMessageBox::Yes) CloseWhenDone(true);
    main().Form()->mnuExpTrack->trigger();
    EXPECT_TRUE(steps.Done());
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(dialogTitle, "Export TRACK FILE");
    EXPECT_TRUE(saveDialog);
    EXPECT_EQ(dialogFilters, QStringList({"All Files (*)"}));
    EXPECT_EQ(files.Read("old.txt"),
              button == QMessageBox::Yes ? "http://a/\r\nhttp://b/\r\n" : "old");
  }
  ASSERT_EQ(boxTexts.size(), 3U);
  for (size_t i = 0; i < boxTexts.size(); ++i) {
    EXPECT_EQ(boxTexts[i], "OK to overwrite " + file);
    EXPECT_EQ(boxButtons[i], QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  }
  EXPECT_EQ(caption, "Exporting TRACK FILE...");
  EXPECT_EQ(gaugeAtEnd, 100);
  EXPECT_EQ(std::filesystem::current_path(), home.path());
  EXPECT_TRUE(errors.empty());
}

// A transfer that fails shows the error box while Close is still disabled,
// then enables Close, so the window lets the user out.
TEST_F(ImportExportWindowTest, AfterAFailureTheErrorBoxThenCloseEnabled) {
  files.Write("list.txt", "http://a/\r\n");
  Start();
  std::filesystem::remove(home / "track.dat");
  ChooseFile((files / "list.txt").string());
  Answer(QMessageBox::Ok);  // the error box
  CloseWhenDone();
  main().Form()->mnuImpTrack->trigger();
  EXPECT_TRUE(steps.Done());
  ASSERT_EQ(boxTexts.size(), 1U);
  EXPECT_NE(boxTexts[0].find("the file is missing"), std::string::npos) << boxTexts[0];
  EXPECT_EQ(closeDuringBox, std::vector<bool>{false});
  EXPECT_FALSE(window().isVisible());
  // The counts after it cannot be read either: the general error box.
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_NE(errors[0].find("the file is missing"), std::string::npos);
}

// While a crawl session runs, Import Data and Export Data are greyed; after
// it they are back.
TEST_F(ImportExportWindowTest, TheMenusAreGreyedDuringASession) {
  server.Serve("www.site.com", "/",
               HttpResponse::Page("<html><head><title>T</title></head><body>x</body></html>"));
  Start({"http://www.site.com/"});
  Ui::MainWindow& m = *main().Form();
  std::vector<bool> during;
  HttpClient& http = program->program.Crawl().Http();
  http.OnWaiting = [previous = http.OnWaiting, &during, &m] {
    if (previous) previous();
    if (during.empty()) {
      during = {m.mnuSitesImport->menuAction()->isEnabled(),
                m.mnuSitesExport->menuAction()->isEnabled()};
    }
  };
  m.cmdIndex->click();
  EXPECT_EQ(during, (std::vector<bool>{false, false}));
  EXPECT_TRUE(m.mnuSitesImport->menuAction()->isEnabled());
  EXPECT_TRUE(m.mnuSitesExport->menuAction()->isEnabled());
  EXPECT_EQ(Std(m.lblDone->text()), "1");  // the session ran its page
}

// Export Data > Pages... and Sitemap...: the save dialog with their filters,
// the export in the window, its count at the end; a ".jsonl" name writes
// JSON Lines, any other CSV.
TEST_F(ImportExportWindowTest, PagesAndSitemapExportsRunInTheWindow) {
  const std::vector<std::vector<std::string>> pages = {
      {"B, \"two\"", "http://b.example/", "Unknown"},
      {"A", "http://a.example/", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  RawDb(home / "harvik.dat")
      .InsertRows("Pages", {"Title", "URL", "LastModified"}, 2,
                  [&](long long i, std::vector<std::string>& row) { row = pages[i]; });
  Start();
  Ui::MainWindow& m = *main().Form();
  struct Case {
    QAction* command;
    std::string file;
    std::string operation;
    QStringList filters;
    std::string outcome;
  };
  const Case cases[] = {
      {m.mnuExpPages,
       "pages.csv",
       "Exporting PAGES...",
       {"CSV Files (*.csv)", "JSON Lines (*.jsonl)", "All Files (*)"},
       "2 pages written"},
      {m.mnuExpPages,
       "pages.jsonl",
       "Exporting PAGES...",
       {"CSV Files (*.csv)", "JSON Lines (*.jsonl)", "All Files (*)"},
       "2 pages written"},
      {m.mnuExpSitemap,
       "map.xml",
       "Exporting SITEMAP...",
       {"Sitemaps (*.xml)", "All Files (*)"},
       "2 addresses written"},
  };
  for (const Case& c : cases) {
    ChooseFile((files / c.file).string());
    CloseWhenDone();
    c.command->trigger();
    EXPECT_TRUE(steps.Done());
    EXPECT_TRUE(saveDialog);
    EXPECT_EQ(dialogFilters, c.filters);
    EXPECT_EQ(caption, c.operation);
    EXPECT_EQ(outcome, c.outcome);
  }
  EXPECT_EQ(files.Read("pages.csv"),
            "Title,Description,Keywords,URL,LastModified,FileSize,Email\r\n"
            "A,,,http://a.example/,\"Sun, 06 Nov 1994 08:49:37 GMT\",,\r\n"
            "\"B, \"\"two\"\"\",,,http://b.example/,Unknown,,\r\n");
  EXPECT_EQ(files.Read("pages.jsonl").substr(0, 20), "{\"Title\":\"A\",\"Descri");
  EXPECT_NE(files.Read("map.xml").find("<loc>http://a.example/</loc>"
                                       "<lastmod>1994-11-06T08:49:37+00:00</lastmod>"),
            std::string::npos);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quarvel::ui
