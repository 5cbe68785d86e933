// The main window: its controls by name, the MainView port, the hooks and the
// window-side commands (help, web pages, saved-page list).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <map>
#include <stdexcept>

#include "UiTestMain.h"
#include "support/Fakes.h"
#include "ui/AboutBox.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/PropertiesDialog.h"
#include "ui_PropertiesDialog.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::FakeDesktop;

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    window.SetQuitOnClose(false);
    about = new AboutBox(&window);
    options = new OptionsDialog(&window);
    prop = new PropertiesDialog(&window);
    window.SetDesktop(&desktop);
    window.SetWindows(about, options, prop);
    SetApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
  }
  ~MainWindowTest() override { SetApplicationErrorHandler(nullptr); }

  template <typename T>
  T* Find(const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QAction* Action(const char* name) { return Find<QAction>(name); }

  FakeDesktop desktop;
  MainWindow window;
  AboutBox* about;
  OptionsDialog* options;
  PropertiesDialog* prop;
  std::vector<std::string> errors;
};

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndShortcuts) {
  struct Item {
    const char* name;
    const char* text;
    const char* shortcut;
  };
  const Item items[] = {
      {"mnuFileOptions", "&Options", "Ctrl+S"},
      {"mnuFileExit", "E&xit", "Ctrl+X"},
      {"mnuSitesAdd", "Add To Que...", "Ctrl+A"},
      {"mnuSitesQueBuilder", "QueBuilder", ""},
      {"mnuSitesDelete", "Clear Que", ""},
      {"ClearAllFiles1", "Clear Track File", ""},
      {"mnuSitesClearDatabase", "Clear Database", ""},
      {"mnuSitesConvert", "Convert Database", ""},
      {"mnuSitesRepair", "Repair Database", ""},
      {"mnuImpDatabase", "Database", ""},
      {"mnuImpQue", "Que", ""},
      {"mnuImpTrack", "Track", ""},
      {"mnuExpQue", "Que", ""},
      {"mnuExtSaved", "Saved", ""},
      {"mnuExpTrack", "Track", ""},
      {"Detailed1", "Show Simple Report", "F2"},
      {"mnuRepShowErr", "Show Error Log", "F3"},
      {"mnuRepClearError", "Clear Error Log", ""},
      {"mnuHelpContents", "Contents", "F1"},
      {"mnuHelpGetting", "Getting Started", ""},
      {"mnuHome", "Zanterra Web Site", ""},
      {"Support1", "Support", ""},
      {"OnlineHelp1", "Online Help", ""},
      {"ProductUpdates1", "Product Updates", ""},
      {"mnuHelpAbout", "About", ""},
  };
  for (const Item& item : items) {
    QAction* a = Action(item.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text().toStdString(), item.text) << item.name;
    EXPECT_EQ(a->shortcut().toString().toStdString(), item.shortcut) << item.name;
  }
  const std::pair<const char*, const char*> menus[] = {
      {"mnuFile", "&File"},
      {"mnuSites", "&Database"},
      {"mnuReports", "&Reports"},
      {"mnuHelp", "&Help"},
      {"mnuSitesImport", "Import Data"},
      {"mnuSitesExport", "Export Data"},
      {"mnuHelpWeb", "On The Web"},
  };
  for (const auto& [name, title] : menus) {
    QMenu* m = Find<QMenu>(name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->title().toStdString(), title);
  }
  // Menu order of the Database menu, separators included.
  QStringList order;
  for (QAction* a : Find<QMenu>("mnuSites")->actions()) {
    order << (a->isSeparator() ? QStringLiteral("-") : a->text());
  }
  EXPECT_EQ(order.join(QLatin1Char('|')).toStdString(),
            "Add To Que...|QueBuilder|-|Clear Que|Clear Track File|Clear Database|"
            "Clear Responses|-|Convert Database|Repair Database|Refresh Saved Pages|-|Import "
            "Data|Export Data");
}

