#pragma once

// The main window, frmHarvik: crawl controls, the saved-page list, menus and
// the status bar. It is the Qt side of the MainView port. Every command that
// calls the core goes through a MainWindowHooks entry, so the core is
// attached without touching the form; the purely window-side commands (help,
// web pages, about box, the list's popup menu, Clear) are wired here.

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/ConsolePorts.h"
#include "ports/MainView.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidgetItem;

namespace Ui {
class MainWindow;
}

namespace quarvel {
class Desktop;
}

namespace quarvel::ui {

class AboutBox;
class ElidedLabel;
class OptionsDialog;
class QtEventPump;
class PropertiesDialog;

// The operations the main window's commands reach, named by what they do.
// ProgramWindows::Wire attaches each to the program; the window only knows
// which control runs which hook.
struct MainWindowHooks {
  // The crawl: cmdIndex and cmdStop (cmdExit closes the window, see
  // closeQuery).
  std::function<void()> runSession, stop;
  // The tables, Database menu: mnuSitesAdd, mnuSitesDelete, ClearAllFiles1,
  // mnuSitesClearDatabase.
  std::function<void()> addToQue, clearQue, clearTrackTable, clearDatabase, clearResponses;
  // Database menu commands that arrive later: an item is enabled only while
  // its hook is set (Import Data / Export Data: while any of theirs is).
  // mnuSitesConvert, mnuSitesRepair; mnuImpDatabase, mnuImpQue, mnuImpTrack;
  // mnuExpQue, mnuExtSaved, mnuExpTrack; mnuSitesRefresh.
  std::function<void()> convert, repair;
  std::function<void()> importDatabase, importQue, importTrack;
  std::function<void()> exportQue, exportDatabase, exportTrack;
  // mnuExpPages, mnuExpSitemap: every saved page as CSV or JSON Lines, and
  // as a sitemap.
  std::function<void()> exportPages, exportSitemap;
  std::function<void()> refreshPages;
  // Reports menu: Detailed1, mnuRepShowErr, mnuRepClearError, mnuRepResults.
  std::function<void()> showSimpleReport, showErrorLog, clearErrorLog, showResults;
  // After the options dialog has closed, by any button: reload the settings,
  // refresh the counts, re-bind the tables, refill the dialog. File > Options
  // and Database > QueBuilder both end here.
  std::function<void()> optionsClosed;
  // The start-up sequence (once, after the window is first shown), then the
  // first activation: the unattended start, once, right after the sequence,
  // whether or not the window manager ever activates the window.
  std::function<void()> startUp, firstActivation;
  // Asked before the window closes; false keeps it open (a session running).
  std::function<bool()> closeQuery;
  // The window closes: store the main flags, disconnect the tables.
  std::function<void()> shutDown;
};

class MainWindow : public QMainWindow, public MainView {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetHooks(MainWindowHooks hooks);
  const MainWindowHooks& Hooks() const { return hooks_; }
  void SetDesktop(Desktop* desktop) { desktop_ = desktop; }
  // The pump the crawl runs the events with: paced during a session, and
  // told of every change the window shows.
  void SetPump(QtEventPump* pump) { pump_ = pump; }
  void SetWindows(AboutBox* aboutBox, OptionsDialog* options, PropertiesDialog* properties);

  // The three check boxes write ObeyNoIndex, FollowLinks and InternalOnly of
  // `settings` (1 or 0) the moment they are clicked. Pass nullptr to unbind.
  void BindSettings(CrawlSettings* settings);
  // Checks the boxes exactly when the flags are 1 (start-up).
  void ShowMainFlags(const CrawlSettings& settings);
  MainFlags Flags() const;

  // The main window's close ends the program (default on).
  void SetQuitOnClose(bool quit) { quitOnClose_ = quit; }

