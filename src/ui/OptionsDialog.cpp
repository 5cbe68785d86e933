#include "ui/OptionsDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <algorithm>
#include <stdexcept>

#include "base/TextSearch.h"
#include "ports/Desktop.h"
#include "ports/Prompter.h"
#include "ui/AppErrors.h"
#include "ui/DisplayText.h"
#include "ui/ServerTablesBox.h"
#include "ui_OptionsDialog.h"

namespace quarvel::ui {

namespace {

// Replaces whatever the list held, so the dialog can be refilled repeatedly. Entries keep the
// order of the vector; nothing is sorted here, even for lists whose additions are placed in order.
void FillList(QListWidget* list, const std::vector<std::string>& entries) {
  list->clear();
  for (const std::string& entry : entries) list->addItem(MakeListItem(entry));
}

// A list as the settings file writes it: the entries joined by commas.
std::string CommaList(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) {
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

// Reads the rows from top to bottom, so the order on screen is the order that is handed on for
// saving.
std::vector<std::string> ReadList(const QListWidget* list) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(list->count()));
  for (int i = 0; i < list->count(); ++i) entries.push_back(ItemBytes(list->item(i)));
  return entries;
}

std::string Number(std::int32_t value) {
  return std::to_string(value);
}

}  // namespace

// The sorted walk stops at the first row that sorts after the new entry, ignoring case, and relies
// on the rows being in order already. With com, net, org and a new "net", rows 0 and 1 are passed
// and org stops it, so the entry lands at row 2, behind its equal. Unsorted lists append.
void AddListEntry(QListWidget* list, const std::string& bytes, bool sorted) {
  int row = list->count();
  if (sorted) {
    // After every entry that sorts at or before the new one.
    row = 0;
    while (row < list->count() && !text::LessNoCase(bytes, ItemBytes(list->item(row)))) ++row;
  }
  list->insertItem(row, MakeListItem(bytes));
}

OptionsDialog::OptionsDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::OptionsDialog>()) {
  ui_->setupUi(this);
  // A sizeable border with only a close box.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Qt's tab bar has one row: the eleven tabs are kept compact and the
  // dialog is made wide enough to show all of them without scrolling.
  ui_->gd->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 6px; }"));
  ui_->gd->setUsesScrollButtons(false);
  const int needed =
      ui_->gd->tabBar()->sizeHint().width() + 2 * layout()->contentsMargins().left() + 8;
  // It opens at its designed size (or the tabs' width) and may be enlarged;
  // the layout's minimum keeps the controls whole.
  resize(std::max(width(), needed), height());
  setSizeGripEnabled(true);
  SetPixelFont(ui_->lblQue, font().family(), font().pixelSize() > 0 ? font().pixelSize() : 13,
               true);

  connect(ui_->cmdOK, &QPushButton::clicked, this, &OptionsDialog::SaveAndClose);
  connect(ui_->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->cmdHelp, &QPushButton::clicked, this, &OptionsDialog::ShowTabHelp);
  connect(ui_->cmdSBuild, &QPushButton::clicked, this, &OptionsDialog::BuildQue);

  struct Pair {
    QPushButton* add;
    QPushButton* remove;
    QListWidget* list;
    bool sorted;
    const char* caption;
    const char* prompt;
  };
  const Pair pairs[] = {
      {ui_->cmdAddDomain, ui_->cmdRemDomain, ui_->lstDomains, true, "Add Domain Extension",
       "New Domain Extension"},
      {ui_->cmdAddWeb, ui_->cmdRemWeb, ui_->lstWebExt, true, "Add Web Extension",
       "New Web Extension"},
      {ui_->cmdF1Add, ui_->cmdF1Rem, ui_->lstF1, false, "Add Keywords or Phrase",
       "New Keyword or Phrase"},
      {ui_->cmdF2Add, ui_->cmdF2Rem, ui_->lstF2, false, "Add Domain", "Enter a Domain Name"},
      {ui_->cmdNFAdd, ui_->cmdNFRem, ui_->lstNF, false, "Add Domain", "Enter a Domain Name"},
      {ui_->cmdAddTarget, ui_->cmdRemTarget, ui_->lstTargeted, false, "Add Keywords or Phrase",
       "New Keyword or Phrase"},
      {ui_->cmdSAdd, ui_->cmdSRem, ui_->lstSEngine, true, "Search Engine", "New Search Engine"},
  };
  for (const Pair& p : pairs) {
    connect(p.add, &QPushButton::clicked, this,
            [this, p] { RunGuarded([&] { AddEntry(p.list, p.sorted, p.caption, p.prompt); }); });
    connect(p.remove, &QPushButton::clicked, this, [this, p] { RemoveEntry(p.list); });
  }

  // With links resolved as browsers do, the skipped extensions take the
  // place of the page extensions: only the list in use can be edited.
  const auto showExtensionRule = [this](bool standard) {
    for (QWidget* control :
         {static_cast<QWidget*>(ui_->lstWebExt), static_cast<QWidget*>(ui_->cmdAddWeb),
          static_cast<QWidget*>(ui_->cmdRemWeb)}) {
      control->setEnabled(!standard);
    }
    ui_->txtSkipExt->setEnabled(standard);
  };
  connect(ui_->chkUrlStandard, &QCheckBox::toggled, this, showExtensionRule);
  showExtensionRule(false);

  connect(ui_->Button5, &QPushButton::clicked, this, [this] { Browse(ui_->txtNDB, "Database"); });
  connect(ui_->Button6, &QPushButton::clicked, this,
          [this] { Browse(ui_->txtNQue, "Que Database"); });
  connect(ui_->Button8, &QPushButton::clicked, this,
          [this] { Browse(ui_->txtNTrack, "Track Database"); });
  serverBox_ = new ServerTablesBox(ui_->txtServer, ui_->cmdTestServer, ui_->lblServerResult, this);
  connect(ui_->cmdBrowseResponses, &QPushButton::clicked, this,
          [this] { Browse(ui_->txtNResponses, "Responses Database"); });
  UpdateBuildButton();
}

