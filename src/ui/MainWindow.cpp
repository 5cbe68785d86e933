#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "ports/Desktop.h"
#include "ui/AboutBox.h"
#include "ui/AppErrors.h"
#include "ui/DesktopNotice.h"
#include "ui/DisplayText.h"
#include "ui/ElidedLabel.h"
#include "ui/HelpWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/PropertiesDialog.h"
#include "ui/QtPorts.h"
#include "ui/TwoToneMeter.h"
#include "ui_MainWindow.h"

namespace quarvel::ui {

namespace {

// The window is painted at most once in this time: 30 frames a second.
constexpr std::chrono::milliseconds kFrameInterval{33};

constexpr int kClientWidth = 471;
constexpr int kClientHeight = 339;

// Column order of the saved-page list.
enum Column { kTitle, kDescription, kUrl, kEmail, kLastModified, kFileSize };

// The colour of the gauge, also used by the display labels on black.
const char* const kDisplayStyle =
    "QLabel { background-color: black; color: rgb(124, 210, 252); padding: 1px 4px; }";

// Stores the raw bytes beside the shown text, because ToDisplay may fall back to Latin-1 and the
// text alone would not give the bytes back. Cell reads this copy.
void SetCell(QTreeWidgetItem* item, int column, const std::string& bytes) {
  item->setText(column, ToDisplay(bytes));
  item->setData(column, Qt::UserRole,
                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// A cell that was never filled gives an empty string.
std::string Cell(const QTreeWidgetItem* item, int column) {
  const QByteArray raw = item->data(column, Qt::UserRole).toByteArray();
  return std::string(raw.constData(), static_cast<size_t>(raw.size()));
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()) {
  ui_->setupUi(this);
  for (bool& r : requested_) r = true;

  // A sizeable window: the saved-page list grows with it.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  SetPixelFont(this, QStringLiteral("MS Sans Serif"), 11);
  SetPixelFont(ui_->PageControl1, QStringLiteral("Verdana"), 13);
  ui_->PageControl1->tabBar()->setAttribute(Qt::WA_Hover, true);  // hot-tracking tabs
  ui_->PageControl1->setCurrentIndex(0);

  // The speed buttons.
  ui_->cmdIndex->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  ui_->cmdStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  ui_->cmdExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  // Display labels: bold 13-pixel system font in the gauge's colour on black.
  for (QLabel* label :
       std::initializer_list<QLabel*>{ui_->lblStatus, ui_->lblSite, ui_->lblLeft, ui_->lblDone}) {
    SetPixelFont(label, QFont().family(), 13, true);
    label->setStyleSheet(QString::fromLatin1(kDisplayStyle));
  }
  // Light blue on black; its percentage dark over the fill, white beside it.
  MakeTwoToneMeter(ui_->progbar);
  ui_->progbar->setRange(0, 100);
  ui_->progbar->setValue(0);

  // The saved-page list.
  QTreeWidget* list = ui_->ListView1;
  SetPixelFont(list, QStringLiteral("Verdana"), 12);
  // The columns are resized by dragging their borders. New rows go in at the
  // top until a header is clicked; from then on the list is sorted by that
  // column (a second click reverses the order) and new rows take their
  // sorted place.
  list->header()->setSectionsMovable(false);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(QHeaderView::Interactive);
  list->header()->setSectionsClickable(true);
  connect(list->header(), &QHeaderView::sectionClicked, this, [list](int column) {
    if (list->isSortingEnabled()) return;  // the view flips the order itself
    list->header()->setSortIndicator(column, Qt::AscendingOrder);
    list->setSortingEnabled(true);
  });
  const int widths[] = {225, 300, 225, 250, 0, 0};
  for (int c = 0; c < 6; ++c) list->setColumnWidth(c, widths[c]);
  // The last two columns carry data for the properties window only.
  list->setColumnHidden(kLastModified, true);
  list->setColumnHidden(kFileSize, true);

  popListView_ = new QMenu(this);
  popListView_->setObjectName(QStringLiteral("popListView"));
  open1_ = popListView_->addAction(QStringLiteral("&Open"));
  open1_->setObjectName(QStringLiteral("Open1"));
  QFont bold = open1_->font();
  bold.setBold(true);
  open1_->setFont(bold);
  popListView_->setDefaultAction(open1_);
  popListView_->addSeparator();
  mnuListProp_ = popListView_->addAction(QStringLiteral("&Properties"));
  mnuListProp_->setObjectName(QStringLiteral("mnuListProp"));
  connect(open1_, &QAction::triggered, this, &MainWindow::OpenSelectedPage);
  connect(mnuListProp_, &QAction::triggered, this, &MainWindow::ShowPageProperties);
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    popListView_->popup(list->viewport()->mapToGlobal(at));
  });

  // The status bar: three panels of 150 pixels.
  const char* const panelTexts[] = {"Database:", "Que:", "Track:"};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(QString::fromLatin1(panelTexts[i]), this);
    panels_[i]->setObjectName(QStringLiteral("statPanel%1").arg(i));
    panels_[i]->setFixedWidth(150);
    panels_[i]->setFrameShape(QFrame::Panel);
    panels_[i]->setFrameShadow(QFrame::Sunken);
    ui_->statBar->addWidget(panels_[i]);
  }
  inFlight_ = new QLabel(this);
  inFlight_->setObjectName(QStringLiteral("statInFlight"));
  inFlight_->setFrameShape(QFrame::Panel);
  inFlight_->setFrameShadow(QFrame::Sunken);
  // It takes the room beside the three panels and never widens the window.
  inFlight_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ui_->statBar->addWidget(inFlight_, 1);
  inFlight_->hide();
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("statNotice"));
  ui_->statBar->addWidget(notice_, 1);
  notice_->hide();