TEST_F(MainWindowTest, StartsWithTheInitialTextsAndStates) {
  EXPECT_EQ(window.windowTitle().toStdString(), "Quarvel v1.8b");
  auto* tabs = Find<QTabWidget>("PageControl1");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0).toStdString(), "Index");
  EXPECT_EQ(tabs->tabText(1).toStdString(), "Logs");
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(Find<QToolButton>("cmdIndex")->text().toStdString(), "Da&ziv-Iv!");
  EXPECT_EQ(Find<QToolButton>("cmdStop")->text().toStdString(), "&Stop");
  EXPECT_EQ(Find<QToolButton>("cmdExit")->text().toStdString(), "E&xit");
  EXPECT_EQ(Find<QToolButton>("cmdExit")->shortcut(), QKeySequence(QStringLiteral("Alt+X")));
  EXPECT_FALSE(Find<QToolButton>("cmdStop")->isEnabled());
  EXPECT_TRUE(Find<QToolButton>("cmdIndex")->isEnabled());
  EXPECT_EQ(Find<QLabel>("lblStatus")->text().toStdString(), "Idle");
  EXPECT_EQ(Find<QLabel>("lblSite")->text().toStdString(), "None");
  EXPECT_EQ(Find<QLabel>("lblLeft")->text().toStdString(), "0");
  EXPECT_EQ(Find<QLabel>("lblDone")->text().toStdString(), "0");
  auto* gauge = Find<QProgressBar>("progbar");
  EXPECT_EQ(gauge->minimum(), 0);
  EXPECT_EQ(gauge->maximum(), 100);
  EXPECT_EQ(gauge->value(), 0);
  EXPECT_EQ(Find<QCheckBox>("chkObey")->text().toStdString(), "Obey NOINDEX");
  EXPECT_EQ(Find<QCheckBox>("chkFollow")->text().toStdString(), "Follow Links");
  EXPECT_EQ(Find<QCheckBox>("chkInternal")->text().toStdString(), "Internal Only");
  EXPECT_EQ(Find<QPushButton>("cmdClearLogs")->text().toStdString(), "Clear");
  EXPECT_EQ(Find<QLabel>("lblSaved")->text().toStdString(), "Saved Web Sites:");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(window.StatusPanel(i)->width(), 150);
  EXPECT_EQ(window.StatusPanel(0)->text().toStdString(), "Database:");
  EXPECT_EQ(window.StatusPanel(1)->text().toStdString(), "Que:");
  EXPECT_EQ(window.StatusPanel(2)->text().toStdString(), "Track:");

  auto* list = Find<QTreeWidget>("ListView1");
  ASSERT_EQ(list->columnCount(), 6);
  const char* const captions[] = {"Web Site Name", "Description",  "URL",
                                  "Email",         "LastModified", "FileSize"};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(list->headerItem()->text(c).toStdString(), captions[c]);
    EXPECT_EQ(list->isColumnHidden(c), c >= 4) << c;
  }
  EXPECT_EQ(list->columnWidth(0), 225);
  EXPECT_EQ(list->columnWidth(1), 300);
  EXPECT_FALSE(list->isSortingEnabled());

  // The commands that arrive later are there and greyed.
  for (const char* name : {"mnuSitesConvert", "mnuSitesRepair"}) {
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(Find<QMenu>("mnuSitesImport")->menuAction()->isEnabled());
  EXPECT_FALSE(Find<QMenu>("mnuSitesExport")->menuAction()->isEnabled());
}

// A notice (a settings file without settings) stays in the status bar
// beside the table counts.
TEST_F(MainWindowTest, ANoticeStaysInTheStatusBar) {
  window.show();
  auto* notice = Find<QLabel>("statNotice");
  EXPECT_FALSE(notice->isVisible());
  window.SetStatusPanel(1, "Que: 3");
  window.ShowNotice("The settings file /f/harvik.ini holds no settings");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text().toStdString(), "The settings file /f/harvik.ini holds no settings");
  EXPECT_TRUE(Find<QLabel>("statPanel1")->isVisible());
  EXPECT_EQ(Find<QLabel>("statPanel1")->text().toStdString(), "Que: 3");
}

