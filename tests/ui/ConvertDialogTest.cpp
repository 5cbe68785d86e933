// Convert Database in the program's windows: the whole program on a
// temporary program folder, the dialog opened from the Database menu and
// driven with real clicks in the real event loop (offscreen). The boxes go to
// a recording prompter.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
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
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/ConvertDialog.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"
#include "ui_ConvertDialog.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::FakeDesktop;
using quarvel::testing::FakePrompter;
using quarvel::testing::RawDb;
using quarvel::testing::ScopedEnv;
using quarvel::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The buttons' states: Convert, Abort, Close.
struct Buttons {
  bool convert, abort, close;
  // Compares the three flags together, so one EXPECT_EQ checks the whole row of buttons.
  bool operator==(const Buttons&) const = default;
};
// GoogleTest finds this by argument lookup and uses it in failure messages; without it the struct
// would be printed as raw bytes.
void PrintTo(const Buttons& b, std::ostream* out) {
  *out << "{convert " << b.convert << ", abort " << b.abort << ", close " << b.close << "}";
}

class ConvertDialogTest : public ProgramWindowsFixture {
 protected:
  void Start(std::vector<std::string> arguments = {}) {
    // The qualified name is needed because this Start hides the one in the base class.
    ProgramWindowsFixture::Start(std::move(arguments), true);
  }

  MainWindow& Main() { return *program->windows.mainWindow; }
  ConvertDialog& Dialog() { return *program->windows.convertDialog; }
  Ui::ConvertDialog& Form() { return *Dialog().Form(); }
  QAction* ConvertCommand() {
    return Main().findChild<QAction*>(QStringLiteral("mnuSitesConvert"));
  }
  Buttons ButtonStates() {
    return {Form().cmdConvert->isEnabled(), Form().cmdAbort->isEnabled(),
            Form().cmdClose->isEnabled()};
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> names;
    for (int i = 0; i < Form().cboDBTo->count(); ++i) {
      names.push_back(Form().cboDBTo->itemText(i).toStdString());
    }
    return names;
  }

  // Opens the dialog from the Database menu; `inside` runs once it shows
  // (modal), and the dialog is closed by its Close button afterwards.
  void WithDialog(const std::function<void()>& inside) {
    // The timer goes on ticking until it is stopped below, so this flag keeps `inside` to a single
    // call. It also shows afterwards that the dialog really opened.
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ran || !Dialog().isVisible()) return;
      ran = true;
      EXPECT_EQ(QApplication::activeModalWidget(), &Dialog());
      inside();
      // This click is what ends the modal loop. `inside` has to leave Close enabled, since a
      // disabled button ignores the click and the trigger below would not return.
      QTest::mouseClick(Form().cmdClose, Qt::LeftButton);
    });
    poll.start();
    // Returns after the dialog has closed; the ticks above are delivered by the dialog's own event
    // loop.
    ConvertCommand()->trigger();
    poll.stop();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Dialog().isVisible());
  }

  void AddPages(int count) {
    RawDb(home / "harvik.dat")
        .InsertRows("Pages", {"Title", "URL"}, count, [](long long i, std::vector<std::string>& v) {
          char url[64];
          std::snprintf(url, sizeof url, "http://p.com/%05lld", i);
          v = {"Page " + std::to_string(i), url};
        });
  }
};

