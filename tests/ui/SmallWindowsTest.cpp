// The small windows, the Qt prompter's boxes, the help contexts, the windows
// wired together and the application's error net.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

#include "UiTestMain.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"
#include "ui/AboutBox.h"
#include "ui/AppErrors.h"
#include "ui/DisplayText.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/QtPorts.h"
#include "ui/Windows.h"
#include "ui_AboutBox.h"
#include "ui_ParametersWindow.h"
#include "ui_PropertiesDialog.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::FakeDesktop;
using quarvel::testing::FakePrompter;

// Runs `answer` on the next modal window once it shows, from the event loop
// of its exec (polled every 5 ms, for at most two seconds).
void OnNextModal(std::function<void(QWidget*)> answer) {
  // On the heap and without a parent, because it must outlive this function: the caller arms it
  // first and only then makes the call that blocks in the modal window's exec.
  auto* timer = new QTimer;
  // The lambda is not mutable, so it could not change a captured int. The shared pointer lets it
  // count, and copies of the lambda would share the count.
  auto polls = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, polls, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool shown = modal != nullptr && modal->isVisible();
    // Only polls that find no visible modal window are counted. The 400th one (400 x 5 ms = 2 s)
    // falls through, which ends the timer without calling `answer`, so a test notices by the
    // values it never received.
    if (!shown && ++*polls < 400) return;
    // Stopped before `answer` runs, since an answer that spins the event loop would otherwise let
    // the timer fire again and answer twice. The deletion is deferred because this code is running
    // inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    if (shown) answer(modal);
  });
  timer->start();
}

// Sends the key straight to the widget, whatever has the focus. The press alone is enough, as a
// QDialog clicks its default button on the press and not on the release.
void PressEnter(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

TEST(DisplayText, Utf8WhereValidElseLatin1AndBytesSurvive) {
  EXPECT_EQ(ToDisplay("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
  // A lone E9 byte is not valid UTF-8, so it is read as Latin-1 and shows the same accented letter
  // as the two bytes C3 A9 above.
  EXPECT_EQ(ToDisplay("caf\xe9"), QString::fromLatin1("caf\xe9"));
  // The length is passed because the literal alone would end at the NUL. The NUL has to survive as
  // a character of its own, which makes three.
  EXPECT_EQ(ToDisplay(std::string("a\0b", 3)).size(), 3);
  QLineEdit edit;
  SetEditBytes(&edit, "caf\xe9");
  // The field shows the accented letter, yet the single byte E9 must come back. Encoding the shown
  // text afresh would give C3 A9 and change a stored value that nobody edited.
  EXPECT_EQ(EditBytes(&edit), "caf\xe9");  // untouched: the same bytes
  edit.setText(QString::fromUtf8("th\xc3\xa9"));
  EXPECT_EQ(EditBytes(&edit), "th\xc3\xa9");  // typed: UTF-8
}

TEST(Prompter, BoxesShowTheTextsAndEnterGivesTheDefaultAnswer) {
  QtPrompter prompter;
  struct Seen {
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool defaultIsNo = false;
  };
  auto answer = [](Seen& seen, QMessageBox::StandardButton press) {
    return [&seen, press](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      seen = {box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
              box->defaultButton() == box->button(QMessageBox::No)};
      if (press == QMessageBox::NoButton) {
        PressEnter(box);
      } else {
        box->button(press)->click();
      }
    };
  };
  Seen message, question, yes, error;
  OnNextModal(answer(message, QMessageBox::NoButton));
  prompter.ShowMessage("Cannot index - no URLs in URL list.", MessageIcon::Information);
  EXPECT_EQ(message.title, "Quarvel");
  EXPECT_EQ(message.text, "Cannot index - no URLs in URL list.");
  EXPECT_EQ(message.icon, QMessageBox::Information);

  // No is the default: Enter answers No.
  OnNextModal(answer(question, QMessageBox::NoButton));
  EXPECT_FALSE(prompter.Confirm("Delete all URLs in que to be indexed?"));
  EXPECT_EQ(question.text, "Delete all URLs in que to be indexed?");
  EXPECT_EQ(question.icon, QMessageBox::Question);
  EXPECT_TRUE(question.defaultIsNo);
  OnNextModal(answer(yes, QMessageBox::Yes));
  EXPECT_TRUE(prompter.Confirm("Delete all URLs in que to be indexed?"));

  // The application's error box is the prompter's error message.
  SetApplicationErrorPrompter(&prompter);
  OnNextModal(answer(error, QMessageBox::NoButton));
  ShowApplicationError("No such table: Que");
  SetApplicationErrorPrompter(nullptr);
  EXPECT_EQ(error.title, "Quarvel");
  EXPECT_EQ(error.text, "No such table: Que");
  EXPECT_EQ(error.icon, QMessageBox::Critical);

  // An input box: Cancel keeps the initial text, OK gives the typed one.
  std::string title, label, initial;
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle().toStdString();
    label = dialog->labelText().toStdString();
    initial = dialog->textValue().toStdString();
    dialog->reject();
  });
  EXPECT_EQ(prompter.Input("Add New URL", "New URL:", "http://"), "http://");
  EXPECT_EQ(title, "Add New URL");
  EXPECT_EQ(label, "New URL:");
  EXPECT_EQ(initial, "http://");
  OnNextModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setTextValue(QStringLiteral("http://www.a.org/"));
    dialog->accept();
  });
  EXPECT_EQ(prompter.Input("Add New URL", "New URL:", "http://"), "http://www.a.org/");

  // The box is wide enough for a real address, and typing goes after the
  // initial text instead of replacing it.
  OnNextModal([](QWidget* modal) {
    auto* edit = modal->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_GE(edit->width(), edit->fontMetrics().averageCharWidth() * 60);
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_EQ(edit->cursorPosition(), 7);
    QTest::keyClicks(edit, QStringLiteral("www.b.org/"));
    qobject_cast<QInputDialog*>(modal)->accept();
  });
  EXPECT_EQ(prompter.Input("Add New URL", "New URL:", "http://"), "http://www.b.org/");

  // A whole address typed or pasted after the prefill replaces it; one
  // without a scheme of its own is added to it.
  const struct {
    const char* typed;
    bool paste;
    const char* result;
  } entries[] = {
      {"https://www.c.org/", false, "https://www.c.org/"},
      {"http://www.d.org/", false, "http://www.d.org/"},
      {"HTTP://www.e.org/", true, "HTTP://www.e.org/"},
      {"ftp://f.org/", true, "ftp://f.org/"},
      {"www.g.org/?u=http://h.org/", true, "http://www.g.org/?u=http://h.org/"},
  };
  for (const auto& entry : entries) {
    OnNextModal([&entry](QWidget* modal) {
      auto* edit = modal->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      if (entry.paste) {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(entry.typed));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
      } else {
        QTest::keyClicks(edit, QString::fromLatin1(entry.typed));
      }
      qobject_cast<QInputDialog*>(modal)->accept();
    });
    EXPECT_EQ(prompter.Input("Add New URL", "New URL:", "http://"), entry.result) << entry.typed;
  }
}