  // The line of the session's end, below the tabs; shown from the end of the
  // first session on.
  lblSession_ = new ElidedLabel(ui_->centralwidget);
  lblSession_->setObjectName(QStringLiteral("lblSession"));
  ui_->layCentral->addWidget(lblSession_);
  lblSession_->hide();

  // Exit closes the window (closeEvent asks closeQuery); Clear and the menus
  // that stay inside the windows go to the window's own slots.
  connect(ui_->cmdExit, &QToolButton::clicked, this, &QWidget::close);
  connect(ui_->mnuFileExit, &QAction::triggered, this, &QWidget::close);
  // Ctrl+Q quits as on every desktop, beside the form's own Ctrl+X.
  ui_->mnuFileExit->setShortcuts(
      {ui_->mnuFileExit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q)});
  connect(ui_->cmdClearLogs, &QPushButton::clicked, this, &MainWindow::ClearSavedPageList);
  const std::pair<QAction*, void (MainWindow::*)()> own[] = {
      {ui_->mnuFileOptions, &MainWindow::ShowOptions},
      {ui_->mnuSitesQueBuilder, &MainWindow::ShowQueBuilder},
      {ui_->mnuHelpContents, &MainWindow::ShowHelpContents},
      {ui_->mnuHelpGetting, &MainWindow::ShowGettingStarted},
      {ui_->mnuHome, &MainWindow::OpenHomePage},
      {ui_->Support1, &MainWindow::OpenSupportPage},
      {ui_->OnlineHelp1, &MainWindow::OpenOnlineHelp},
      {ui_->ProductUpdates1, &MainWindow::OpenProductUpdates},
      {ui_->mnuHelpAbout, &MainWindow::ShowAbout},
  };
  for (const auto& [action, slot] : own) connect(action, &QAction::triggered, this, slot);

  // The commands that reach the program run their hooks (see
  // MainWindowHooks; ProgramWindows::Wire attaches the operations).
  connect(ui_->cmdIndex, &QToolButton::clicked, this, [this] { Run(hooks_.runSession); });
  connect(ui_->cmdStop, &QToolButton::clicked, this, [this] { Run(hooks_.stop); });
  const std::pair<QAction*, std::function<void()> MainWindowHooks::*> routed[] = {
      {ui_->mnuSitesAdd, &MainWindowHooks::addToQue},
      {ui_->mnuSitesDelete, &MainWindowHooks::clearQue},
      {ui_->ClearAllFiles1, &MainWindowHooks::clearTrackTable},
      {ui_->mnuSitesClearDatabase, &MainWindowHooks::clearDatabase},
      {ui_->mnuSitesClearResponses, &MainWindowHooks::clearResponses},
      {ui_->mnuSitesConvert, &MainWindowHooks::convert},
      {ui_->mnuSitesRepair, &MainWindowHooks::repair},
      {ui_->mnuSitesRefresh, &MainWindowHooks::refreshPages},
      {ui_->mnuImpDatabase, &MainWindowHooks::importDatabase},
      {ui_->mnuImpQue, &MainWindowHooks::importQue},
      {ui_->mnuImpTrack, &MainWindowHooks::importTrack},
      {ui_->mnuExpQue, &MainWindowHooks::exportQue},
      {ui_->mnuExtSaved, &MainWindowHooks::exportDatabase},
      {ui_->mnuExpTrack, &MainWindowHooks::exportTrack},
      {ui_->mnuExpPages, &MainWindowHooks::exportPages},
      {ui_->mnuExpSitemap, &MainWindowHooks::exportSitemap},
      {ui_->Detailed1, &MainWindowHooks::showSimpleReport},
      {ui_->mnuRepShowErr, &MainWindowHooks::showErrorLog},
      {ui_->mnuRepClearError, &MainWindowHooks::clearErrorLog},
      {ui_->mnuRepResults, &MainWindowHooks::showResults},
  };
  for (const auto& route : routed) {
    const auto member = route.second;
    connect(route.first, &QAction::triggered, this, [this, member] { Run(hooks_.*member); });
  }

  // The three flags write the bound settings at once, also during a session.
  const std::pair<QCheckBox*, std::int32_t CrawlSettings::*> flags[] = {
      {ui_->chkObey, &CrawlSettings::ObeyNoIndex},
      {ui_->chkFollow, &CrawlSettings::FollowLinks},
      {ui_->chkInternal, &CrawlSettings::InternalOnly},
  };
  for (const auto& flag : flags) {
    const auto field = flag.second;
    connect(flag.first, &QCheckBox::toggled, this, [this, field](bool on) {
      if (settings_ != nullptr) settings_->*field = on ? 1 : 0;
    });
  }

  // Ctrl+PgDn and Ctrl+PgUp turn the tabs as Ctrl+Tab does, from anywhere in
  // the window.
  const std::pair<QKeySequence, int> turns[] = {{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                                {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
  for (const auto& [keys, step] : turns) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this, delta = step] {
      QTabWidget* tabs = ui_->PageControl1;
      tabs->setCurrentIndex((tabs->currentIndex() + delta + tabs->count()) % tabs->count());
    });
  }
  frameTimer_ = new QTimer(this);
  frameTimer_->setSingleShot(true);
  connect(frameTimer_, &QTimer::timeout, this, &MainWindow::EndFrame);

  for (int c = 0; c < kCommandCount; ++c) UpdateCommand(static_cast<Command>(c));
  ui_->cmdStop->setEnabled(false);
  requested_[static_cast<int>(Command::StopSession)] = false;

  // Opens with a client area of 471 x 339 below the menu bar; the layout's
  // minimum keeps every control whole when it is made smaller.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() = default;