  // MainView.
  void SetStatusText(const std::string& text) override;
  void SetSiteText(const std::string& text) override;
  void SetLeftText(const std::string& text) override;
  std::string LeftText() const;
  void SetDoneText(const std::string& text) override;
  std::string DoneText() const;
  void SetProgress(int percent) override;
  void SetStatusPanel(int index, const std::string& text) override;
  // The requests in flight, in a status-bar panel of their own (objectName
  // statInFlight) that is shown only while the count is above 0.
  void SetInFlightCount(int count) override;
  void ShowNotice(const std::string& text) override;
  int SavedPageCount() const override;
  void ClearSavedPages() override;
  void InsertSavedPage(const SavedPageRow& row) override;
  void SetCommandEnabled(Command command, bool enabled) override;
  // The note of how the last session ended, on a line below the tabs
  // (objectName lblSession), and a desktop notice when the window is not
  // the active one.
  void ShowSessionSummary(const SessionSummary& summary) override;
  void SessionStarted() override;
  void SessionEnded() override;

  // The selected row of the saved-page list, if any.
  bool SelectedSavedPage(SavedPageRow& row) const;
  QMenu* PopupMenu() const { return popListView_; }
  QLabel* StatusPanel(int index) const;
  Ui::MainWindow* Form() const { return ui_.get(); }

 private slots:
  // The purely window-side commands.
  void ClearSavedPageList();  // cmdClearLogs
  void ShowOptions();         // mnuFileOptions
  void ShowQueBuilder();      // mnuSitesQueBuilder
  void ShowHelpContents();    // mnuHelpContents
  void ShowGettingStarted();  // mnuHelpGetting
  void OpenHomePage();        // mnuHome
  void OpenSupportPage();     // Support1
  void OpenOnlineHelp();      // OnlineHelp1
  void OpenProductUpdates();  // ProductUpdates1
  void ShowAbout();           // mnuHelpAbout
  void OpenSelectedPage();    // Open1 (popup menu of ListView1)
  void ShowPageProperties();  // mnuListProp (popup menu of ListView1)

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // During a session the window is laid out and painted at most once a
  // frame (see HoldForFrame).
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Run(const std::function<void()>& hook);
  void RunOptionsDialog();
  void OpenMakerPage(const char* path);
  void RunStartUp();
  void UpdateCommand(Command command);
  // A command's controls: a tool button, a menu item, or both.
  struct CommandControls {
    QWidget* button = nullptr;
    QAction* action = nullptr;
  };
  CommandControls Controls(Command command) const;
  bool CommandAvailable(Command command) const;

  std::unique_ptr<Ui::MainWindow> ui_;
  MainWindowHooks hooks_;
  Desktop* desktop_ = nullptr;
  AboutBox* aboutBox_ = nullptr;
  OptionsDialog* options_ = nullptr;
  PropertiesDialog* properties_ = nullptr;
  CrawlSettings* settings_ = nullptr;
  QMenu* popListView_ = nullptr;
  QAction* open1_ = nullptr;
  QAction* mnuListProp_ = nullptr;
  QLabel* panels_[3] = {nullptr, nullptr, nullptr};
  QLabel* inFlight_ = nullptr;
  QLabel* notice_ = nullptr;
  ElidedLabel* lblSession_ = nullptr;
  std::string leftText_ = "0", doneText_ = "0";
  // What the core asked for; the effective state also needs the command's
  // hook where it arrives later.
  bool requested_[kCommandCount];
  bool shown_ = false;
  bool HoldForFrame(QObject* receiver);
  void Changed();
  QtEventPump* pump_ = nullptr;
  int inFlightCount_ = 0;  // the requests in flight shown last
  SystemClock clock_;      // the frames' time
  void EndFrame();
  // The frames of a session: whether one runs, when the window was last
  // painted, the layout requests held back since, whether a paint request
  // is held, and the timer that lets them run once the frame is over.
  bool inSession_ = false;
  std::chrono::steady_clock::time_point lastPaint_{};
  std::vector<QPointer<QObject>> heldLayouts_;
  bool paintHeld_ = false;
  QTimer* frameTimer_ = nullptr;
  bool quitOnClose_ = true;
};

}  // namespace quarvel::ui