TEST_F(ConvertDialogTest, TheDialogAsDesignedWithTheTargetsSortedAndRereadOnEachOpening) {
  // Two sections but three targets: the bracketed text in the FORMAT value is listed as a name
  // too. Sorted, "!title!" comes first because '!' precedes the letters.
  home.Write("databases.ini", "[Text]\r\nODBC=0\r\n[Access]\r\nODBC=1\r\nFORMAT=[!title!]\r\n");
  Start();
  ASSERT_TRUE(ConvertCommand()->isEnabled());
  WithDialog([&] {
    EXPECT_EQ(Dialog().objectName().toStdString(), "frmConvert");
    EXPECT_EQ(Dialog().windowTitle().toStdString(), "Convert Database");
    EXPECT_EQ(Dialog().size(), QSize(437, 178));
    EXPECT_EQ(Dialog().font().family().toStdString(), "Verdana");
    EXPECT_EQ(Dialog().font().pixelSize(), 13);
    EXPECT_EQ(Form().lblExplanation->text().toStdString(),
              "With this you can convert from the Quarvel database to any text database and most "
              "ODBC databases.  For information on adding databases to the list, see the help "
              "file.");
    EXPECT_EQ(Form().lblConvertTo->text().toStdString(), "Convert To:");
    EXPECT_EQ(Form().progbar2->minimum(), 0);
    EXPECT_EQ(Form().progbar2->maximum(), 100);
    EXPECT_TRUE(Form().cboDBTo->isEditable());
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, true}));
    EXPECT_THAT(Targets(), ElementsAre("!title!", "Access", "Text"));
    EXPECT_EQ(Form().cboDBTo->currentText().toStdString(), "!title!");
    // Leaves the last entry selected, so that the second opening can show that the selection goes
    // back to the first.
    Form().cboDBTo->setCurrentIndex(2);
  });
  // Rewritten while the program runs; the new names can appear only if the file is read again on
  // opening.
  home.Write("databases.ini", "[Zeta]\r\n[Beta]\r\n");
  WithDialog([&] {
    EXPECT_THAT(Targets(), ElementsAre("Beta", "Zeta"));
    EXPECT_EQ(Form().cboDBTo->currentIndex(), 0);
  });
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConvertDialogTest, AMissingDatabasesIniSaysSoAndLeavesTheListEmpty) {
  Start();
  // The dialog still opens without the file: WithDialog fails if it does not show.
  WithDialog([&] { EXPECT_TRUE(Targets().empty()); });
  // Fatal on a mismatch, because the lines below index the first message.
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "There was a problem loading: Databases.ini, please make sure this file exists.");
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
}

TEST_F(ConvertDialogTest, ConvertWritesTheTargetWhileOnlyAbortIsUsable) {
  AddPages(600);  // more than one group of records, so the window runs in between
  home.Write("databases.ini",
             "[Lines]\r\nFORMAT=!autonumber! !title!\r\nFILENAME=lines.txt\r\n"
             "STARTING-AUTO-NUMBER=1\r\n");
  Start();
  std::vector<Buttons> during;
  std::vector<int> gauge;
  WithDialog([&] {
    QTimer watch;  // runs on the conversion's pumps
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      during.push_back(ButtonStates());
      gauge.push_back(Form().progbar2->value());
    });
    // Started before the click, because the click does not return until the conversion has ended.
    watch.start();
    // A name typed into the box, in another case.
    Form().cboDBTo->lineEdit()->setText(QStringLiteral("LINES"));
    QTest::mouseClick(Form().cmdConvert, Qt::LeftButton);
    watch.stop();
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, true}));
    // The gauge goes back to 0 once the conversion is over, so its progress can be seen only in
    // the samples.
    EXPECT_EQ(Form().progbar2->value(), 0);
  });
  // Without a sample the loop below would pass without checking anything, and max_element would
  // give an end iterator that must not be dereferenced.
  ASSERT_FALSE(during.empty());
  for (const Buttons& b : during) EXPECT_EQ(b, (Buttons{false, true, false}));
  // A group is 256 records, as the abort test shows, and 256 of 600 is about 42 percent, so the
  // first pump is already past 40.
  EXPECT_GT(*std::max_element(gauge.begin(), gauge.end()), 40);
  const std::string lines = home.Read("lines.txt");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 600);
  // Ten characters: the number from STARTING-AUTO-NUMBER, a space, "Page 0" and the line end.
  EXPECT_EQ(lines.substr(0, 10), "1 Page 0\r\n");
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConvertDialogTest, AbortStopsTheConversionAndAFailureGivesTheButtonsBack) {
  AddPages(1000);
  // A regular file, so plain/lines.txt cannot be created and the "Broken" target fails.
  home.Write("plain", "a file");
  home.Write("databases.ini",
             "[Lines]\r\nFORMAT=!title!\r\nFILENAME=lines.txt\r\n"
             "[Broken]\r\nFORMAT=!title!\r\nFILENAME=plain/lines.txt\r\n");
  Start();
  WithDialog([&] {
    // Abort is pressed on the first pump of the conversion, which comes
    // after the first group of records.
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
      // The timer runs before Convert is pressed; ticks that find Abort still disabled are passed
      // over.
      if (!Form().cmdAbort->isEnabled()) return;
      QTest::mouseClick(Form().cmdAbort, Qt::LeftButton);
      press.stop();
    });
    press.start();
    Form().cboDBTo->setCurrentIndex(1);  // "Lines", after "Broken"
    QTest::mouseClick(Form().cmdConvert, Qt::LeftButton);
    press.stop();
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, true}));

    Form().cboDBTo->lineEdit()->setText(QStringLiteral("Broken"));
    QTest::mouseClick(Form().cmdConvert, Qt::LeftButton);
    // The error box, then Convert and Close are usable again.
    EXPECT_EQ(ButtonStates(), (Buttons{true, false, true}));
  });
  const std::string lines = home.Read("lines.txt");
  // One whole group out of 1000 records: the abort takes effect between groups, and what was
  // written stays in the file.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 256);
  // The last record kept is complete, with its line end.
  EXPECT_EQ(lines.substr(lines.size() - 2), "\r\n");
  // One box, for the broken target; aborting shows none.
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("lines.txt"));
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);
}