TEST(Properties, SizeTextIsFormattedUnlessUnknown) {
  // Up to six digits the cases get thousands separators, while the eight-digit one is shown as it
  // came. Text that is not a number passes through with its case kept, and an empty size leaves
  // just the blank and the unit.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "5 bytes"},
      {"1024", "1,024 bytes"},
      {"123456", "123,456 bytes"},
      {"Unknown", "Unknown bytes"},
      {"UNKNOWN", "UNKNOWN bytes"},
      {"12345678", "12345678 bytes"},
      {"", " bytes"},
  };
  for (const auto& [size, shown] : cases)
    EXPECT_EQ(PropertiesDialog::FileSizeText(size), shown) << size;
}

TEST(Properties, DesignTextsThenTheFilledRow) {
  PropertiesDialog prop;
  EXPECT_EQ(prop.windowTitle().toStdString(), "Properties");
  EXPECT_EQ(prop.size(), QSize(359, 398));
  Ui::PropertiesDialog* f = prop.Form();
  EXPECT_EQ(f->lblWebSiteTitle->text().toStdString(), "Web Site Title");
  EXPECT_EQ(f->lblURL->text().toStdString(), "Web Site URL");
  EXPECT_EQ(f->lblEmail->text().toStdString(), "Email Address");
  EXPECT_EQ(f->lblModified->text().toStdString(), "Last Modified Date/Time");
  EXPECT_EQ(f->lblFileSize->text().toStdString(), "File Size");
  EXPECT_EQ(f->PageControl1->tabText(0).toStdString(), "General");
  EXPECT_TRUE(f->OKBtn->isDefault());
  EXPECT_TRUE(f->memDesc->isReadOnly());
  // The doubled blank and the trailing one in the title must reach the label as they are, without
  // trimming.
  prop.Fill({"It's a  title ", "Desc", "http://x.example/", "a@x.example", "Unknown", "Unknown"});
  EXPECT_EQ(f->lblWebSiteTitle->text().toStdString(), "It's a  title ");
  EXPECT_EQ(f->lblURL->text().toStdString(), "http://x.example/");
  EXPECT_EQ(f->lblFileSize->text().toStdString(), "Unknown bytes");
  prop.show();
  prop.activateWindow();
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(prop.size(), QSize(359, 398));  // a short title keeps the designed size

  // A long title is shown whole: the label wraps it and the window grows.
  std::string words;
  // Sixteen pieces of 26 or 27 characters make a title of 422 characters, far more than one line
  // of a window 359 pixels wide can hold.
  for (int i = 0; i < 16; ++i) words += "Longer words of a title " + std::to_string(i) + " ";
  prop.Fill({words, "Desc", "http://x.example/", "a@x.example", "Unknown", "Unknown"});
  // The new size comes from the layout, which needs the event loop to run before the heights are
  // read.
  quarvel::testing::ProcessEvents();
  EXPECT_GT(prop.height(), 398);
  // heightForWidth gives the height the wrapped text needs at the label's present width, so a
  // label at least that tall cuts off no line.
  EXPECT_GE(f->lblWebSiteTitle->height(),
            f->lblWebSiteTitle->heightForWidth(f->lblWebSiteTitle->width()));
  f->OKBtn->click();
  EXPECT_FALSE(prop.isVisible());
}