// Availability depends on which hooks are set, so each command is worked out again. Earlier
// requests made through SetCommandEnabled are kept and apply to the new hooks.
void MainWindow::SetHooks(MainWindowHooks hooks) {
  hooks_ = std::move(hooks);
  for (int c = 0; c < kCommandCount; ++c) UpdateCommand(static_cast<Command>(c));
}

// Keeps plain pointers, which must stay valid while the window uses them. Null is accepted, as
// each use tests for it.
void MainWindow::SetWindows(AboutBox* aboutBox, OptionsDialog* options,
                            PropertiesDialog* properties) {
  aboutBox_ = aboutBox;
  options_ = options;
  properties_ = properties;
}

// The check boxes write through this pointer on each toggle, so the settings must outlive the
// binding. Binding does not refresh the boxes; ShowMainFlags does that.
void MainWindow::BindSettings(CrawlSettings* settings) {
  settings_ = settings;
}

void MainWindow::ShowMainFlags(const CrawlSettings& settings) {
  // The values are read before any box changes, because setChecked emits toggled on a change and
  // the handler from the constructor then writes to the bound settings, which may be this same
  // object. Only 1 ticks a box: with ObeyNoIndex at 2 and chkObey ticked, the box is cleared and
  // the bound field becomes 0; with the box already clear there is no signal and the bound field
  // is left alone.
  const int obey = settings.ObeyNoIndex, follow = settings.FollowLinks,
            internal = settings.InternalOnly;
  ui_->chkObey->setChecked(obey == 1);
  ui_->chkFollow->setChecked(follow == 1);
  ui_->chkInternal->setChecked(internal == 1);
}