TEST_F(ConvertDialogTest, TheCloseBoxDuringAConversionAbortsIt) {
  AddPages(1000);
  home.Write("databases.ini", "[Lines]\r\nFORMAT=!title!\r\nFILENAME=lines.txt\r\n");
  Start();
  // One timer presses Convert once the dialog shows; another, which runs in
  // the conversion's pumps, uses the close box while Abort is usable.
  QTimer start, closer;
  start.setInterval(5);
  closer.setInterval(0);
  QObject::connect(&start, &QTimer::timeout, [&] {
    if (!Dialog().isVisible()) return;
    // Stopped first, so that no later tick presses Convert a second time.
    start.stop();
    // Has to be running before the click, which returns when the conversion is over.
    closer.start();
    QTest::mouseClick(Form().cmdConvert, Qt::LeftButton);
    closer.stop();
    if (Dialog().isVisible()) Dialog().close();  // never left open
  });
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (!Form().cmdAbort->isEnabled()) return;
    // Stopped before the close request, so that the request is made once.
    closer.stop();
    Dialog().close();
  });
  start.start();
  ConvertCommand()->trigger();
  start.stop();
  EXPECT_FALSE(Dialog().isVisible());
  // The buttons are restored even though the dialog has closed, so the next opening starts ready
  // to convert.
  EXPECT_EQ(ButtonStates(), (Buttons{true, false, true}));
  const std::string lines = home.Read("lines.txt");
  // The same cut as with the Abort button: the first group and nothing after it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 256);
}

TEST_F(ConvertDialogTest, ConvertDatabaseIsGreyedWhileASessionRuns) {
  const std::string root = "http://www.site.com/";
  quarvel::testing::HttpResponse slow = quarvel::testing::HttpResponse::Page(
      "<html><head><title>Slow</title></head><body>slowly</body></html>");
  const std::string body = slow.body.front().bytes;
  // Both pieces are cut from the same body, so together they are still the whole page.
  slow.body = {{body.substr(0, 20), 0}, {body.substr(20), 150}};
  server.Serve("www.site.com", "/", slow);
  Start({root});
  ASSERT_TRUE(ConvertCommand()->isEnabled());
  std::vector<bool> during;
  HttpClient& http = program->program.Crawl().Http();
  // Keeps the handler that was already installed and calls it first, so the program goes on doing
  // its own work while it waits.
  http.OnWaiting = [previous = http.OnWaiting, &during, this] {
    if (previous) previous();
    during.push_back(ConvertCommand()->isEnabled());
  };
  QTest::mouseClick(Main().findChild<QToolButton*>(QStringLiteral("cmdIndex")), Qt::LeftButton);
  // With no samples, the count of zero below would prove nothing.
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(std::count(during.begin(), during.end(), true), 0);
  EXPECT_TRUE(ConvertCommand()->isEnabled());
}

}  // namespace
}  // namespace quarvel::ui