TEST(Parameters, WindowAndUsageTextAgree) {
  ParametersWindow param;
  EXPECT_EQ(param.windowTitle().toStdString(), "Parameters");
  EXPECT_EQ(param.Form()->lblUsage->text().toStdString(), "Usage: harvik [options]");
  EXPECT_TRUE(param.Form()->lblUsage->font().bold());
  EXPECT_EQ(param.Form()->cmdClose->text().toStdString(), "Close");
  const auto& rows = ParameterRows();
  // Checked with ASSERT because the loop below looks up a numbered pair of labels for each row and
  // uses the result without a null check.
  ASSERT_EQ(rows.size(), 6u);
  const std::string usage = ParameterUsageText();
  // rfind with position 0 can only match at the start, so this means "begins with".
  EXPECT_EQ(usage.rfind("Usage: harvik [options]\n", 0), 0u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The rows count from 0 and the labels from 1: row 0 is in lblSwitch1 and lblText1, row 5 in
    // lblSwitch6 and lblText6.
    const QString n = QString::number(i + 1);
    EXPECT_EQ(param.findChild<QLabel*>("lblSwitch" + n)->text().toStdString(), rows[i].first);
    EXPECT_EQ(param.findChild<QLabel*>("lblText" + n)->text().toStdString(), rows[i].second);
    EXPECT_NE(usage.find(rows[i].first), std::string::npos);
    // The added line break makes sure that each description ends its line in the usage text.
    EXPECT_NE(usage.find(rows[i].second + "\n"), std::string::npos);
  }
}

