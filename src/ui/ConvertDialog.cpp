#include "ui/ConvertDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>

#include "ui/AppErrors.h"
#include "ui/DisplayText.h"
#include "ui_ConvertDialog.h"

namespace quarvel::ui {

ConvertDialog::ConvertDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConvertDialog>()) {
  ui_->setupUi(this);
  SetPixelFont(this, QStringLiteral("Verdana"), 13);
  // A single border with a close box: no resizing, no other buttons.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(437, 178);
  connect(ui_->cmdConvert, &QPushButton::clicked, this, &ConvertDialog::StartConversion);
  connect(ui_->cmdAbort, &QPushButton::clicked, this, &ConvertDialog::AbortConversion);
  connect(ui_->cmdClose, &QPushButton::clicked, this, &QDialog::accept);
}

ConvertDialog::~ConvertDialog() = default;

void ConvertDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FillTargets();
}

void ConvertDialog::FillTargets() {
  std::vector<std::string> names;
  RunGuarded([&] {
    if (hooks_.loadTargets) names = hooks_.loadTargets();
  });
  QComboBox* list = ui_->cboDBTo;
  list->clear();
  // The names come sorted; each keeps its bytes for TargetName.
  for (const std::string& name : names) {
    list->addItem(ToDisplay(name), QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  }
  if (list->count() > 0) list->setCurrentIndex(0);
}

std::string ConvertDialog::TargetName() const {
  const QComboBox* list = ui_->cboDBTo;
  const int index = list->currentIndex();
  if (index >= 0 && list->currentText() == list->itemText(index)) {
    return list->itemData(index).toByteArray().toStdString();
  }
  return FromDisplay(list->currentText());
}

void ConvertDialog::SetProgress(int percent) {
  ui_->progbar2->setValue(percent);
}

void ConvertDialog::SetRunning(bool running) {
  running_ = running;
  ui_->cmdConvert->setEnabled(!running);
  ui_->cmdClose->setEnabled(!running);
  ui_->cmdAbort->setEnabled(running);
}

void ConvertDialog::StartConversion() const {
  if (running_) return;
  const std::string target = TargetName();
  RunGuarded([&] {
    if (hooks_.convert) hooks_.convert(target);
  });
}

void ConvertDialog::AbortConversion() const {
  RunGuarded([&] {
    if (hooks_.abort) hooks_.abort();
  });
}

// The close box (or Escape) while a conversion runs aborts it: the window
// goes, and the conversion stops before its next record instead of going on
// unseen.
void ConvertDialog::closeEvent(QCloseEvent* event) {
  if (running_) AbortConversion();
  QDialog::closeEvent(event);
}

void ConvertDialog::reject() {
  if (running_) AbortConversion();
  QDialog::reject();
}

}  // namespace quarvel::ui
