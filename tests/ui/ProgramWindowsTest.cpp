// The whole program in its windows: a ProgramWindows on a temporary program
// folder, shown on the offscreen platform and driven in the real event loop,
// crawling a site played by the loopback server (which the program reaches
// as its proxy). Message boxes are real boxes, answered by a watcher that
// polls for the active modal box.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProgramWindowsFixture.h"
#include "UiTestMain.h"
#include "data/DataFiles.h"
#include "settings/IniFile.h"
#include "support/HttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/ProgramWindows.h"
#include "ui/PropertiesDialog.h"
#include "ui_ParametersWindow.h"
#include "ui_PropertiesDialog.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::HttpResponse;
using quarvel::testing::HttpServer;
using quarvel::testing::ScopedEnv;
using quarvel::testing::TempFolder;

// Answers every message box that becomes the active modal window with its OK
// (or default) button and remembers its text.
class BoxWatcher {
 public:
  // The timer runs on the event loop, so it also fires inside the nested loop of a modal box. That
  // lets a box be answered while the call that opened it is still waiting.
  BoxWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  // Box texts in the order they appeared. Tests compare the whole vector, which checks the number
  // of boxes as well as their wording.
  std::vector<std::string> texts;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Three cases wait for a later tick: no message box is the active modal window, the box is not
    // on screen yet, or an answer is in progress. The last stops a tick during the click below
    // from recording the same box twice.
    if (box == nullptr || !box->isVisible() || answering_) return;
    answering_ = true;
    // The text is taken before the click, because answering ends the box and its owner may then
    // destroy it.
    texts.push_back(box->text().toStdString());
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (button == nullptr) button = box->defaultButton();
    if (button != nullptr) {
      button->click();
    } else {
      // A box with neither an OK nor a default button is dismissed, so that its modal loop ends
      // and the test goes on.
      box->reject();
    }
    answering_ = false;
  }
  QTimer timer_;
  bool answering_ = false;
};

// Host name that the served pages are registered under and that the crawled URLs are built from.
// The two must match for a request to find its page.
constexpr const char* kSite = "www.site.com";

// Both strings go in unescaped, so a body may carry links as markup.
std::string PageHtml(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

class ProgramWindowsTest : public ProgramWindowsFixture {
 protected:
  // The box watcher below acts while the windows close.
  ~ProgramWindowsTest() override {
    // This body runs before `boxes` is destroyed, while the base destructor runs after. Close()
    // also resets `program`, so the base destructor finds nothing left to close.
    if (program) Close();
  }

  template <typename T>
  T* Find(const char* name) {
    // Looks the widget up by object name and type at any depth below the main window. ASSERT
    // cannot be used in a function that returns a value, so a wrong name is reported here and null
    // goes back to the caller.
    T* w = main().findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string Text(const char* label) { return Find<QLabel>(label)->text().toStdString(); }
  std::string Ini(const char* section, const char* key) {
    // Reads the file again at each call, so a test sees what is on disk, as opposed to the
    // settings record the program holds in memory.
    return IniFile::Read(home / "harvik.ini").ReadString(section, key);
  }
  // The click runs the whole session before it returns, with events handled along the way. Tests
  // can therefore check the outcome on the next line, but hooks and observers must be in place
  // before the press.
  void PressIndex() { Find<QToolButton>("cmdIndex")->click(); }

  // The enabled state of the commands a session greys.
  std::vector<std::pair<std::string, bool>> CommandStates() {
    std::vector<std::pair<std::string, bool>> states;
    for (const char* name : {"cmdIndex", "cmdStop", "cmdExit"}) {
      states.emplace_back(name, Find<QToolButton>(name)->isEnabled());
    }
    for (const char* name :
         {"mnuFileOptions", "mnuFileExit", "mnuSitesAdd", "mnuSitesDelete", "ClearAllFiles1",
          "mnuSitesClearDatabase", "mnuSitesClearResponses", "mnuSitesQueBuilder", "Detailed1",
          "mnuRepShowErr", "mnuHelpContents"}) {
      states.emplace_back(name, Find<QAction>(name)->isEnabled());
    }
    return states;
  }

  // Runs `hook` on every turn of the HTTP client's wait loop, after the
  // crawl's own handling.
  void OnWaiting(std::function<void()> hook) {
    HttpClient& http = program->program.Crawl().Http();
    // The old handler is copied into the new one before the assignment replaces it, so the crawl
    // keeps its own handling. Hooks stack up and stay until the client goes, so locals captured by
    // reference must outlive any crawl. Needs Start() first, since `program` is null before it.
    http.OnWaiting = [previous = http.OnWaiting, hook = std::move(hook)] {
      if (previous) previous();
      hook();
    };
  }

  BoxWatcher boxes;
};

TEST_F(ProgramWindowsTest, EmptyQueSaysSoAndLeavesTheCommandsAsTheyWere) {
  Start();
  EXPECT_EQ(Panel(0), "Database: 0");
  EXPECT_EQ(Panel(1), "Que: 0");
  // Taken after start-up, so the comparison below shows that a refused press puts back each
  // command it may have greyed.
  const auto before = CommandStates();
  PressIndex();
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"Cannot index - no URLs in URL list."});
  EXPECT_EQ(CommandStates(), before);
  // The press still leaves one session in the statistics. Sessions are numbered from 1, and this
  // one has no attempted URL.
  EXPECT_EQ(program->program.Stats().SessionCount(), 1);
  EXPECT_EQ(program->program.Stats().UrlsAttempted(1), 0);
  EXPECT_EQ(Text("lblStatus"), "Idle");
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramWindowsTest, UsageShowsTheParametersWindowThenTheProgramEnds) {
  bool shown = false;
  QTimer poll;  // closes the parameters window once it shows
  poll.setInterval(5);
  // Set up before Start(), which does not return while the modal parameters window is open. The
  // poll fires inside that window's loop, and `program` is tested because a tick may come before
  // it is set.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ParametersWindow* parameters = program ? program->windows.parametersWindow : nullptr;
    if (parameters == nullptr || !parameters->isVisible()) return;
    // Recorded before the click, since closing the window ends its modal state. Later ticks find
    // it hidden and return early, leaving the result as it is.
    shown = QApplication::activeModalWidget() == parameters;
    parameters->Form()->cmdClose->click();
  });
  poll.start();
  Start({"/?"});
  poll.stop();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(main().isVisible());
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(errors.empty());
  // The main window was never shown, so the windows are destroyed directly. With `program` null,
  // both fixture destructors skip Close().
  program.reset();
}