TEST_F(MainWindowTest, MainWindowAndOptionsOpenAtTheirSizeAndCanBeResized) {
  const int menuHeight = window.menuBar()->sizeHint().height();
  // The designed sizes (the options dialog as wide as its tabs), grown by a
  // few pixels where the controls need them.
  options->show();
  const int tabsWidth = options->width();
  options->hide();
  const std::pair<QWidget*, QSize> windows[] = {
      {&window, QSize(471, 339 + menuHeight)},
      {options, QSize(std::max(600, tabsWidth), 380)},
  };
  for (const auto& [w, designed] : windows) {
    const std::string name = w->objectName().toStdString();
    w->show();
    quarvel::testing::ProcessEvents();
    const QSize opening = w->size();
    EXPECT_EQ(opening.height(), designed.height()) << name;
    EXPECT_GE(opening.width(), designed.width()) << name;
    EXPECT_LE(opening.width(), designed.width() + 8) << name;
    EXPECT_LT(w->minimumWidth(), w->maximumWidth()) << name;
    EXPECT_LT(w->minimumHeight(), w->maximumHeight()) << name;
    w->resize(opening + QSize(300, 200));
    quarvel::testing::ProcessEvents();
    EXPECT_EQ(w->size(), opening + QSize(300, 200)) << name;
    w->hide();
  }
  // The saved-page list grew with the main window.
  window.show();
  Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  quarvel::testing::ProcessEvents();
  EXPECT_GT(Find<QTreeWidget>("ListView1")->width(), 471 + 200);
}

TEST_F(MainWindowTest, ListKeepsNewRowsOnTopUntilAHeaderClickSortsIt) {
  window.show();
  Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  quarvel::testing::ProcessEvents();
  auto* list = Find<QTreeWidget>("ListView1");
  EXPECT_EQ(list->header()->sectionResizeMode(0), QHeaderView::Interactive);
  auto titles = [list] {
    std::string out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      out += list->topLevelItem(i)->text(0).toStdString() + "|";
    }
    return out;
  };
  auto row = [](const char* title, const char* url) {
    return SavedPageRow{title, "", url, "", "Unknown", "10"};
  };
  window.InsertSavedPage(row("Bravo", "http://c.example/"));
  window.InsertSavedPage(row("Alpha", "http://b.example/"));
  window.InsertSavedPage(row("Delta", "http://a.example/"));
  EXPECT_EQ(titles(), "Delta|Alpha|Bravo|");  // newest first

  QHeaderView* header = list->header();
  auto clickHeader = [header](int column) {
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, header->height() / 2));
  };
  struct Step {
    int column;  // the header clicked
    const char* newTitle;
    const char* newUrl;
    const char* titles;  // after the click, then after the new row
  } const steps[] = {
      {0, "Charlie", "http://d.example/", "Alpha|Bravo|Delta|"},
      {0, "Echo", "http://e.example/", "Delta|Charlie|Bravo|Alpha|"},  // reversed
      {2, "Foxtrot", "http://0.example/", "Delta|Alpha|Bravo|Charlie|Echo|"},
  };
  int rows = 3;
  for (const Step& step : steps) {
    clickHeader(step.column);
    quarvel::testing::ProcessEvents();
    EXPECT_EQ(titles().substr(0, std::string(step.titles).size()), step.titles) << step.newTitle;
    window.InsertSavedPage(row(step.newTitle, step.newUrl));
    ++rows;
    ASSERT_EQ(list->topLevelItemCount(), rows);
  }
  // Sorted by URL: the last row took its place at the top.
  EXPECT_EQ(titles(), "Foxtrot|Delta|Alpha|Bravo|Charlie|Echo|");
}

