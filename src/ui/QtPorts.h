#pragma once

// The Qt side of the ports through which the core reaches the window and the
// desktop: EventPump, Prompter and Desktop. (MainView is the main window
// itself, MainWindow.)

#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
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

// Message, confirmation and input boxes titled "Quarvel"; a confirmation's
// default button is No. (Without a display the program runs on the console
// ports instead, which answer every box with its default.)
class QtPrompter : public Prompter {
 public:
  void ShowMessage(const std::string& text, MessageIcon icon) override;
  bool Confirm(const std::string& text) override;
  std::string Input(const std::string& title, const std::string& prompt,
                    const std::string& initial) override;

  // The window the boxes are centred on; the active window when unset.
  void SetOwner(QWidget* owner) { owner_ = owner; }

 private:
  QWidget* Owner() const;
  QWidget* owner_ = nullptr;
};

// Documents and web addresses through the desktop's opener; help in the
// program's own help window.
class QtDesktop : public Desktop {
 public:
  QtDesktop();
  ~QtDesktop() override;

  void OpenDocument(const std::string& path) override;
  void OpenUrl(const std::string& url) override;
  // 0 shows the contents.
  void ShowHelp(int context) override;

  // The opener, QDesktopServices::openUrl unless a test replaces it.
  std::function<void(const QUrl&)> opener;
  HelpWindow* Help();

 private:
  // Guarded: while a modal dialog owns the help window, the dialog may
  // delete it first.
  QPointer<HelpWindow> help_;
};

}  // namespace quarvel::ui
