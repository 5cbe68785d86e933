/*
 * Reports failures in one place: ShowApplicationError tries the installed handler, then the
 * prompter, then standard error. RunGuarded turns an exception into such a report and a false
 * result, and QuarvelApplication::notify runs Qt's event dispatch inside it. Handler and prompter
 * are shared by the whole process, and the prompter is a plain pointer that must stay valid while
 * installed.
 */
#include "ui/AppErrors.h"

#include <exception>
#include <iostream>

#include "ports/Prompter.h"

// Resources of a static library must be registered by hand.
static void InitIconResource() {
  // The macro declares a global function, so it has to be expanded outside the namespace.
  Q_INIT_RESOURCE(icons);
}

namespace quarvel::ui {

namespace {
ErrorHandler& Handler() {
  static ErrorHandler handler;
  return handler;
}
Prompter*& ErrorPrompter() {
  static Prompter* prompter = nullptr;
  return prompter;
}
}  // namespace

void SetApplicationErrorPrompter(Prompter* prompter) {
  ErrorPrompter() = prompter;
}

Prompter* ApplicationErrorPrompter() {
  return ErrorPrompter();
}

void SetApplicationErrorHandler(ErrorHandler handler) {
  Handler() = std::move(handler);
}

void ShowApplicationError(const std::string& text) {
  if (Handler()) {
    Handler()(text);
    return;
  }
  if (ErrorPrompter() == nullptr) {
    std::cerr << "Quarvel: " << text << std::endl;
    return;
  }
  ErrorPrompter()->ShowMessage(text, MessageIcon::Error);
}

bool RunGuarded(const std::function<void()>& action) {
  try {
    // An empty action counts as success.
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
  setWindowIcon(ProgramIcon());
}

QIcon ProgramIcon() {
  InitIconResource();
  return QIcon(QStringLiteral(":/icons/quarvel.svg"));
}

// After an exception handled is still false, so Qt sees the event as not handled.
bool QuarvelApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace quarvel::ui
