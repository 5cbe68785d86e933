#pragma once

// The Qt side of the ports through which the core reaches the window and the
// desktop: EventPump, Prompter and Desktop. (MainView is the main window
// itself, MainWindow.)

#include <QString>
#include <QUrl>
#include <functional>
#include <iosfwd>
#include <string>

#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "ports/Prompter.h"

class QWidget;

namespace quarvel::ui {

class HelpWindow;

// Lets pending window events run once.
class QtEventPump : public EventPump {
 public:
  void Pump() override;
};

// Message, confirmation and input boxes titled "Quarvel". Headless, no box is
// shown: the text goes to `err` (standard error by default), a message is
// answered with OK, a confirmation with its default button No, an input box
// with Cancel.
class QtPrompter : public Prompter {
 public:
  enum class Mode { Auto, Windows, Headless };
  explicit QtPrompter(Mode mode = Mode::Auto, std::ostream* err = nullptr);

  void ShowMessage(const std::string& text, MessageIcon icon) override;
  bool Confirm(const std::string& text) override;
  std::string Input(const std::string& title, const std::string& prompt,
                    const std::string& initial) override;

  bool Headless() const { return headless_; }
  // The window the boxes are centred on; the active window when unset.
  void SetOwner(QWidget* owner) { owner_ = owner; }

 private:
  QWidget* Owner() const;
  bool headless_;
  std::ostream* err_;
  QWidget* owner_ = nullptr;
};

// Documents and web addresses through the desktop's opener; help in the
// program's own help window.
class QtDesktop : public Desktop {
 public:
  explicit QtDesktop(bool headless);
  ~QtDesktop() override;

  void OpenDocument(const std::string& path) override;
  void OpenUrl(const std::string& url) override;
  // 0 shows the contents; headless, nothing is shown.
  void ShowHelp(int context) override;

  // The opener, QDesktopServices::openUrl unless a test replaces it.
  std::function<void(const QUrl&)> opener;
  HelpWindow* Help();

 private:
  bool headless_;
  HelpWindow* help_ = nullptr;
};

}  // namespace quarvel::ui