// Defined here, where Ui::OptionsDialog is a complete type, as unique_ptr needs in order to delete
// it.
OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::SetHooks(OptionsHooks hooks) {
  hooks_ = std::move(hooks);
  UpdateBuildButton();
}

void OptionsDialog::UpdateBuildButton() {
  ui_->cmdSBuild->setEnabled(!buildRunning_ && static_cast<bool>(hooks_.buildQue));
}

void OptionsDialog::ShowSettings(const CrawlSettings& s) {
  SetEditBytes(ui_->txtNDB, s.DatabaseFile);
  SetEditBytes(ui_->txtNQue, s.QueFile);
  SetEditBytes(ui_->txtNTrack, s.TrackFile);
  serverBox_->Load(s.TableServer);
  ui_->chkShared->setChecked(s.SharedQue == 1);
  ui_->spnLease->setMaximum(CrawlSettings::kMaxLeaseSeconds);
  ui_->spnLease->setValue(s.LeaseSeconds);
  SetEditBytes(ui_->txtNResponses, s.ResponsesFile);

  SetEditBytes(ui_->txtDate, Number(s.OldestYear));
  ui_->chkDate->setChecked(s.IncludeUnknownDates == 1);
  SetEditBytes(ui_->txtDesc, Number(s.DescriptionLength));
  SetEditBytes(ui_->txtCut, Number(s.TitleCutOff));
  ui_->chkMeta->setChecked(s.MetaDescriptionFirst == 1);
  ui_->chkKey->setChecked(s.DescriptionRequired == 1);
  ui_->chkLM->setChecked(s.SaveLastModified == 1);
  ui_->chkHtmlStandard->setChecked(s.HtmlStandard == 1);

  FillList(ui_->lstDomains, s.DomainExtensions);
  FillList(ui_->lstWebExt, s.PageExtensions);
  ui_->chkFQuestion->setChecked(s.FollowQuestionLinks == 1);
  ui_->chkHttps->setChecked(s.FollowHttps == 1);
  ui_->chkUrlStandard->setChecked(s.UrlStandard == 1);
  SetEditBytes(ui_->txtSkipExt, CommaList(s.SkipExtensions));
  ui_->chkSitemaps->setChecked(s.Sitemaps == 1);

  FillList(ui_->lstF1, s.ExcludeKeywords);
  FillList(ui_->lstF2, s.ExcludeSaveDomains);
  FillList(ui_->lstNF, s.NoFollowDomains);
  FillList(ui_->lstTargeted, s.TargetedKeywords);
  ui_->chkAll->setChecked(s.RequireAllTargeted == 1);

  SetEditBytes(ui_->txtUserAgent, s.UserAgent);
  ui_->chkRobotsRfc->setChecked(s.RobotsRfc == 1);
  ui_->chkStatus->setChecked(s.JudgeByStatus == 1);

  SetEditBytes(ui_->txtProxy, s.ProxyAddress);
  SetEditBytes(ui_->txtPort, Number(s.ProxyPort));
  SetEditBytes(ui_->txtPName, s.ProxyUserName);
  SetEditBytes(ui_->txtPPass, std::string(s.ProxyPassword.View()));
  ui_->chkProxy->setChecked(s.UseProxy == 1);
  SetEditBytes(ui_->txtTimeout, s.TimeoutSeconds);
  // The ranges the settings file is held to as well.
  ui_->spnParallel->setMaximum(CrawlSettings::kMaxParallel);
  ui_->spnPerHost->setMaximum(CrawlSettings::kMaxPerHost);
  ui_->spnHostGap->setMaximum(CrawlSettings::kMaxHostGapMs);
  ui_->spnWorkers->setMaximum(CrawlSettings::kMaxWorkers);
  ui_->spnParallel->setValue(s.Parallel);
  ui_->spnPerHost->setValue(s.PerHost);
  ui_->spnHostGap->setValue(s.HostGapMs);
  ui_->spnWorkers->setValue(s.Workers);
  ui_->chkCompress->setChecked(s.Compress == 1);
  ui_->chkHttp2->setChecked(s.Http2 == 1);
  ui_->chkCookies->setChecked(s.Cookies == 1);
  ui_->chkCycleFirst->setChecked(s.CycleFirst == 1);
  ui_->chkGatherLog->setChecked(s.GatherLog == 1);

  SetEditBytes(ui_->txtLevels, Number(s.MaxDepth));
  SetEditBytes(ui_->txtMaxWeb, Number(s.MaxPages));

  FillList(ui_->lstSEngine, s.SearchEngines);
}