// Alt+letter reaches one control only: the menu bar's titles and the
// speed buttons have distinct access keys; Ctrl+Q quits like File > Exit.
TEST_F(MainWindowTest, AccessKeysDifferAndCtrlQClosesLikeExit) {
  QStringList owners;
  std::map<int, QString> keys;
  auto add = [&](const QString& text, const QString& owner) {
    const QKeySequence key = QKeySequence::mnemonic(text);
    ASSERT_FALSE(key.isEmpty()) << owner.toStdString();
    const auto [at, fresh] = keys.emplace(key[0].toCombined(), owner);
    EXPECT_TRUE(fresh) << owner.toStdString() << " and " << at->second.toStdString();
  };
  for (QAction* title : window.menuBar()->actions()) add(title->text(), title->text());
  for (const char* name : {"cmdIndex", "cmdStop", "cmdExit"}) {
    auto* button = Find<QToolButton>(name);
    add(button->text(), button->objectName());
    EXPECT_EQ(button->shortcut(), QKeySequence::mnemonic(button->text())) << name;
  }
  EXPECT_EQ(keys.size(), 7u);

  int asked = 0;
  MainWindowHooks hooks;
  hooks.closeQuery = [&] {
    ++asked;
    return false;  // kept open, as during a session
  };
  window.SetHooks(hooks);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 2000));
  QTest::keyClick(window.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(asked, 1);
  Action("mnuFileExit")->trigger();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, ViewPortShowsWhatTheCoreSets) {
  window.SetStatusText("Receiving...2048 bytes");
  window.SetSiteText("Caf\xc3\xa9 \xe9t\xe9");  // UTF-8 and Latin-1 mixed: shown as Latin-1
  window.SetLeftText("1,234,567");
  window.SetDoneText("12");
  window.SetProgress(42);
  window.SetStatusPanel(1, "Que: 1,234,567");
  EXPECT_EQ(Find<QLabel>("lblStatus")->text().toStdString(), "Receiving...2048 bytes");
  EXPECT_EQ(Find<QLabel>("lblSite")->text(), QString::fromLatin1("Caf\xc3\xa9 \xe9t\xe9"));
  window.SetSiteText("Caf\xc3\xa9");
  EXPECT_EQ(Find<QLabel>("lblSite")->text(), QString::fromUtf8("Caf\xc3\xa9"));
  EXPECT_EQ(window.LeftText(), "1,234,567");
  EXPECT_EQ(Find<QLabel>("lblLeft")->text().toStdString(), "1,234,567");
  EXPECT_EQ(window.DoneText(), "12");
  EXPECT_EQ(Find<QProgressBar>("progbar")->value(), 42);
  EXPECT_EQ(window.StatusPanel(1)->text().toStdString(), "Que: 1,234,567");

  // Newest first; the view keeps the bytes for the properties window.
  window.InsertSavedPage({"First", "d1", "http://one.example/", "a@one.example", "Unknown", "5"});
  window.InsertSavedPage({"Second", "d2", "http://two.example/", "", "Mon", "1024"});
  ASSERT_EQ(window.SavedPageCount(), 2);
  auto* list = Find<QTreeWidget>("ListView1");
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Second");
  EXPECT_EQ(list->topLevelItem(1)->text(2).toStdString(), "http://one.example/");
  window.ClearSavedPages();
  EXPECT_EQ(window.SavedPageCount(), 0);
}

TEST_F(MainWindowTest, CommandsAreEnabledByTheCommandEnum) {
  const std::pair<Command, QObject*> map[] = {
      {Command::StartSession, Find<QToolButton>("cmdIndex")},
      {Command::StopSession, Find<QToolButton>("cmdStop")},
      {Command::Exit, Find<QToolButton>("cmdExit")},
      {Command::Exit, Action("mnuFileExit")},
      {Command::ShowOptions, Action("mnuFileOptions")},
      {Command::AddToQue, Action("mnuSitesAdd")},
      {Command::ClearQue, Action("mnuSitesDelete")},
      {Command::ClearTrackTable, Action("ClearAllFiles1")},
      {Command::ClearDatabase, Action("mnuSitesClearDatabase")},
      {Command::ShowQueBuilder, Action("mnuSitesQueBuilder")},
  };
  auto enabled = [](QObject* o) {
    if (auto* a = qobject_cast<QAction*>(o)) return a->isEnabled();
    return static_cast<QWidget*>(o)->isEnabled();
  };
  for (const auto& [command, object] : map) {
    window.SetCommandEnabled(command, false);
    EXPECT_FALSE(enabled(object)) << object->objectName().toStdString();
    window.SetCommandEnabled(command, true);
    EXPECT_TRUE(enabled(object)) << object->objectName().toStdString();
  }
  // Reports and Help stay usable whatever the core disables.
  EXPECT_TRUE(Action("Detailed1")->isEnabled());
  EXPECT_TRUE(Action("mnuHelpContents")->isEnabled());

  // A later command lights up only once its hook is attached, and then
  // follows the enabling of the crawl.
  window.SetCommandEnabled(Command::ConvertDatabase, true);
  EXPECT_FALSE(Action("mnuSitesConvert")->isEnabled());
  MainWindowHooks hooks;
  hooks.convert = [] {};
  hooks.importQue = [] {};
  window.SetHooks(hooks);
  EXPECT_TRUE(Action("mnuSitesConvert")->isEnabled());
  EXPECT_TRUE(Find<QMenu>("mnuSitesImport")->menuAction()->isEnabled());
  EXPECT_TRUE(Action("mnuImpQue")->isEnabled());
  EXPECT_FALSE(Action("mnuImpDatabase")->isEnabled());
  window.SetCommandEnabled(Command::ConvertDatabase, false);
  window.SetCommandEnabled(Command::ImportTables, false);
  EXPECT_FALSE(Action("mnuSitesConvert")->isEnabled());
  EXPECT_FALSE(Find<QMenu>("mnuSitesImport")->menuAction()->isEnabled());
}