// Reads the boxes themselves, so the result is valid even when no settings are bound.
MainFlags MainWindow::Flags() const {
  MainFlags flags;
  flags.FollowLinks = ui_->chkFollow->isChecked();
  flags.ObeyNoIndex = ui_->chkObey->isChecked();
  flags.InternalOnly = ui_->chkInternal->isChecked();
  return flags;
}

// ---- MainView

void MainWindow::SetStatusText(const std::string& text) {
  Changed();
  ui_->lblStatus->SetText(ToDisplay(text));
}

void MainWindow::SetSiteText(const std::string& text) {
  Changed();
  ui_->lblSite->SetText(ToDisplay(text));
}

void MainWindow::SetLeftText(const std::string& text) {
  Changed();
  leftText_ = text;
  ui_->lblLeft->setText(ToDisplay(text));
}

std::string MainWindow::LeftText() const {
  return leftText_;
}

void MainWindow::SetDoneText(const std::string& text) {
  Changed();
  doneText_ = text;
  ui_->lblDone->setText(ToDisplay(text));
}

std::string MainWindow::DoneText() const {
  return doneText_;
}

void MainWindow::SetProgress(int percent) {
  Changed();
  // QProgressBar repaints itself at once, and sends the picture to the
  // display, for every change of its text; the value is drawn with the rest
  // of the window when the events next run (see QtEventPump).
  QProgressBar* gauge = ui_->progbar;
  const int value = std::clamp(percent, 0, 100);
  if (gauge->value() == value) return;
  gauge->setUpdatesEnabled(false);
  gauge->setValue(value);
  gauge->setUpdatesEnabled(true);
  gauge->update();
}

void MainWindow::SetStatusPanel(int index, const std::string& text) {
  Changed();
  if (index < 0 || index > 2) return;
  panels_[index]->setText(ToDisplay(text));
}

void MainWindow::ShowNotice(const std::string& text) {
  notice_->setText(ToDisplay(text));
  notice_->setToolTip(notice_->text());
  notice_->show();
}

void MainWindow::SetInFlightCount(int count) {
  Changed();
  inFlightCount_ = count;
  if (count <= 0) {
    // During a session the count falls to 0 and rises again many times a
    // frame, and each hide and show lays the status bar out again: the
    // panel goes with the next paint if the count is still 0 then.
    if (!inSession_) inFlight_->hide();
    return;
  }
  inFlight_->setText(QStringLiteral("In flight: %1").arg(count));
  inFlight_->show();
}

void MainWindow::ShowSessionSummary(const SessionSummary& summary) {
  const QString text = ToDisplay(summary.text);
  lblSession_->SetText(text);
  lblSession_->show();
  // A user who works in another window learns of the end from the desktop.
  if (isVisible() && !isActiveWindow()) {
    SendDesktopNotice(QStringLiteral("Quarvel: the crawl has ended"), text);
  }
}

QLabel* MainWindow::StatusPanel(int index) const {
  return index >= 0 && index <= 2 ? panels_[index] : nullptr;
}

int MainWindow::SavedPageCount() const {
  return ui_->ListView1->topLevelItemCount();
}

void MainWindow::ClearSavedPages() {
  Changed();
  QTreeWidget* list = ui_->ListView1;
  list->setUpdatesEnabled(false);
  list->clear();
  list->setUpdatesEnabled(true);
}

