#pragma once

// Keeps the program's windows within the screen they are shown on. A window
// larger than the screen's available area (the screen less its panels), its
// frame included, is made smaller and moved inside it. When its controls
// need more room than that, its body is put into a scroll area first (and a
// tab bar that would make it too wide scrolls its tabs instead), so that no
// control is ever out of the user's reach.

#include <QObject>
#include <QRect>

class QWidget;

namespace quarvel::ui {

// The available area of the screen `window` is on (or opens on: its
// parent's), in the window's coordinates of the desktop.
QRect AvailableArea(const QWidget* window);

// Fits the top-level `window` into AvailableArea as said above. Leaves a
// window that fits as it is.
void FitToScreen(QWidget* window);

// Fits every window of the program as it is shown: an event filter for the
// application (UiWindows installs it).
class ScreenFitFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quarvel::ui