TEST_F(MainWindowTest, HooksReceiveTheCommandsAndAThrowIsShownNotFatal) {
  std::vector<std::string> calls;
  MainWindowHooks hooks;
  auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
  hooks.runSession = [&calls] {
    calls.push_back("runSession");
    throw std::runtime_error("Table is busy");
  };
  hooks.stop = record("stop");
  hooks.addToQue = record("addToQue");
  hooks.clearQue = record("clearQue");
  hooks.clearTrackTable = record("clearTrackTable");
  hooks.clearDatabase = record("clearDatabase");
  hooks.showSimpleReport = record("showSimpleReport");
  hooks.showErrorLog = record("showErrorLog");
  hooks.clearErrorLog = record("clearErrorLog");
  window.SetHooks(hooks);

  Find<QToolButton>("cmdIndex")->click();
  EXPECT_EQ(errors, std::vector<std::string>{"Table is busy"});
  window.SetCommandEnabled(Command::StopSession, true);
  Find<QToolButton>("cmdStop")->click();
  for (const char* name :
       {"mnuSitesAdd", "mnuSitesDelete", "ClearAllFiles1", "mnuSitesClearDatabase", "Detailed1",
        "mnuRepShowErr", "mnuRepClearError"}) {
    Action(name)->trigger();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"runSession", "stop", "addToQue", "clearQue",
                                             "clearTrackTable", "clearDatabase", "showSimpleReport",
                                             "showErrorLog", "clearErrorLog"}));
}

TEST_F(MainWindowTest, CheckBoxesWriteTheSettingsLive) {
  CrawlSettings settings;
  settings.FollowLinks = 1;
  settings.ObeyNoIndex = 0;
  settings.InternalOnly = 2;  // not 1: shown unchecked
  window.ShowMainFlags(settings);
  window.BindSettings(&settings);
  EXPECT_TRUE(Find<QCheckBox>("chkFollow")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("chkObey")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("chkInternal")->isChecked());
  Find<QCheckBox>("chkObey")->click();
  Find<QCheckBox>("chkFollow")->click();
  EXPECT_EQ(settings.ObeyNoIndex, 1);
  EXPECT_EQ(settings.FollowLinks, 0);
  const MainFlags flags = window.Flags();
  EXPECT_TRUE(flags.ObeyNoIndex);
  EXPECT_FALSE(flags.FollowLinks);
  EXPECT_FALSE(flags.InternalOnly);
}

TEST_F(MainWindowTest, OptionsRunModallyThenTheCoreReloadsAndThePathsTabReturns) {
  std::vector<int> tabsSeen;
  int closed = 0;
  MainWindowHooks hooks;
  hooks.optionsClosed = [&] { ++closed; };
  window.SetHooks(hooks);
  auto closeSoon = [&] {
    QTimer::singleShot(0, options, [&] {
      tabsSeen.push_back(options->CurrentTab());
      options->reject();
    });
  };
  options->SelectTab(3);
  closeSoon();
  Action("mnuSitesQueBuilder")->trigger();
  closeSoon();
  Action("mnuFileOptions")->trigger();
  EXPECT_EQ(tabsSeen, (std::vector<int>{OptionsDialog::kQueBuilderTab, OptionsDialog::kPathsTab}));
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(options->CurrentTab(), OptionsDialog::kPathsTab);
}

