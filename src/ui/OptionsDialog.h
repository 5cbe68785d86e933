#pragma once

// The options dialog: every crawl option on eleven tabs. It never changes
// CrawlSettings itself: ShowSettings fills the controls, ReadForm collects
// them for SaveSettings, and OK (cmdOK) hands them to the saveSettings hook.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "quebuilder/QueBuilder.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

class QLineEdit;
class QListWidget;

namespace Ui {
class OptionsDialog;
}

namespace quarvel {
class Desktop;
class Prompter;
}  // namespace quarvel

namespace quarvel::ui {

class ServerTablesBox;

struct OptionsHooks {
  // OK (cmdOK): save the form (SaveSettings, BindDataFiles). May throw: the
  // error is shown and the dialog stays open; without a throw it closes.
  std::function<void(const SettingsForm& form)> saveSettings;
  // "Build Que File Now" (cmdSBuild); the button stays disabled while this
  // is unset.
  std::function<void()> buildQue;
  // The dialog is closed (close box, Escape) while the build runs: end the
  // build at once. The dialog closes when the build handler has returned.
  std::function<void()> stopBuild;
  // Each time the dialog is shown.
  std::function<void()> dialogShown;
};

class OptionsDialog : public QDialog, public QueBuildView {
  Q_OBJECT
 public:
  static constexpr int kPathsTab = 0;
  static constexpr int kConnectionTab = 8;
  static constexpr int kQueBuilderTab = 10;

  explicit OptionsDialog(QWidget* parent = nullptr);
  ~OptionsDialog() override;

  void SetHooks(OptionsHooks hooks);
  // The boxes for Add, the errors of OK; the help for Help.
  void SetPrompter(Prompter* prompter) { prompter_ = prompter; }
  void SetDesktop(Desktop* desktop) { desktop_ = desktop; }

  // Shows every field but the three main-window flags: numbers as decimal
  // text, flags checked exactly when 1, lists in their list boxes.
  void ShowSettings(const CrawlSettings& settings);
  // The controls as SaveSettings takes them: texts as typed. MISC CAFILE has
  // no control and is left unset, so a save keeps it.
  SettingsForm ReadForm() const;

  void SelectTab(int index);
  int CurrentTab() const;

  // The que builder's status label.
  void SetQueStatus(const std::string& text) override;
  // While a que build runs, OK, Cancel and the QueBuilder tab's buttons are
  // disabled.
  void SetBuildRunning(bool running) override;

  // Cancel, Escape and the close box. While a build runs the dialog stays
  // open: the build is stopped and the dialog closes once its handler has
  // returned, so it is never hidden from under the running handler.
  void reject() override;

  Ui::OptionsDialog* Form() const { return ui_.get(); }

 private slots:
  // OK: saves through the saveSettings hook and closes; an error is shown
  // and the dialog stays open.
  void SaveAndClose();
  void ShowTabHelp();  // cmdHelp: the help of the current tab
  void BuildQue();     // cmdSBuild

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddEntry(QListWidget* list, bool sorted, const char* caption, const char* prompt);
  void RemoveEntry(QListWidget* list);
  void Browse(QLineEdit* edit, const char* title);
  void UpdateBuildButton();

  std::unique_ptr<Ui::OptionsDialog> ui_;
  OptionsHooks hooks_;
  Prompter* prompter_ = nullptr;
  Desktop* desktop_ = nullptr;
  bool buildRunning_ = false;
  bool closeAfterBuild_ = false;
  ServerTablesBox* serverBox_ = nullptr;  // the Paths tab's server box
};

// Puts `bytes` into a list box; a sorted list keeps its entries in order
// without regard to case (ties by bytes), the others take it at the end.
void AddListEntry(QListWidget* list, const std::string& bytes, bool sorted);

}  // namespace quarvel::ui
