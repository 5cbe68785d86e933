#include "ui/AppErrors.h"

#include <QMessageBox>
#include <QWidget>
#include <exception>
#include <iostream>

#include "ui/DisplayText.h"
#include "ui/Headless.h"

namespace quarvel::ui {

namespace {
ErrorHandler& Handler() {
  static ErrorHandler handler;
  return handler;
}
}  // namespace

void SetApplicationErrorHandler(ErrorHandler handler) {
  Handler() = std::move(handler);
}

void ShowApplicationError(const std::string& text) {
  if (Handler()) {
    Handler()(text);
    return;
  }
  if (IsHeadless() || qApp == nullptr) {
    std::cerr << "Quarvel: " << text << std::endl;
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarvel"), ToDisplay(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

bool RunGuarded(const std::function<void()>& action) {
  try {
    if (action) action();
    return true;
  } catch (const std::exception& e) {
    ShowApplicationError(e.what());
  } catch (...) {
    ShowApplicationError("An unknown error occurred.");
  }
  return false;
}

QuarvelApplication::QuarvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The task-bar title. No display name: the platform would append it to
  // every window caption.
  setApplicationName(QStringLiteral("Quarvel"));
}

bool QuarvelApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace quarvel::ui