TEST_F(MainWindowTest, HelpAndWebCommandsGoToTheDesktop) {
  Action("mnuHelpContents")->trigger();
  Action("mnuHelpGetting")->trigger();
  EXPECT_EQ(desktop.help, (std::vector<int>{0, 101}));
  for (const char* name : {"mnuHome", "Support1", "OnlineHelp1", "ProductUpdates1"}) {
    Action(name)->trigger();
  }
  EXPECT_EQ(desktop.urls, (std::vector<std::string>{"http://www.quarvel.example/",
                                                    "http://www.quarvel.example/support.htm",
                                                    "http://www.quarvel.example/manual/index.htm",
                                                    "http://www.quarvel.example/accounts.htm"}));
}

// Ctrl+PgDn and Ctrl+PgUp turn the tabs both ways, round the ends, wherever
// the focus is.
TEST_F(MainWindowTest, CtrlPageKeysTurnTheTabs) {
  window.show();
  QApplication::setActiveWindow(&window);
  quarvel::testing::ProcessEvents();
  auto* tabs = Find<QTabWidget>("PageControl1");
  Find<QCheckBox>("chkObey")->setFocus();
  const std::pair<Qt::Key, int> steps[] = {
      {Qt::Key_PageDown, 1}, {Qt::Key_PageDown, 0}, {Qt::Key_PageUp, 1}, {Qt::Key_PageUp, 0}};
  for (const auto& [key, index] : steps) {
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window,
                    key, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), index) << key;
  }
  window.hide();
}

TEST_F(MainWindowTest, SavedPageListOpensAndShowsProperties) {
  QMenu* popup = window.PopupMenu();
  ASSERT_EQ(popup->actions().size(), 3);
  EXPECT_EQ(popup->actions()[0]->text().toStdString(), "&Open");
  EXPECT_EQ(popup->defaultAction(), popup->actions()[0]);
  EXPECT_TRUE(popup->actions()[1]->isSeparator());
  EXPECT_EQ(popup->actions()[2]->text().toStdString(), "&Properties");

  // Empty list: Open does nothing, Properties shows the design texts.
  Action("Open1")->trigger();
  Action("mnuListProp")->trigger();
  EXPECT_TRUE(desktop.urls.empty());
  EXPECT_TRUE(prop->isVisible());
  EXPECT_FALSE(prop->isModal());
  EXPECT_EQ(prop->Form()->lblWebSiteTitle->text().toStdString(), "Web Site Title");
  prop->hide();

  window.InsertSavedPage({"Old", "x", "http://old.example/", "", "Unknown", "Unknown"});
  window.InsertSavedPage({"Title", "A description", "http://new.example/p\xe9.htm",
                          "me@new.example", "Tue, 01 Jan 2030", "123456"});
  // Rows but none selected: nothing opens, the window keeps its texts.
  Action("Open1")->trigger();
  Action("mnuListProp")->trigger();
  EXPECT_TRUE(desktop.urls.empty());
  EXPECT_EQ(prop->Form()->lblWebSiteTitle->text().toStdString(), "Web Site Title");

  auto* list = Find<QTreeWidget>("ListView1");
  list->setCurrentItem(list->topLevelItem(0));
  Action("Open1")->trigger();
  EXPECT_EQ(desktop.urls, std::vector<std::string>{"http://new.example/p\xe9.htm"});
  Action("mnuListProp")->trigger();
  EXPECT_EQ(prop->Form()->lblWebSiteTitle->text().toStdString(), "Title");
  EXPECT_EQ(prop->Form()->memDesc->toPlainText().toStdString(), "A description");
  EXPECT_EQ(prop->Form()->lblEmail->text().toStdString(), "me@new.example");
  EXPECT_EQ(prop->Form()->lblModified->text().toStdString(), "Tue, 01 Jan 2030");
  EXPECT_EQ(prop->Form()->lblFileSize->text().toStdString(), "123,456 bytes");

  // Clear empties the list only.
  Find<QPushButton>("cmdClearLogs")->click();
  EXPECT_EQ(window.SavedPageCount(), 0);
}

TEST_F(MainWindowTest, StartUpAndActivationRunOnceEachInOrder) {
  std::vector<std::string> calls;
  bool allowClose = false;
  MainWindowHooks hooks;
  hooks.startUp = [&] { calls.push_back("show"); };
  hooks.firstActivation = [&] { calls.push_back("activate"); };
  hooks.closeQuery = [&] { return allowClose; };
  hooks.shutDown = [&] { calls.push_back("close"); };
  window.SetHooks(hooks);
  window.show();
  EXPECT_TRUE(calls.empty());  // both come from the event loop
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "activate"}));
  EXPECT_TRUE(window.isVisible());

  EXPECT_FALSE(window.close());  // refused while, say, a session runs
  allowClose = true;
  EXPECT_TRUE(window.close());
  EXPECT_EQ(calls.back(), "close");
}