TEST_F(ProgramWindowsTest, SessionShowsItsProgressGreysTheCommandsAndListsTheSavedPages) {
  const std::string root = std::string("http://") + kSite + "/";
  // The home page arrives in drips, so the window is watched while it waits.
  HttpResponse homePage = HttpResponse::Page(
      PageHtml("Home Of The Site", "Welcome to the site, with <a href=\"" + root +
                                       "a.htm\">a page</a> and " + "<a href=\"" + root +
                                       "gone.htm\">a lost one</a>."));
  const std::string body = homePage.body.front().bytes;
  homePage.body = {{body.substr(0, 40), 0}, {body.substr(40, 40), 60}, {body.substr(80), 60}};
  homePage.Header("Last-Modified: Tue, 01 Jan 2030 10:00:00 GMT");
  server.Serve(kSite, "/", homePage);
  server.Serve(kSite, "/a.htm",
               HttpResponse::Page(PageHtml("The A Page", "All about the letter a, at length.")));
  server.Serve(kSite, "/gone.htm", HttpResponse::Status(404, "Not Found", "<html>gone</html>"));

  Start({root});
  EXPECT_EQ(Text("lblLeft"), "1");
  EXPECT_EQ(Panel(1), "Que: 1");
  EXPECT_EQ(Panel(2), "Track: 1");

  std::set<std::string> statusSeen, siteSeen;
  std::vector<std::pair<std::string, bool>> during;
  QTimer observer;  // runs on every pump of the event loop
  observer.setInterval(0);
  QObject::connect(&observer, &QTimer::timeout, [&] {
    statusSeen.insert(Text("lblStatus"));
    siteSeen.insert(Text("lblSite"));
  });
  observer.start();
  OnWaiting([&] {
    if (during.empty()) during = CommandStates();
  });
  PressIndex();
  observer.stop();

  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  EXPECT_TRUE(errors.empty());
  const std::vector<std::pair<std::string, bool>> greyed = {
      {"cmdIndex", false},
      {"cmdStop", true},
      {"cmdExit", false},
      {"mnuFileOptions", false},
      {"mnuFileExit", false},
      {"mnuSitesAdd", false},
      {"mnuSitesDelete", false},
      {"ClearAllFiles1", false},
      {"mnuSitesClearDatabase", false},
      {"mnuSitesClearResponses", false},
      {"mnuSitesQueBuilder", false},
      {"Detailed1", true},
      {"mnuRepShowErr", true},
      {"mnuHelpContents", true},
  };
  EXPECT_EQ(during, greyed);
  EXPECT_TRUE(Find<QCheckBox>("chkFollow")->isEnabled());

  for (const char* status :
       {"Connecting...", "Checking robots.txt...", "Receiving...40 bytes", "Receiving...80 bytes",
        "Getting Title...", "Removing HTML Code...", "Grabbing URLs..."}) {
    EXPECT_TRUE(statusSeen.count(status)) << status;
  }
  EXPECT_TRUE(siteSeen.count("Home Of The Site"));
  EXPECT_TRUE(siteSeen.count("The A Page"));

  // After the session: idle labels, counts, the commands back.
  EXPECT_EQ(Text("lblStatus"), "Idle");
  EXPECT_EQ(Text("lblSite"), "None");
  EXPECT_EQ(Text("lblLeft"), "0");
  EXPECT_EQ(Text("lblDone"), "3");
  EXPECT_EQ(Find<QProgressBar>("progbar")->value(), 0);
  EXPECT_EQ(Panel(0), "Database: 2");
  EXPECT_EQ(Panel(1), "Que: 0");
  EXPECT_EQ(Panel(2), "Track: 3");
  EXPECT_TRUE(Find<QToolButton>("cmdIndex")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>("cmdStop")->isEnabled());
  EXPECT_TRUE(Find<QAction>("mnuFileOptions")->isEnabled());

  // Saved pages, newest first; the lost page went to the error log.
  auto* list = Find<QTreeWidget>("ListView1");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "The A Page");
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), root + "a.htm");
  EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "Home Of The Site");
  EXPECT_EQ(list->topLevelItem(1)->text(2).toStdString(), root);
  EXPECT_EQ(list->topLevelItem(1)->text(4).toStdString(), "Tue, 01 Jan 2030 10:00:00 GMT");
  EXPECT_EQ(list->topLevelItem(1)->text(5).toStdString(), std::to_string(body.size()));
  const std::string log = home.Read("error.txt");
  EXPECT_NE(log.find(root + "gone.htm"), std::string::npos) << log;
  EXPECT_EQ(log.find(root + "a.htm"), std::string::npos) << log;
}