void MainWindow::InsertSavedPage(const SavedPageRow& row) {
  Changed();
  auto* item = new QTreeWidgetItem;
  SetCell(item, kTitle, row.title);
  SetCell(item, kDescription, row.description);
  SetCell(item, kUrl, row.url);
  SetCell(item, kEmail, row.email);
  SetCell(item, kLastModified, row.lastModified);
  SetCell(item, kFileSize, row.fileSize);
  // At the top, unless the user has sorted the list: then the view puts the
  // row in its sorted place.
  ui_->ListView1->insertTopLevelItem(0, item);
}

// Returns false and leaves row untouched when the list is empty or nothing is selected. If several
// rows are selected, the first one Qt reports is used. The fields are the stored bytes, not the
// shown text.
bool MainWindow::SelectedSavedPage(SavedPageRow& row) const {
  QTreeWidget* list = ui_->ListView1;
  if (list->topLevelItemCount() == 0) return false;
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return false;
  const QTreeWidgetItem* item = selected.constFirst();
  row.title = Cell(item, kTitle);
  row.description = Cell(item, kDescription);
  row.url = Cell(item, kUrl);
  row.email = Cell(item, kEmail);
  row.lastModified = Cell(item, kLastModified);
  row.fileSize = Cell(item, kFileSize);
  return true;
}

// The one place that knows which controls stand for each command.
MainWindow::CommandControls MainWindow::Controls(Command command) const {
  switch (command) {
    case Command::StartSession:
      return {ui_->cmdIndex, nullptr};
    case Command::StopSession:
      return {ui_->cmdStop, nullptr};
    case Command::Exit:
      return {ui_->cmdExit, ui_->mnuFileExit};
    case Command::ShowOptions:
      return {nullptr, ui_->mnuFileOptions};
    case Command::AddToQue:
      return {nullptr, ui_->mnuSitesAdd};
    case Command::ClearQue:
      return {nullptr, ui_->mnuSitesDelete};
    case Command::ClearTrackTable:
      return {nullptr, ui_->ClearAllFiles1};
    case Command::ClearDatabase:
      return {nullptr, ui_->mnuSitesClearDatabase};
    case Command::ShowQueBuilder:
      return {nullptr, ui_->mnuSitesQueBuilder};
    case Command::ConvertDatabase:
      return {nullptr, ui_->mnuSitesConvert};
    case Command::RepairTables:
      return {nullptr, ui_->mnuSitesRepair};
    case Command::ExportTables:
      return {nullptr, ui_->mnuSitesExport->menuAction()};
    case Command::ImportTables:
      return {nullptr, ui_->mnuSitesImport->menuAction()};
    case Command::ClearResponses:
      return {nullptr, ui_->mnuSitesClearResponses};
    case Command::RefreshPages:
      return {nullptr, ui_->mnuSitesRefresh};
  }
  return {};
}

bool MainWindow::CommandAvailable(Command command) const {
  const MainWindowHooks& h = hooks_;
  switch (command) {
    case Command::ConvertDatabase:
      return static_cast<bool>(h.convert);
    case Command::RepairTables:
      return static_cast<bool>(h.repair);
    case Command::RefreshPages:
      return static_cast<bool>(h.refreshPages);
    case Command::ImportTables:
      return h.importDatabase || h.importQue || h.importTrack;
    case Command::ExportTables:
      return h.exportQue || h.exportDatabase || h.exportTrack || h.exportPages || h.exportSitemap;
    default:
      return true;
  }
}

void MainWindow::UpdateCommand(Command command) {
  const int i = static_cast<int>(command);
  const bool on = requested_[i] && CommandAvailable(command);
  const CommandControls controls = Controls(command);
  if (controls.button != nullptr) controls.button->setEnabled(on);
  if (controls.action != nullptr) controls.action->setEnabled(on);
  if (command == Command::ImportTables) {
    ui_->mnuImpDatabase->setEnabled(static_cast<bool>(hooks_.importDatabase));
    ui_->mnuImpQue->setEnabled(static_cast<bool>(hooks_.importQue));
    ui_->mnuImpTrack->setEnabled(static_cast<bool>(hooks_.importTrack));
  } else if (command == Command::ExportTables) {
    ui_->mnuExpQue->setEnabled(static_cast<bool>(hooks_.exportQue));
    ui_->mnuExtSaved->setEnabled(static_cast<bool>(hooks_.exportDatabase));
    ui_->mnuExpTrack->setEnabled(static_cast<bool>(hooks_.exportTrack));
    ui_->mnuExpPages->setEnabled(static_cast<bool>(hooks_.exportPages));
    ui_->mnuExpSitemap->setEnabled(static_cast<bool>(hooks_.exportSitemap));
  }
}