// Without a window manager the window may never become active: the first
// activation (the unattended start of "/start") follows the start-up
// sequence all the same. Here every activation event is swallowed.
TEST_F(MainWindowTest, FirstActivationRunsWithoutAnActivationEvent) {
  class SwallowActivation : public QObject {
   public:
    bool eventFilter(QObject*, QEvent* event) override {
      return event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowActivate;
    }
  } swallow;
  window.installEventFilter(&swallow);
  std::vector<std::string> calls;
  MainWindowHooks hooks;
  hooks.startUp = [&] { calls.push_back("show"); };
  hooks.firstActivation = [&] { calls.push_back("activate"); };
  window.SetHooks(hooks);
  window.show();
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "activate"}));
  // Later activations start nothing more.
  window.activateWindow();
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(calls.size(), 2u);
  window.removeEventFilter(&swallow);
}

// During a session the labels change many times a frame and the events run
// after each change; the window is painted at the screen's pace, not once a
// change, and the session's last state is painted when it ends. The texts
// themselves change at once.
TEST_F(MainWindowTest, ASessionIsPaintedOnceAFrameAndItsEndAtOnce) {
  class PaintsOf : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted.push_back(static_cast<QLabel*>(watched)->text());
      return false;
    }
    std::vector<QString> painted;
  } paints;
  window.show();
  quarvel::testing::ProcessEvents();
  auto* done = Find<QLabel>("lblDone");
  done->installEventFilter(&paints);
  window.SessionStarted();
  constexpr int kPages = 300;
  for (int page = 1; page <= kPages; ++page) {
    window.SetDoneText(std::to_string(page));
    window.SetStatusText(page % 2 == 0 ? "Receiving...2048 bytes" : "Connecting...");
    EXPECT_EQ(done->text(), QString::number(page));
    QCoreApplication::processEvents();
  }
  // A frame is a thirtieth of a second; the loop above takes far less per
  // page than that even on a slow machine, so most changes share a frame.
  EXPECT_LT(paints.painted.size(), static_cast<size_t>(kPages / 3));
  window.SessionEnded();
  quarvel::testing::ProcessEvents();
  ASSERT_FALSE(paints.painted.empty());
  EXPECT_EQ(paints.painted.back(), QString::number(kPages));
  // Outside a session every change is painted when the events run.
  const size_t before = paints.painted.size();
  for (int page = 1; page <= 3; ++page) {
    window.SetDoneText("x" + std::to_string(page));
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(paints.painted.size(), before + 3);
  done->removeEventFilter(&paints);
}

// The requests in flight fall to 0 and rise again many times a frame during
// a session: the panel stays until a paint finds the count still 0, so the
// status bar is not laid out again each time; it goes at the session's end,
// and outside a session at once.
TEST_F(MainWindowTest, TheInFlightPanelGoesOnlyWhenTheCountStaysAtZero) {
  class Hides : public QObject {
   public:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Hide) ++count;
      return false;
    }
    int count = 0;
  } hides;
  window.show();
  quarvel::testing::ProcessEvents();
  QLabel* panel = Find<QLabel>("statInFlight");
  panel->installEventFilter(&hides);
  window.SessionStarted();
  for (int i = 0; i < 100; ++i) {
    window.SetInFlightCount(3);
    EXPECT_TRUE(panel->isVisible());
    window.SetInFlightCount(0);
    QCoreApplication::processEvents();
  }
  EXPECT_LT(hides.count, 30);
  EXPECT_EQ(panel->text().toStdString(), "In flight: 3");
  window.SessionEnded();
  EXPECT_FALSE(panel->isVisible());
  window.SetInFlightCount(2);
  EXPECT_TRUE(panel->isVisible());
  window.SetInFlightCount(0);
  EXPECT_FALSE(panel->isVisible());
  panel->removeEventFilter(&hides);
}

}  // namespace
}  // namespace quarvel::ui
