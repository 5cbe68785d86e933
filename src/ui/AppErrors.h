#pragma once

// The application's general error box. Every window handler runs through
// RunGuarded, so an exception that escapes it is shown with its text and the
// program goes on; QuarvelApplication::notify is the last net for anything
// thrown from an event handler outside a guarded call.

#include <QApplication>
#include <functional>
#include <string>

namespace quarvel::ui {

// Shows `text` in an error box titled "Quarvel" (headless: one line on
// standard error). Replaceable for tests.
void ShowApplicationError(const std::string& text);
using ErrorHandler = std::function<void(const std::string& text)>;
// Installs a handler in place of the box; an empty handler restores the box.
void SetApplicationErrorHandler(ErrorHandler handler);

// Runs `action`; an exception is reported through ShowApplicationError.
// Returns false when one was caught.
bool RunGuarded(const std::function<void()>& action);

class QuarvelApplication : public QApplication {
 public:
  QuarvelApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quarvel::ui