TEST(About, TextsAndTheLinkToTheHomePage) {
  FakeDesktop desktop;
  AboutBox about;
  about.SetDesktop(&desktop);
  EXPECT_EQ(about.windowTitle().toStdString(), "About");
  EXPECT_EQ(about.Form()->ProductName->text().toStdString(), "Quarvel ");
  EXPECT_EQ(about.Form()->Version->text().toStdString(), "Version: 1.8b");
  EXPECT_EQ(about.Form()->OKButton->text().toStdString(), "Close");
  EXPECT_EQ(about.Form()->Label1->toolTip().toStdString(),
            "Click here to visit the Zanterra web site.");
  EXPECT_EQ(about.Form()->Label1->text().toStdString(), "http://www.quarvel.example/");
  EXPECT_TRUE(about.Form()->Label1->font().underline());
  // A click on the address.
  const QPointF at(2, 2);
  // Only the release is sent, so the release is what opens the link. The held buttons are given as
  // NoButton because the left one is already up by then.
  QMouseEvent release(QEvent::MouseButtonRelease, at, about.Form()->Label1->mapToGlobal(at),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(about.Form()->Label1, &release);
  // The fake desktop records the address and no browser starts. One click must give exactly one
  // entry.
  EXPECT_EQ(desktop.urls, std::vector<std::string>{"http://www.quarvel.example/"});
}

TEST(Help, EveryContextHasATopicInTheDocument) {
  QFile file(QStringLiteral(QUARVEL_SOURCE_DIR "/help/index.html"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  const int used[] = {3,   5,   6,   20,  21,  23,  25,  32,  33,  34,  35,  39,  40, 41,
                      101, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 310};
  for (int context : used) {
    const std::string anchor = HelpAnchor(context);
    // An ASSERT, since an empty anchor would turn the search below into one for an empty name
    // instead of a topic.
    ASSERT_FALSE(anchor.empty()) << context;
    EXPECT_TRUE(html.contains(QStringLiteral("name=\"%1\"").arg(QString::fromStdString(anchor))))
        << anchor;
  }
  // Context 0 has no topic of its own and gives an empty anchor.
  EXPECT_EQ(HelpAnchor(0), "");
  EXPECT_FALSE(html.contains(QStringLiteral("harvik.exe")));

  // The compiled-in copy is what the help window shows.
  HelpWindow help;
  help.ShowContext(208);
  // The loop above read the file in the source tree. The qrc scheme shows that the window reads
  // the resource built into the program, and the fragment is the anchor of context 208.
  EXPECT_EQ(help.Source().toString().toStdString(), "qrc:/help/index.html#tab-connection");
  EXPECT_TRUE(help.Browser()->toPlainText().contains(QStringLiteral("Connection")));
  help.close();
}

TEST(Help, F1OpensTheContextOfTheFocusedControlOrItsParent) {
  FakeDesktop desktop;
  HelpKeyFilter filter(desktop);
  // Installed on the application, the filter sees the events of every widget before the widget
  // itself does.
  qApp->installEventFilter(&filter);
  OptionsDialog options;
  MainWindow window;
  // Plays the two events Qt makes of one key: first the ShortcutOverride, which asks whether a
  // widget wants the key for itself, then the press. Returns whether the override was accepted,
  // which keeps the key from becoming a menu shortcut.
  auto pressF1 = [](QWidget* target) {
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_F1, Qt::NoModifier);
    // A key event starts out accepted. Without this the function would return true even when
    // nothing had claimed the key.
    override.ignore();
    QCoreApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    return override.isAccepted();
  };
  EXPECT_TRUE(pressF1(options.findChild<QWidget*>("txtNDB")));
  pressF1(options.findChild<QWidget*>("txtPPass"));
  pressF1(options.findChild<QWidget*>("chkAll"));  // Targeted tab: the dialog's 6
  pressF1(window.findChild<QWidget*>("chkObey"));
  pressF1(window.findChild<QWidget*>("ListView1"));
  // No context anywhere up the chain: left to the menu's Contents shortcut.
  EXPECT_FALSE(pressF1(window.findChild<QWidget*>("PageControl1")));
  qApp->removeEventFilter(&filter);
  // One entry for each of the five controls with a context, in the order pressed, so the two
  // events of a key open the help once. The last press, on PageControl1, adds nothing.
  EXPECT_EQ(desktop.help, (std::vector<int>{20, 41, 6, 3, 5}));
}

// Help opened from the modal options dialog, by its Help button and by F1 in
// a field, takes real input above the dialog (QTest's events pass through
// Qt's modality as a user's do); its Close and Escape close it and leave the
// dialog open.
TEST(Help, OpenedFromTheModalOptionsDialogIsUsableAboveIt) {
  FakePrompter prompter;
  // A null desktop leaves the built-in Qt one in use, so a real help window opens. The prompter is
  // a fake.
  UiWindows windows(&prompter, nullptr);
  windows.mainWindow->SetQuitOnClose(false);
  windows.mainWindow->show();
  OptionsDialog* options = windows.optionsDialog;
  const std::function<void()> opens[] = {
      [&] { QTest::mouseClick(options->findChild<QPushButton*>("cmdHelp"), Qt::LeftButton); },
      [&] {
        options->findChild<QWidget*>("txtNDB")->setFocus();
        // Sent to the native window and not to the field, so Qt itself finds the focused widget.
        // That is why the field is given the focus first.
        QTest::keyClick(options->windowHandle(), Qt::Key_F1);
      },
  };
  const std::function<void(HelpWindow*)> closes[] = {
      [](HelpWindow* help) {
        auto* close = help->findChild<QPushButton*>("cmdHelpClose");
        // The click also goes to the window, so the middle of the button is converted to the help
        // window's coordinates.
        QTest::mouseClick(help->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          close->mapTo(help, close->rect().center()));
      },
      [](HelpWindow* help) { QTest::keyClick(help->windowHandle(), Qt::Key_Escape); },
  };
  int checked = 0;
  // Queued now and run from the loop of the exec() below, because exec() returns only after the
  // reject() at the end of this block.
  QTimer::singleShot(0, options, [&] {
    for (const auto& open : opens) {
      for (const auto& close : closes) {
        open();
        quarvel::testing::ProcessEvents();
        HelpWindow* help = windows.qtDesktop.Help();
        EXPECT_TRUE(help->isVisible());
        // Activation may take a few turns of the event loop. The closing step sends real input to
        // the window, so it waits up to two seconds for the window to become active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(help, 2000));
        EXPECT_EQ(QApplication::activeWindow(), help);
        close(help);
        quarvel::testing::ProcessEvents();
        EXPECT_FALSE(help->isVisible());
        EXPECT_TRUE(options->isVisible());
        // Closing the help must hand the input back to the options dialog, still modal, or the
        // next round could not open the help from it.
        EXPECT_EQ(QApplication::activeModalWidget(), options);
        ++checked;
      }
    }
    options->reject();
  });
  options->exec();
  // Two ways to open times two ways to close. The count also proves that the queued block ran,
  // since expectations inside a block that never ran could not fail.
  EXPECT_EQ(checked, 4);
  // Help from the main window, once the dialog has closed, stands alone.
  windows.desktop.ShowHelp(3);
  // The help window must not stay a child of the options dialog it was last opened from, now that
  // the dialog has closed.
  EXPECT_EQ(windows.qtDesktop.Help()->parentWidget(), nullptr);
  EXPECT_TRUE(windows.qtDesktop.Help()->isVisible());
  windows.qtDesktop.Help()->close();
}

// A report the desktop cannot open (no program for .html files) is shown in
// the help window, which names the file; one it opens is left to it.
TEST(Help, ADocumentTheDesktopCannotOpenIsShownInTheHelpWindow) {
  quarvel::testing::TempFolder folder;
  folder.Write("simple.html", "<html><body><p>Session report</p></body></html>");
  const std::string report = (folder / "simple.html").string();
  QtDesktop desktop;
  std::vector<QUrl> asked;
  bool opens = true;
  desktop.opener = [&](const QUrl& url) {
    asked.push_back(url);
    return opens;
  };
  desktop.OpenDocument(report);
  EXPECT_FALSE(desktop.Help()->isVisible());

  opens = false;
  desktop.OpenDocument(report);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], QUrl::fromLocalFile(QString::fromStdString(report)));
  HelpWindow* help = desktop.Help();
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->Source(), QUrl::fromLocalFile(QString::fromStdString(report)));
  EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("Session report")));
  EXPECT_TRUE(help->Note().contains(QString::fromStdString(report))) << help->Note().toStdString();
  EXPECT_EQ(help->windowTitle().toStdString(), "Quarvel - simple.html");

  // A file that is not there is said to be missing; the help comes back
  // without the note.
  desktop.OpenDocument((folder / "error.html").string());
  EXPECT_TRUE(help->Note().contains(QStringLiteral("does not exist")));
  help->ShowContext(kHelpContents);
  EXPECT_TRUE(help->Note().isEmpty());
  EXPECT_EQ(help->windowTitle().toStdString(), "Quarvel Help");
  help->close();
}

