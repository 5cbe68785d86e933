#pragma once

// The application's general error box. Every window handler runs through
// RunGuarded, so an exception that escapes it is shown with its text and the
// program goes on; QuarvelApplication::notify is the last net for anything
// thrown from an event handler outside a guarded call.

#include <QApplication>
#include <QIcon>
#include <functional>
#include <string>

namespace quarvel {
class Prompter;
}

namespace quarvel::ui {

// Shows `text` as the error box: an error message through the prompter of
// the windows (UiWindows installs its own: a box titled "Quarvel"). With no
// prompter installed, no window exists to show a box on, and the text goes
// to standard error as one line. Replaceable for tests.
void ShowApplicationError(const std::string& text);
// The prompter the error box goes through; nullptr: standard error.
void SetApplicationErrorPrompter(Prompter* prompter);
Prompter* ApplicationErrorPrompter();
using ErrorHandler = std::function<void(const std::string& text)>;
// Installs a handler in place of the box; an empty handler restores the box.
void SetApplicationErrorHandler(ErrorHandler handler);

// Runs `action`; an exception is reported through ShowApplicationError.
// Returns false when one was caught.
bool RunGuarded(const std::function<void()>& action);

// The program's icon (data/quarvel.svg, compiled in; drawn by Qt's SVG
// plugin). QuarvelApplication makes it every window's icon.
QIcon ProgramIcon();

class QuarvelApplication : public QApplication {
 public:
  QuarvelApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quarvel::ui
