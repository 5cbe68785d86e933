#include "ui/QtPorts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <iostream>

#include "ui/DisplayText.h"
#include "ui/Headless.h"
#include "ui/HelpWindow.h"

namespace quarvel::ui {

namespace {
const QString kTitle = QStringLiteral("Quarvel");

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

QtPrompter::QtPrompter(Mode mode, std::ostream* err)
    : headless_(mode == Mode::Headless || (mode == Mode::Auto && IsHeadless())),
      err_(err != nullptr ? err : &std::cerr) {}

QWidget* QtPrompter::Owner() const {
  return owner_ != nullptr ? owner_ : QApplication::activeWindow();
}

void QtPrompter::ShowMessage(const std::string& text, MessageIcon icon) {
  if (headless_) {
    *err_ << text << std::endl;
    return;
  }
  QMessageBox box(ToQtIcon(icon), kTitle, ToDisplay(text), QMessageBox::Ok, Owner());
  box.exec();
}

bool QtPrompter::Confirm(const std::string& text) {
  // No is the default: a box answered by a reflexive Enter, or by nobody on
  // a server, never empties a table.
  if (headless_) {
    *err_ << text << " [No]" << std::endl;
    return false;
  }
  QMessageBox box(QMessageBox::Question, kTitle, ToDisplay(text),
                  QMessageBox::Yes | QMessageBox::No, Owner());
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::string QtPrompter::Input(const std::string& title, const std::string& prompt,
                              const std::string& initial) {
  if (headless_) {
    *err_ << title << ": " << prompt << " [Cancel]" << std::endl;
    return initial;
  }
  QInputDialog dialog(Owner());
  dialog.setWindowTitle(ToDisplay(title));
  dialog.setLabelText(ToDisplay(prompt));
  dialog.setTextValue(ToDisplay(initial));
  dialog.setInputMode(QInputDialog::TextInput);
  if (dialog.exec() != QDialog::Accepted) return initial;
  const QString typed = dialog.textValue();
  // Untouched text keeps its bytes.
  if (typed == ToDisplay(initial)) return initial;
  return FromDisplay(typed);
}

QtDesktop::QtDesktop(bool headless)
    : opener([](const QUrl& url) { QDesktopServices::openUrl(url); }), headless_(headless) {}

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
  if (headless_) return;
  Help()->ShowContext(context);
}

}  // namespace quarvel::ui
