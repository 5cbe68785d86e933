#include "ui/ImportExportWindow.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "ui/AppErrors.h"
#include "ui/DisplayText.h"
#include "ui/OutcomeLine.h"
#include "ui_ImportExportWindow.h"

namespace quarvel::ui {

namespace {

constexpr int kClientWidth = 426;
constexpr int kClientHeight = 99;

const char* const kGaugeStyle =
    "QProgressBar { background-color: black; border: 1px solid gray; }"
    "QProgressBar::chunk { background-color: navy; }";

}  // namespace

ImportExportWindow::ImportExportWindow(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ImportExportWindow>()) {
  ui_->setupUi(this);
  // A dialog border with a title but no title-bar buttons: the window is
  // left by "Close" alone.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  SetPixelFont(this, QStringLiteral("Verdana"), 13);
  SetPixelFont(ui_->lblStatus, QStringLiteral("Verdana"), 13, true);
  ui_->lblStatus->setStyleSheet(QStringLiteral("color: navy;"));
  ui_->progbar2->setStyleSheet(QString::fromLatin1(kGaugeStyle));
  ui_->txtFile->setVisible(false);
  outcome_ = std::make_unique<OutcomeLine>(this, ui_->cmdClose);
  connect(ui_->cmdClose, &QPushButton::clicked, this, &QDialog::accept);  // cmdCloseClick
  // Return closes the window once Close is enabled, its only button.
  ui_->cmdClose->setDefault(true);
}

ImportExportWindow::~ImportExportWindow() = default;

void ImportExportWindow::SetOperationText(const std::string& text) {
  setWindowTitle(ToDisplay(text));
  ui_->lblStatus->setText(ToDisplay(text));
}

void ImportExportWindow::SetGauge(int percent) {
  ui_->progbar2->setValue(std::clamp(percent, 0, 100));
}

void ImportExportWindow::SetCloseEnabled(bool enabled) {
  ui_->cmdClose->setEnabled(enabled);
}

void ImportExportWindow::ShowOutcome(const std::string& text) {
  outcome_->Show(ToDisplay(text));
}

void ImportExportWindow::ShowModal(const std::string& file, const std::function<void()>& shown) {
  SetEditBytes(ui_->txtFile, file);
  // Disabled before the window appears, so that no click slips in before
  // the transfer starts.
  SetCloseEnabled(false);
  SetGauge(0);
  outcome_->Clear();
  shown_ = shown;
  exec();
  shown_ = nullptr;
  SetCloseEnabled(true);
}

void ImportExportWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // From the window's own event loop, once it is on the screen.
  if (shown_) QTimer::singleShot(0, this, [this] { RunShown(); });
}

void ImportExportWindow::RunShown() {
  std::function<void()> work = std::move(shown_);
  shown_ = nullptr;
  if (!work) return;
  // The transfer shows its own failures; anything else that escapes is the
  // application's error box, and the window must not hold the user then.
  if (!RunGuarded(work)) SetCloseEnabled(true);
}

void ImportExportWindow::closeEvent(QCloseEvent* event) {
  if (!ui_->cmdClose->isEnabled()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ImportExportWindow::reject() {
  if (ui_->cmdClose->isEnabled()) QDialog::reject();
}

}  // namespace quarvel::ui
