#include "ui/QtPorts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

#include "ui/DisplayText.h"
#include "ui/HelpWindow.h"

namespace quarvel::ui {

namespace {
const QString kTitle = QStringLiteral("Quarvel");
constexpr int kInputColumns = 60;

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}
}  // namespace

void QtEventPump::Pump() {
  QCoreApplication::processEvents();
}

QWidget* QtPrompter::Owner() const {
  return owner_ != nullptr ? owner_ : QApplication::activeWindow();
}

void QtPrompter::ShowMessage(const std::string& text, MessageIcon icon) {
  QMessageBox box(ToQtIcon(icon), kTitle, ToDisplay(text), QMessageBox::Ok, Owner());
  box.exec();
}

bool QtPrompter::Confirm(const std::string& text) {
  // No is the default: a box answered by a reflexive Enter never empties a
  // table.
  QMessageBox box(QMessageBox::Question, kTitle, ToDisplay(text),
                  QMessageBox::Yes | QMessageBox::No, Owner());
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::string QtPrompter::Input(const std::string& title, const std::string& prompt,
                              const std::string& initial) {
  QInputDialog dialog(Owner());
  dialog.setWindowTitle(ToDisplay(title));
  dialog.setLabelText(ToDisplay(prompt));
  dialog.setTextValue(ToDisplay(initial));
  dialog.setInputMode(QInputDialog::TextInput);
  if (auto* edit = dialog.findChild<QLineEdit*>()) {
    // Wide enough for a real web address: 60 average characters.
    const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * kInputColumns + frame + 8);
    // Showing the box selects its text; the cursor goes after it instead,
    // so typing adds to an initial "http://" rather than replacing it. Runs
    // from the box's own event loop, after it was shown.
    QMetaObject::invokeMethod(
        edit,
        [edit] {
          edit->deselect();
          edit->end(false);
        },
        Qt::QueuedConnection);
  }
  if (dialog.exec() != QDialog::Accepted) return initial;
  const QString typed = dialog.textValue();
  // Untouched text keeps its bytes.
  if (typed == ToDisplay(initial)) return initial;
  return FromDisplay(typed);
}

QtDesktop::QtDesktop() : opener([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

QtDesktop::~QtDesktop() {
  delete help_;
}

void QtDesktop::OpenDocument(const std::string& path) {
  if (opener) opener(QUrl::fromLocalFile(ToDisplay(path)));
}

void QtDesktop::OpenUrl(const std::string& url) {
  // The address as the page gave it; the result is not examined.
  if (opener) opener(QUrl(ToDisplay(url), QUrl::TolerantMode));
}

HelpWindow* QtDesktop::Help() {
  if (help_ == nullptr) help_ = new HelpWindow();
  return help_;
}

void QtDesktop::ShowHelp(int context) {
  Help()->ShowContext(context);
}

}  // namespace quarvel::ui