SettingsForm OptionsDialog::ReadForm() const {
  SettingsForm f;
  f.DatabaseFile = EditBytes(ui_->txtNDB);
  f.QueFile = EditBytes(ui_->txtNQue);
  f.TrackFile = EditBytes(ui_->txtNTrack);
  f.TableServer = EditBytes(ui_->txtServer);
  f.SharedQue = ui_->chkShared->isChecked();
  f.LeaseSeconds = ui_->spnLease->value();
  f.ResponsesFile = EditBytes(ui_->txtNResponses);
  f.TitleCutOff = EditBytes(ui_->txtCut);
  f.DescriptionLength = EditBytes(ui_->txtDesc);
  f.OldestYear = EditBytes(ui_->txtDate);
  f.SaveLastModified = ui_->chkLM->isChecked();
  f.IncludeUnknownDates = ui_->chkDate->isChecked();
  f.DescriptionRequired = ui_->chkKey->isChecked();
  f.MetaDescriptionFirst = ui_->chkMeta->isChecked();
  f.HtmlStandard = ui_->chkHtmlStandard->isChecked();
  f.FollowQuestionLinks = ui_->chkFQuestion->isChecked();
  f.FollowHttps = ui_->chkHttps->isChecked();
  f.UrlStandard = ui_->chkUrlStandard->isChecked();
  f.SkipExtensions = EditBytes(ui_->txtSkipExt);
  f.Sitemaps = ui_->chkSitemaps->isChecked();
  f.RobotsRfc = ui_->chkRobotsRfc->isChecked();
  f.JudgeByStatus = ui_->chkStatus->isChecked();
  f.RequireAllTargeted = ui_->chkAll->isChecked();
  f.UseProxy = ui_->chkProxy->isChecked();
  f.ProxyAddress = EditBytes(ui_->txtProxy);
  f.ProxyPort = EditBytes(ui_->txtPort);
  f.ProxyUserName = EditBytes(ui_->txtPName);
  f.ProxyPassword = EditBytes(ui_->txtPPass);
  f.MaxDepth = EditBytes(ui_->txtLevels);
  f.MaxPages = EditBytes(ui_->txtMaxWeb);
  f.TimeoutSeconds = EditBytes(ui_->txtTimeout);
  f.Parallel = ui_->spnParallel->value();
  f.PerHost = ui_->spnPerHost->value();
  f.HostGapMs = ui_->spnHostGap->value();
  f.Workers = ui_->spnWorkers->value();
  f.Compress = ui_->chkCompress->isChecked();
  f.Http2 = ui_->chkHttp2->isChecked();
  f.Cookies = ui_->chkCookies->isChecked();
  f.CycleFirst = ui_->chkCycleFirst->isChecked();
  f.GatherLog = ui_->chkGatherLog->isChecked();
  f.UserAgent = EditBytes(ui_->txtUserAgent);
  f.DomainExtensions = ReadList(ui_->lstDomains);
  f.PageExtensions = ReadList(ui_->lstWebExt);
  f.ExcludeKeywords = ReadList(ui_->lstF1);
  f.ExcludeSaveDomains = ReadList(ui_->lstF2);
  f.NoFollowDomains = ReadList(ui_->lstNF);
  f.TargetedKeywords = ReadList(ui_->lstTargeted);
  f.SearchEngines = ReadList(ui_->lstSEngine);
  return f;
}