// A paced pump (a session in the main window) runs the events when the
// window has something new to show, else at most once a frame; unpaced it
// runs them on every call.
TEST(Pump, PacedRunsTheEventsForEveryChangeAndOnceAFrameOtherwise) {
  QtEventPump pump;
  int runs = 0;
  QTimer counter;  // fires on every run of the events
  counter.setInterval(0);
  QObject::connect(&counter, &QTimer::timeout, [&runs] { ++runs; });
  counter.start();
  constexpr int kCalls = 200;
  const auto count = [&](bool paced, bool changes) {
    pump.SetPaced(paced);
    runs = 0;
    for (int i = 0; i < kCalls; ++i) {
      if (changes) pump.MarkChanged();
      pump.Pump();
    }
    pump.SetPaced(false);
    return runs;
  };
  EXPECT_EQ(count(false, false), kCalls);
  EXPECT_EQ(count(true, true), kCalls);
  // 200 calls take far less than the thirty frames a second would need to
  // let even a tenth of them through.
  EXPECT_LT(count(true, false), kCalls / 10);
}

TEST(Windows, CreatedOnceAndWiredTogether) {
  {
    // Kept in a scope of its own so that the check after it sees what the destructor leaves
    // behind.
    UiWindows windows;
    EXPECT_EQ(&windows.prompter, &windows.qtPrompter);
    EXPECT_EQ(&windows.desktop, &windows.qtDesktop);
    EXPECT_EQ(windows.aboutBox->parentWidget(), windows.mainWindow);
    EXPECT_EQ(windows.optionsDialog->parentWidget(), windows.mainWindow);
    EXPECT_EQ(windows.propertiesDialog->parentWidget(), windows.mainWindow);
    EXPECT_EQ(windows.parametersWindow->parentWidget(), nullptr);  // centred on the screen
    EXPECT_EQ(windows.mainWindow->objectName().toStdString(), "frmHarvik");
    EXPECT_EQ(windows.aboutBox->objectName().toStdString(), "AboutBox");
    EXPECT_EQ(windows.optionsDialog->objectName().toStdString(), "frmOptions");
    EXPECT_EQ(windows.propertiesDialog->objectName().toStdString(), "frmProp");
    EXPECT_EQ(windows.parametersWindow->objectName().toStdString(), "frmParam");
    EXPECT_EQ(ApplicationErrorPrompter(), &windows.qtPrompter);
    // The program's icon on every window and in the about box.
    const QImage icon = ProgramIcon().pixmap(48, 48).toImage();
    // Two null images compare equal, so without this check a missing icon would pass every
    // comparison below.
    ASSERT_FALSE(icon.isNull());
    for (QWidget* w : std::initializer_list<QWidget*>{
             windows.mainWindow, windows.aboutBox, windows.optionsDialog, windows.propertiesDialog,
             windows.parametersWindow, windows.qtDesktop.Help()}) {
      EXPECT_EQ(w->windowIcon().pixmap(48, 48).toImage(), icon) << w->objectName().toStdString();
    }
    EXPECT_EQ(windows.aboutBox->findChild<QLabel*>("ProgramIcon")->pixmap().toImage(), icon);
    // Help in the program's own window.
    windows.desktop.ShowHelp(3);
    EXPECT_TRUE(windows.qtDesktop.Help()->isVisible());
    EXPECT_EQ(windows.qtDesktop.Help()->Source().fragment().toStdString(), "index-tab");
    windows.qtDesktop.Help()->close();
  }
  EXPECT_EQ(ApplicationErrorPrompter(), nullptr);  // no windows: errors go to standard error

  // Replaced ports reach every window and the error box.
  FakePrompter prompter;
  FakeDesktop desktop;
  // With ports passed in, the same commands as a user's end in the fakes, where they can be
  // counted, and no box or help window opens.
  UiWindows windows(&prompter, &desktop);
  windows.mainWindow->findChild<QAction*>("mnuHelpContents")->trigger();
  windows.optionsDialog->findChild<QPushButton*>("cmdHelp")->click();
  // Contents in the main window's menu asks for context 0, the dialog's Help button for 200.
  EXPECT_EQ(desktop.help, (std::vector<int>{0, 200}));
  windows.optionsDialog->findChild<QPushButton*>("cmdAddDomain")->click();
  EXPECT_EQ(prompter.inputs,
            std::vector<std::string>{"Add Domain Extension|New Domain Extension|"});
  // This free function is given no window or prompter. It finds the fake because creating
  // UiWindows made that prompter the application's error prompter.
  ShowApplicationError("No such table: Que");
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "No such table: Que");
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);
}

// Throws out of an event handler when it gets a User event and handles other events as usual. Qt
// does not support exceptions passing through its event loop, so one has to be caught before it
// gets there.
class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("No such table: Que");
    return QObject::event(e);
  }
};

TEST(Errors, AnEscapedExceptionReachesTheErrorBoxAndTheLoopGoesOn) {
  std::vector<std::string> shown;
  SetApplicationErrorHandler([&](const std::string& text) { shown.push_back(text); });
  Thrower thrower;
  // Posted and not sent, so the throw happens while the loop delivers the event. The second event
  // is the proof that the loop survived: had the first throw ended it, `shown` would hold one
  // text. Posted events belong to Qt, which deletes them.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(shown, (std::vector<std::string>{"No such table: Que", "No such table: Que"}));
  // An int is no std::exception and has no text to show, so a fixed sentence is reported. The
  // false tells the caller that the function did not finish.
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  EXPECT_EQ(shown.back(), "An unknown error occurred.");
  // The handler refers to the local `shown`, so it has to be removed before the test returns.
  SetApplicationErrorHandler(nullptr);
}

}  // namespace
}  // namespace quarvel::ui