TEST_F(ProgramWindowsTest, RefreshSavedPagesRunsFromTheDatabaseMenuWhenIdle) {
  const std::string root = std::string("http://") + kSite + "/";
  server.Serve(
      kSite, "/",
      HttpResponse::Page(PageHtml("Home Of The Site", "Welcome to the site, as it was once.")));
  server.Serve(kSite, "/old.htm",
               HttpResponse::Page(PageHtml("An Old Page", "A page that is about to go away.")));
  Start({root, root + "old.htm"});
  QAction* refresh = Find<QAction>("mnuSitesRefresh");
  EXPECT_TRUE(refresh->isEnabled());
  std::vector<std::pair<std::string, bool>> during;
  bool refreshDuringSession = true;
  OnWaiting([&] { refreshDuringSession = refresh->isEnabled(); });
  PressIndex();
  EXPECT_FALSE(refreshDuringSession);
  EXPECT_EQ(Panel(0), "Database: 2");

  server.Serve(kSite, "/",
               HttpResponse::Page(PageHtml("The Site Anew", "Welcome to the site, as it is now.")));
  server.Serve(kSite, "/old.htm", HttpResponse::Status(410, "Gone"));
  OnWaiting([&] {
    if (during.empty()) during = CommandStates();
  });
  refresh->trigger();
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(errors.empty());
  // Greyed as during a session.
  const std::vector<std::pair<std::string, bool>> greyed = {
      {"cmdIndex", false},
      {"cmdStop", true},
      {"cmdExit", false},
      {"mnuFileOptions", false},
      {"mnuFileExit", false},
      {"mnuSitesAdd", false},
      {"mnuSitesDelete", false},
      {"ClearAllFiles1", false},
      {"mnuSitesClearDatabase", false},
      {"mnuSitesClearResponses", false},
      {"mnuSitesQueBuilder", false},
      {"Detailed1", true},
      {"mnuRepShowErr", true},
      {"mnuHelpContents", true},
  };
  EXPECT_EQ(during, greyed);
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_TRUE(Find<QToolButton>("cmdIndex")->isEnabled());
  EXPECT_EQ(Panel(0), "Database: 1");
  auto* list = Find<QTreeWidget>("ListView1");
  ASSERT_GE(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "The Site Anew");
  EXPECT_NE(home.Read("error.txt").find(root + "old.htm,Removed: 410 Gone"), std::string::npos);
}