void OptionsDialog::SelectTab(int index) {
  ui_->gd->setCurrentIndex(index);
}

int OptionsDialog::CurrentTab() const {
  return ui_->gd->currentIndex();
}

void OptionsDialog::SetQueStatus(const std::string& text) {
  ui_->lblQue->setText(ToDisplay(text));
}

// Locks OK, Cancel and the search engine buttons during a build. The window's close box stays
// usable and is handled in reject.
void OptionsDialog::SetBuildRunning(bool running) {
  buildRunning_ = running;
  ui_->cmdOK->setEnabled(!running);
  ui_->cmdCancel->setEnabled(!running);
  ui_->cmdSAdd->setEnabled(!running);
  ui_->cmdSRem->setEnabled(!running);
  UpdateBuildButton();
}

void OptionsDialog::AddEntry(QListWidget* list, bool sorted, const char* caption,
                             const char* prompt) {
  if (prompter_ == nullptr) return;
  const std::string answer = prompter_->Input(caption, prompt, "");
  // As typed: no trimming, no duplicate test.
  if (answer.empty()) return;
  AddListEntry(list, answer, sorted);
}

void OptionsDialog::RemoveEntry(QListWidget* list) {
  const int row = list->currentRow();
  // The current row can exist without being selected, so both are tested; otherwise an entry that
  // isn't highlighted could be deleted.
  if (row < 0 || list->currentItem() == nullptr || !list->currentItem()->isSelected()) return;
  // takeItem gives up the list's ownership, so the item must be deleted here.
  delete list->takeItem(row);
}

void OptionsDialog::Browse(QLineEdit* edit, const char* title) {
  QFileDialog dialog(this, QString::fromLatin1(title));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("Database Files (*.dat)"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().constFirst();
  // Read-only files are refused: the tables are written to.
  if (!QFileInfo(chosen).isWritable()) {
    if (prompter_ != nullptr) {
      prompter_->ShowMessage(FromDisplay(chosen) + " is read-only.", MessageIcon::Warning);
    }
    return;
  }
  // Stored as an absolute path, so it does not depend on the working directory.
  edit->setText(QFileInfo(chosen).absoluteFilePath());
}

void OptionsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (hooks_.dialogShown) RunGuarded(hooks_.dialogShown);
}

void OptionsDialog::SaveAndClose() {
  const SettingsForm form = ReadForm();
  try {
    // A password is never written into the settings file.
    if (const std::string why = ServerTablesBox::Refusal(*form.TableServer); !why.empty()) {
      throw std::runtime_error("Tables on a server: " + why);
    }
    if (hooks_.saveSettings) hooks_.saveSettings(form);
  } catch (const std::exception& e) {
    // The settings file could not be written: say so and stay open.
    if (prompter_ != nullptr) {
      prompter_->ShowMessage(e.what(), MessageIcon::Error);
    } else {
      ShowApplicationError(e.what());
    }
    return;
  } catch (...) {
    if (prompter_ != nullptr) {
      prompter_->ShowMessage("An unknown error occurred.", MessageIcon::Error);
    } else {
      ShowApplicationError("An unknown error occurred.");
    }
    return;
  }
  accept();
}

void OptionsDialog::ShowTabHelp() {
  // The help number follows the tab position: the first tab asks for 200, the fourth for 203.
  // Reordering tabs therefore changes which topic each one opens.
  if (desktop_ != nullptr) RunGuarded([&] { desktop_->ShowHelp(200 + CurrentTab()); });
}

// The close request is looked at once, right after the hook returns, so this depends on buildQue
// returning only when the build has ended. The flag is cleared first so that an old request cannot
// close the dialog after a new build.
void OptionsDialog::BuildQue() {
  if (!hooks_.buildQue || buildRunning_) return;
  closeAfterBuild_ = false;
  RunGuarded(hooks_.buildQue);
  if (closeAfterBuild_) {
    closeAfterBuild_ = false;
    // Calls the base version directly, since the override would postpone the closing again if
    // buildRunning_ were still set.
    QDialog::reject();
  }
}

// Cancel, Escape and the close box all come through here. During a build the wish to close is only
// noted and the build asked to stop; BuildQue then does the closing.
void OptionsDialog::reject() {
  if (buildRunning_) {
    closeAfterBuild_ = true;
    if (hooks_.stopBuild) RunGuarded(hooks_.stopBuild);
    return;
  }
  QDialog::reject();
}

}  // namespace quarvel::ui