void MainWindow::SetCommandEnabled(Command command, bool enabled) {
  Changed();
  const int i = static_cast<int>(command);
  if (i < 0 || i >= kCommandCount) return;
  requested_[i] = enabled;
  UpdateCommand(command);
}

// ---- handlers

void MainWindow::Run(const std::function<void()>& hook) {
  // An empty hook is skipped without a message, so an unattached command does nothing.
  if (hook) RunGuarded(hook);
}

void MainWindow::ClearSavedPageList() {
  ClearSavedPages();
  // Handles pending events so that the empty list is painted now. Other handlers may run inside
  // this call, so nothing after it should rely on unchanged state.
  QCoreApplication::processEvents();
}

// exec returns only when the dialog has closed, so the hook sees the finished edit; it runs even
// with no dialog set. Run catches what the hook throws, so the tab is still reset afterwards and
// the next ShowOptions starts on the paths tab.
void MainWindow::RunOptionsDialog() {
  if (options_ != nullptr) options_->exec();
  // Whatever button closed the dialog.
  Run(hooks_.optionsClosed);
  if (options_ != nullptr) options_->SelectTab(OptionsDialog::kPathsTab);
}

void MainWindow::ShowOptions() {
  RunOptionsDialog();
}

void MainWindow::ShowQueBuilder() {
  // Must come before RunOptionsDialog, which blocks in exec until the dialog is closed.
  if (options_ != nullptr) options_->SelectTab(OptionsDialog::kQueBuilderTab);
  RunOptionsDialog();
}

void MainWindow::ShowHelpContents() {
  if (desktop_ != nullptr) RunGuarded([&] { desktop_->ShowHelp(kHelpContents); });
}

void MainWindow::ShowGettingStarted() {
  if (desktop_ != nullptr) RunGuarded([&] { desktop_->ShowHelp(kHelpGettingStarted); });
}

// The path goes to MakerUrl unchanged, so it has to start with a slash.
void MainWindow::OpenMakerPage(const char* path) {
  if (desktop_ != nullptr) RunGuarded([&] { desktop_->OpenUrl(MakerUrl(path)); });
}

void MainWindow::OpenHomePage() {
  OpenMakerPage("/");
}

void MainWindow::OpenSupportPage() {
  OpenMakerPage("/support.htm");
}

void MainWindow::OpenOnlineHelp() {
  OpenMakerPage("/manual/index.htm");
}

void MainWindow::OpenProductUpdates() {
  OpenMakerPage("/accounts.htm");
}

void MainWindow::ShowAbout() {
  if (aboutBox_ != nullptr) aboutBox_->exec();
}

void MainWindow::OpenSelectedPage() {
  SavedPageRow row;
  if (!SelectedSavedPage(row) || desktop_ == nullptr) return;
  // Opens the stored bytes of the address, not their display form.
  RunGuarded([&] { desktop_->OpenUrl(row.url); });
}

void MainWindow::ShowPageProperties() {
  if (properties_ == nullptr) return;
  SavedPageRow row;
  // Without a selection the window still opens, with whatever it held before.
  if (SelectedSavedPage(row)) properties_->Fill(row);
  // Shown without blocking, so it may already be open behind another window; raise and
  // activateWindow bring it to the front.
  properties_->show();
  properties_->raise();
  properties_->activateWindow();
}

// ---- window events