TEST_F(ProgramWindowsTest, StopDuringAFetchEndsTheSessionAndKeepsTheRestOfTheQue) {
  const std::string root = std::string("http://") + kSite + "/";
  HttpResponse slow = HttpResponse::Page(PageHtml("Slow Page", "Comes in very slowly."));
  // The body set next replaces the page's own, so a length stated for the old one would no longer
  // fit.
  slow.WithoutHeader("Content-Length");
  slow.body = {{"<html><head>", 0}};
  for (int i = 0; i < 50; ++i) slow.Piece(" ", 100);  // 5 s unless stopped
  server.Serve(kSite, "/a-slow.htm", slow);
  server.Serve(kSite, "/b.htm", HttpResponse::Page(PageHtml("Page B", "Never reached here.")));

  Start({root + "a-slow.htm", root + "b.htm"});
  EXPECT_EQ(Text("lblLeft"), "2");
  bool stopped = false;
  OnWaiting([&] {
    // rfind with position 0 is a "starts with" test. Waiting for this status puts the stop in the
    // middle of a body, and the flag is set before the click so that later turns do not press
    // again.
    if (!stopped && Text("lblStatus").rfind("Receiving...", 0) == 0) {
      stopped = true;
      Find<QToolButton>("cmdStop")->click();
    }
  });
  PressIndex();
  // Had the page never reached the receiving state, the checks below would say nothing about a
  // stop.
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(boxes.texts.empty());
  // /b.htm may have been asked for ahead (the starting settings keep several
  // requests in flight): it is aborted at the stop, never saved, and stays
  // in the que.
  for (int i = 0; i < 200 && server.InFlight() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the server sees the client go
  }
  EXPECT_EQ(server.InFlight(), 0);
  EXPECT_EQ(Text("lblStatus"), "Idle");
  // The interrupted page counts as done although it was not saved: of the two queued URLs, one is
  // done and one is left.
  EXPECT_EQ(Text("lblDone"), "1");
  EXPECT_EQ(Text("lblLeft"), "1");
  EXPECT_EQ(Panel(0), "Database: 0");
  EXPECT_EQ(Panel(1), "Que: 1");
  EXPECT_EQ(Find<QTreeWidget>("ListView1")->topLevelItemCount(), 0);
  EXPECT_TRUE(Find<QToolButton>("cmdIndex")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>("cmdStop")->isEnabled());
  EXPECT_TRUE(Find<QToolButton>("cmdExit")->isEnabled());
  const std::string log = home.Read("error.txt");
  EXPECT_NE(log.find(root + "a-slow.htm"), std::string::npos) << log;
  // The stopped fetch is logged like a failed one, under its URL.
  EXPECT_NE(log.find("Server Error"), std::string::npos) << log;
  // A stopped session leaves the program open.
  EXPECT_FALSE(program->program.Crawl().Options().autoRun);
}

