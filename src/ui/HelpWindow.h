#pragma once

// The help: one HTML document (help/index.html, compiled in as a resource)
// shown in the program's own help window, so it works offline and without a
// browser. Help contexts are numbers carried by widgets in the dynamic
// property "helpContext"; F1 opens the context of the focused control, found
// by walking up its parents.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QTextBrowser;

namespace quarvel {
class Desktop;
}

namespace quarvel::ui {

inline constexpr const char* kHelpContextProperty = "helpContext";
// Context 0 is the contents.
inline constexpr int kHelpContents = 0;
inline constexpr int kHelpGettingStarted = 101;

struct HelpTopic {
  int context;
  const char* anchor;
};
// Every help context the windows use, with the anchor of its topic.
const std::vector<HelpTopic>& HelpTopics();
// The anchor of a context; empty for the contents and for unknown numbers.
std::string HelpAnchor(int context);
// The address of a context's topic in the help document.
QUrl HelpUrl(int context);

// The help context of `widget` or of its nearest parent that has one; 0 when
// none has.
int HelpContextOf(const QWidget* widget);

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  // Shows the window at a context's topic (0: contents).
  void ShowContext(int context);
  // Shows a local HTML document (a report the desktop could not open) in
  // the same window, with a line above it that names the file.
  void ShowDocument(const QString& path);
  QUrl Source() const;
  QTextBrowser* Browser() const { return browser_; }
  // The line above the document: the file shown, empty for the help.
  QString Note() const;

 private:
  void Present();
  QTextBrowser* browser_;
  QLabel* note_;
};

// Catches F1 application-wide: a focused control with a help context opens
// that context; without one, F1 is left to the window's own shortcut (the
// main window's Help > Contents).
class HelpKeyFilter : public QObject {
  Q_OBJECT
 public:
  explicit HelpKeyFilter(Desktop& desktop, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Desktop& desktop_;
};

}  // namespace quarvel::ui