void MainWindow::RunStartUp() {
  Run(hooks_.startUp);
  // The unattended start follows the start-up sequence whether or not the
  // window is ever activated: without a window manager no activation may
  // come at all, and "/start" would wait for it for ever. Queued, so that a
  // crawl started there runs in the event loop with the window drawn.
  if (!isVisible()) return;  // closed by the start-up sequence ("/?")
  QTimer::singleShot(0, this, [this] { Run(hooks_.firstActivation); });
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events also come when a hidden window is shown again; start-up must run only for the
  // first.
  if (shown_) return;
  shown_ = true;
  // From the event loop, so the window is on screen before start-up runs.
  QTimer::singleShot(0, this, [this] { RunStartUp(); });
}

// ---- frames

// A crawl changes the labels, the list and the meter many times a page and
// lets the window's events run as often. Each run laid the window out again
// (the labels' texts change their sizes) and painted and sent to the display
// what had changed, so that a crawl in the window took fifty times as long as
// one without. During a session, the requests that do this work (a layout's
// request to be activated, the window's request to paint everything marked
// since its last paint) are therefore held back until a frame has passed
// since the last paint, and then run once: every change is shown, at 30
// frames a second at most. The texts and values of the controls change at
// once; only their layout and drawing wait. Outside a session nothing is
// held.
bool MainWindow::HoldForFrame(QObject* receiver) {
  if (!inSession_ || clock_.Monotonic() - lastPaint_ >= kFrameInterval) {
    return false;
  }
  if (receiver == nullptr) {
    paintHeld_ = true;
  } else if (std::find(heldLayouts_.begin(), heldLayouts_.end(), receiver) == heldLayouts_.end()) {
    heldLayouts_.emplace_back(receiver);
  }
  if (!frameTimer_->isActive()) {
    const auto left = kFrameInterval - (clock_.Monotonic() - lastPaint_);
    frameTimer_->start(
        std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)));
  }
  return true;
}

// The frame is over: the held requests are posted again, the layouts first
// (their events come before the paint request, which has a low priority).
void MainWindow::EndFrame() {
  frameTimer_->stop();
  lastPaint_ = {};  // the reposted requests are let through
  for (const QPointer<QObject>& receiver : heldLayouts_) {
    if (receiver) QCoreApplication::postEvent(receiver, new QEvent(QEvent::LayoutRequest));
  }
  heldLayouts_.clear();
  if (paintHeld_) {
    paintHeld_ = false;
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
  }
}

// A layout is activated by its widget's layout request before the widget's
// own event filters see it, so the request is held by an application-wide
// filter, installed for the session alone.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this && HoldForFrame(watched)) {
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::UpdateRequest) {
    if (HoldForFrame(nullptr)) return true;
    lastPaint_ = clock_.Monotonic();
    if (inFlightCount_ <= 0) inFlight_->hide();
  }
  return QMainWindow::event(event);
}

// Something new to show: the next pump runs the events.
void MainWindow::Changed() {
  if (pump_ != nullptr) pump_->MarkChanged();
}

void MainWindow::SessionStarted() {
  if (inSession_) return;
  inSession_ = true;
  if (pump_ != nullptr) pump_->SetPaced(true);
  lastPaint_ = {};
  QCoreApplication::instance()->installEventFilter(this);
}

void MainWindow::SessionEnded() {
  if (!inSession_) return;
  inSession_ = false;
  if (pump_ != nullptr) pump_->SetPaced(false);
  QCoreApplication::instance()->removeEventFilter(this);
  if (inFlightCount_ <= 0) inFlight_->hide();
  EndFrame();  // the session's last state is laid out and painted at once
}

void MainWindow::closeEvent(QCloseEvent* event) {
  bool allowed = true;
  // If closeQuery throws, the error is reported and allowed keeps its initial true, so the window
  // closes. Without the hook, closing is allowed too.
  if (hooks_.closeQuery) RunGuarded([&] { allowed = hooks_.closeQuery(); });
  if (!allowed) {
    event->ignore();
    return;
  }
  // Runs only once closing is certain, and a failure in it is reported without keeping the window
  // open.
  Run(hooks_.shutDown);
  event->accept();
  QMainWindow::closeEvent(event);
  if (quitOnClose_) QCoreApplication::quit();
}

}  // namespace quarvel::ui