TEST_F(ProgramWindowsTest, CloseBoxDuringASessionSaysWhyAndKeepsTheWindow) {
  const std::string root = std::string("http://") + kSite + "/";
  HttpResponse slow = HttpResponse::Page(PageHtml("Slow Page", "Comes in very slowly."));
  slow.WithoutHeader("Content-Length");
  slow.body = {{"<html><head>", 0}};
  for (int i = 0; i < 50; ++i) slow.Piece(" ", 100);  // 5 s unless stopped
  server.Serve(kSite, "/a-slow.htm", slow);
  Start({root + "a-slow.htm"});
  bool closed = false;
  OnWaiting([&] {
    if (closed || Text("lblStatus").rfind("Receiving...", 0) != 0) return;
    closed = true;
    // close() opens a modal box and returns once the watcher has answered it, so the window's
    // visibility can be checked straight after. `closed` is set first, so a turn of the wait loop
    // in the meantime does not close again.
    main().close();  // the close box
    EXPECT_TRUE(main().isVisible());
    // Without this the session would run on through the rest of the slow body.
    Find<QToolButton>("cmdStop")->click();
  });
  PressIndex();
  ASSERT_TRUE(closed);
  EXPECT_EQ(boxes.texts,
            std::vector<std::string>{"A crawl is running. Press Stop and wait for it to end before "
                                     "closing Quarvel."});
  // Once the session has ended the window closes without a word.
  boxes.texts.clear();
  Close();
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ProgramWindowsTest, TheListHoldsAHundredRowsAndPropertiesShowTheSelectedPage) {
  const std::string root = std::string("http://") + kSite + "/";
  std::string links;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // Zero padding gives p000.htm to p099.htm, eight characters each, which fits the buffer with
    // its terminator.
    std::snprintf(name, sizeof name, "p%03d.htm", i);
    links += "<a href=\"" + root + name + "\">" + name + "</a> ";
    std::string page = PageHtml(std::string("Page ") + name, std::string("The text of ") + name);
    if (i == 99) {
      // Exactly 1024 bytes, so Content-Length says "1024".
      const std::string tail = "</body></html>";
      page = page.substr(0, page.size() - tail.size());
      // The closing tags are cut off, dots fill the gap and the tags go back on. Here 73 bytes of
      // page and 14 of tail leave 937 dots, which makes 1024.
      page += std::string(1024 - page.size() - tail.size(), '.') + tail;
      ASSERT_EQ(page.size(), 1024u);
    }
    server.Serve(kSite, std::string("/") + name, HttpResponse::Page(page));
  }
  // Served last but crawled first: this page holds the links to the other hundred, so the session
  // handles 101 pages.
  server.Serve(kSite, "/", HttpResponse::Page(PageHtml("The Index Page", "Pages: " + links)));

  Start({root});
  int most = 0;
  QTimer observer;
  observer.setInterval(0);
  // The list is emptied during the session, so its highest row count has to be caught while the
  // crawl runs. Afterwards a single row is left.
  QObject::connect(&observer, &QTimer::timeout,
                   [&] { most = std::max(most, main().SavedPageCount()); });
  observer.start();
  PressIndex();
  observer.stop();
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(Panel(0), "Database: 101");
  EXPECT_EQ(Text("lblDone"), "101");
  // The 101st saved page emptied the full list and is its only row.
  EXPECT_EQ(most, 100);
  auto* list = Find<QTreeWidget>("ListView1");
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), root + "p099.htm");

  PropertiesDialog* prop = program->windows.propertiesDialog;
  // The menu action works on the current row, so the row is selected before Properties, the last
  // entry of the popup menu, is triggered.
  list->setCurrentItem(list->topLevelItem(0));
  main().PopupMenu()->actions().back()->trigger();  // Properties
  quarvel::testing::ProcessEvents();
  EXPECT_TRUE(prop->isVisible());
  EXPECT_FALSE(prop->isModal());
  EXPECT_EQ(prop->Form()->lblWebSiteTitle->text().toStdString(), "Page p099.htm");
  EXPECT_EQ(prop->Form()->lblURL->text().toStdString(), root + "p099.htm");
  // No Last-Modified header was added to this page, unlike the home page in the session test.
  EXPECT_EQ(prop->Form()->lblModified->text().toStdString(), "Unknown");
  EXPECT_EQ(prop->Form()->lblFileSize->text().toStdString(), "1,024 bytes");
  // Compares the beginning only, since the filler dots follow the sentence in the page's text.
  EXPECT_EQ(prop->Form()->memDesc->toPlainText().toStdString().rfind("The text of p099.htm", 0),
            0u);
  prop->close();

  // Clear empties the list; the table keeps its pages.
  Find<QPushButton>("cmdClearLogs")->click();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(Panel(0), "Database: 101");
}

