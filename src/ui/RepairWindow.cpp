#include "ui/RepairWindow.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>
#include <string>

#include "ports/EventPump.h"
#include "ports/Prompter.h"
#include "ui/AppErrors.h"
#include "ui/DisplayText.h"
#include "ui/OutcomeLine.h"
#include "ui_RepairWindow.h"

namespace quarvel::ui {

namespace {

constexpr int kClientWidth = 426;
constexpr int kClientHeight = 101;

struct Step {
  RepairTarget table;
  const char* status;
  const char* name;
};
constexpr Step kSteps[] = {
    {RepairTarget::Database, "Repairing Database...", "Database"},
    {RepairTarget::Que, "Repairing QUE...", "QUE"},
    {RepairTarget::Track, "Repairing TRACK...", "TRACK"},
    {RepairTarget::Responses, "Repairing RESPONSES...", "RESPONSES"},
};
constexpr size_t kAllSteps = sizeof(kSteps) / sizeof(kSteps[0]);

// One line per table repaired; after a failure, which table stopped the run
// and which were not tried.
std::string Outcome(const std::vector<RepairResult>& results, size_t stepCount) {
  std::string text;
  for (const RepairResult& result : results) text += result.Summary() + ".\n";
  if (results.size() < stepCount) {
    text += std::string("Stopped: ") + kSteps[results.size()].name + " could not be repaired";
    std::string untried;
    for (size_t i = results.size() + 1; i < stepCount; ++i) {
      untried += (untried.empty() ? "" : " and ") + std::string(kSteps[i].name);
    }
    if (!untried.empty()) text += "; " + untried + " not tried";
    text += ".";
  } else if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

}  // namespace

RepairWindow::RepairWindow(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RepairWindow>()) {
  ui_->setupUi(this);
  // A single border without title-bar buttons: "Close" is the only way out.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  SetPixelFont(this, QStringLiteral("MS Sans Serif"), 11);
  SetPixelFont(ui_->lblStatus, QStringLiteral("Verdana"), 13, true);
  ui_->lblStatus->setStyleSheet(QStringLiteral("QLabel { color: navy; }"));
  ui_->progbar2->setRange(0, 100);
  ui_->progbar2->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: black; border: 1px solid gray; }"
                     "QProgressBar::chunk { background-color: navy; }"));
  connect(ui_->cmdClose, &QPushButton::clicked, this, &QDialog::accept);  // cmdCloseClick
  // Return closes the window once Close is enabled, its only button.
  ui_->cmdClose->setDefault(true);
  outcome_ = std::make_unique<OutcomeLine>(this, ui_->cmdClose);
}

RepairWindow::~RepairWindow() = default;

void RepairWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each showing runs the repair once, after the window is on the screen.
  if (event->spontaneous() || running_) return;
  ui_->cmdClose->setEnabled(false);
  running_ = true;
  QTimer::singleShot(0, this, [this] { RunRepair(); });
}

void RepairWindow::RunRepair() {
  results_.clear();
  outcome_->Clear();
  ui_->cmdClose->setEnabled(false);
  bool complete = true;
  // The responses table is optional: without its file there is nothing to
  // repair.
  steps_ = hooks_.repairsResponses && hooks_.repairsResponses() ? kAllSteps : kAllSteps - 1;
  for (size_t i = 0; i < steps_; ++i) {
    const Step& step = kSteps[i];
    ui_->lblStatus->setText(QString::fromLatin1(step.status));
    complete = RunGuarded([&] {
      if (!hooks_.repairTable) return;
      results_.push_back(
          hooks_.repairTable(step.table, [this](std::uint16_t value) { RepairProgress(value); }));
    });
    // A table that cannot be repaired has been reported in the error box;
    // the tables after it are left as they are.
    if (!complete) break;
  }
  ui_->progbar2->setValue(0);
  if (complete) ui_->lblStatus->setText(QStringLiteral("Repairing Finished..."));
  // Without hooks nothing ran, and there is nothing to tell.
  if (hooks_.repairTable) outcome_->Show(ToDisplay(Outcome(results_, steps_)));
  running_ = false;
  // Also after a failure: the window has no other way to be left.
  ui_->cmdClose->setEnabled(true);
  // What a rebuilt table lost is worth a word; a sound table is not.
  std::string rebuilt;
  for (const RepairResult& result : results_) {
    if (!result.sound) rebuilt += (rebuilt.empty() ? "" : "\n") + result.Summary() + ".";
  }
  if (!rebuilt.empty() && prompter_ != nullptr) {
    prompter_->ShowMessage(rebuilt, MessageIcon::Information);
  }
}

void RepairWindow::RepairProgress(std::uint16_t value) {
  ui_->progbar2->setValue(value);
  if (pump_ != nullptr) pump_->Pump();
}

void RepairWindow::reject() {
  if (running_) return;
  QDialog::reject();
}

void RepairWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace quarvel::ui
