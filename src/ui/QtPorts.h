#pragma once

// The Qt side of the ports through which the core reaches the window and the
// desktop: EventPump, Prompter and Desktop. (MainView is the main window
// itself, MainWindow.)

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ports/ConsolePorts.h"
#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "ports/Prompter.h"

class QWidget;

namespace quarvel::ui {

class HelpWindow;

// Lets pending window events run once. While paced (the main window's
// crawl session), a pump runs the events only when the window has shown
// something new since the last run (MarkChanged), or when kPaceInterval has
// passed: the crawl pumps some sixty times a page, most of them while it
// waits for a response with nothing new to show, and those runs were a
// quarter of the crawl's time in the window. Input (Stop) and timers are
// still served thirty times a second at least.
class QtEventPump : public EventPump {
 public:
  static constexpr std::chrono::milliseconds kPaceInterval{33};
  void Pump() override;
  void SetPaced(bool paced) { paced_ = paced; }
  void MarkChanged() { changed_ = true; }

 private:
  SystemClock clock_;
  bool paced_ = false;
  bool changed_ = false;
  std::chrono::steady_clock::time_point last_{};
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
  // Yes, No and Cancel; Cancel is the default.
  Answer AskYesNoCancel(const std::string& text) override;
  // Qt's own file dialog (the same on every desktop): it opens in the folder
  // of the file chosen last (else the current directory), which it never
  // changes. "*.*" of a filter is shown as "*", the pattern of every file
  // here. Both dialogs refuse a read-only file.
  std::optional<std::string> AskOpenFile(const FileQuestion& question) override;
  std::optional<std::string> AskSaveFile(const FileQuestion& question) override;

  // The window the boxes are centred on; the active window when unset.
  void SetOwner(QWidget* owner) { owner_ = owner; }

 private:
  QWidget* Owner() const;
  std::optional<std::string> AskFile(const FileQuestion& question, bool save);
  QWidget* owner_ = nullptr;
  QString lastFolder_;
};

// The name filters of a file dialog for a filter of the form
// "Text Files (*.txt)|*.txt|All Files (*.*)|*.*", with "*.*" as "*".
QStringList FileDialogFilters(const std::string& filter);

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

  // The opener, QDesktopServices::openUrl unless a test replaces it; false
  // when the desktop has no program for the address. A document that it
  // cannot open is shown in the help window, which names the file.
  std::function<bool(const QUrl&)> opener;
  HelpWindow* Help();

 private:
  // Guarded: while a modal dialog owns the help window, the dialog may
  // delete it first.
  QPointer<HelpWindow> help_;
};

}  // namespace quarvel::ui