TEST_F(ProgramWindowsTest, OptionsRoundTripThroughTheSettingsFile) {
  Start();
  OptionsDialog* options = program->windows.optionsDialog;
  // The same dialog object is shown each time, so these pointers hold for the whole test and can
  // be read while it is hidden.
  auto* cut = options->findChild<QLineEdit*>("txtCut");
  auto* agent = options->findChild<QLineEdit*>("txtUserAgent");
  auto* domains = options->findChild<QListWidget*>("lstDomains");
  auto* remove = options->findChild<QPushButton*>("cmdRemDomain");
  ASSERT_TRUE(cut && agent && domains && remove);
  auto click = [options](const char* button) { options->findChild<QPushButton*>(button)->click(); };
  // Opens File > Options and runs `edit` inside the modal dialog.
  auto withOptions = [&](std::function<void()> edit) {
    bool ran = false;
    // Queued before the trigger, because the trigger blocks in the dialog's modal loop and the
    // edit has to run inside it. Each edit must end with OK or Cancel, or the trigger would not
    // return.
    QTimer::singleShot(0, options, [&] {
      ran = true;
      edit();
    });
    Find<QAction>("mnuFileOptions")->trigger();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(options->isVisible());
  };
  // A reference to the live record, so later checks see the values in force after each dialog.
  const CrawlSettings& settings = program->program.Settings();
  ASSERT_EQ(settings.TitleCutOff, 70);

  // OK writes the file, and the record follows it.
  withOptions([&] {
    EXPECT_EQ(cut->text().toStdString(), "70");
    cut->setText("55");
    agent->setText("Robot/2.0 (test)");
    click("cmdOK");
  });
  EXPECT_EQ(Ini("OUTPUT", "CUTOFF"), "55");
  EXPECT_EQ(Ini("MISC", "USERAGENT"), "Robot/2.0 (test)");
  EXPECT_EQ(settings.TitleCutOff, 55);
  EXPECT_EQ(settings.UserAgent, "Robot/2.0 (test)");

  // Cancel leaves the file and the record alone; the edits are gone.
  const std::string file = home.Read("harvik.ini");
  const int listed = domains->count();
  ASSERT_GT(listed, 0);
  withOptions([&] {
    cut->setText("12");
    // Remove acts on the current row, so a row is selected first. The removal is then undone by
    // Cancel, as the count check below shows.
    domains->setCurrentRow(0);
    remove->click();
    click("cmdCancel");
  });
  EXPECT_EQ(home.Read("harvik.ini"), file);
  EXPECT_EQ(settings.TitleCutOff, 55);
  EXPECT_EQ(cut->text().toStdString(), "55");
  EXPECT_EQ(domains->count(), listed);

  // Letters as the cut-off: the file holds them, the value in force and the
  // dialog keep the previous number.
  withOptions([&] {
    cut->setText("abc");
    click("cmdOK");
  });
  EXPECT_EQ(Ini("OUTPUT", "CUTOFF"), "abc");
  EXPECT_EQ(settings.TitleCutOff, 55);
  withOptions([&] {
    EXPECT_EQ(cut->text().toStdString(), "55");
    // Every domain extension removed: an empty list comes back as the defaults.
    while (domains->count() > 0) {
      domains->setCurrentRow(0);
      remove->click();
    }
    click("cmdOK");
  });
  // The file keeps the empty list as it was left. The four defaults show up in the record and in
  // the dialog.
  EXPECT_EQ(Ini("FOLLOWING", "EXT1"), "");
  EXPECT_EQ(settings.DomainExtensions, (std::vector<std::string>{".com", ".edu", ".net", ".org"}));
  ASSERT_EQ(domains->count(), 4);
  EXPECT_EQ(domains->item(0)->text().toStdString(), ".com");
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramWindowsTest, CheckBoxesAreStoredOnCloseAndRestoredAtTheNextStart) {
  Start();
  auto* follow = Find<QCheckBox>("chkFollow");
  auto* obey = Find<QCheckBox>("chkObey");
  auto* internal = Find<QCheckBox>("chkInternal");
  EXPECT_TRUE(follow->isChecked());
  EXPECT_TRUE(obey->isChecked());
  EXPECT_FALSE(internal->isChecked());
  follow->click();
  internal->click();
  // A click changes the record at once, while the file still has the old value. The two are
  // checked separately for that reason.
  EXPECT_EQ(program->program.Settings().FollowLinks, 0);
  EXPECT_EQ(Ini("OPTIONS", "FOLLOW"), "1");  // not before the window closes

  Find<QToolButton>("cmdExit")->click();
  EXPECT_FALSE(main().isVisible());
  EXPECT_EQ(Ini("OPTIONS", "FOLLOW"), "0");
  // The obey box was not touched, so its stored value stays 1. It is kept under the key NOINDEX.
  EXPECT_EQ(Ini("OPTIONS", "NOINDEX"), "1");
  EXPECT_EQ(Ini("OPTIONS", "INTERNAL"), "1");
  // Destroys the first set of windows, and with it the three check boxes held above. The second
  // half therefore looks them up again.
  program.reset();

  // The settings file is written once, in the fixture's constructor, so this start reads what the
  // first run stored on closing.
  Start();
  EXPECT_FALSE(Find<QCheckBox>("chkFollow")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("chkObey")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("chkInternal")->isChecked());
  EXPECT_EQ(program->program.Settings().FollowLinks, 0);
  EXPECT_EQ(program->program.Settings().InternalOnly, 1);
}

}  // namespace
}  // namespace quarvel::ui
