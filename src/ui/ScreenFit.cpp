#include "ui/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>

namespace quarvel::ui {

namespace {

constexpr const char* kScrolledProperty = "quarvelScrolledBody";
// On a body whose controls are placed by hand: it is sized to hold them.
constexpr const char* kPlacedProperty = "quarvelPlacedBody";

QScreen* ScreenOf(const QWidget* window) {
  if (const QWidget* parent = window->parentWidget(); parent != nullptr) {
    return parent->window()->screen();
  }
  QScreen* screen = window->screen();
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// What the frame adds around the client area: known once the window has a
// platform window (a window manager tells it only after the first showing).
QMargins FrameOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

bool Fits(QSize size, QSize room) {
  return size.width() <= room.width() && size.height() <= room.height();
}

// The program's own windows, whose bodies may be moved into a scroll area;
// Qt's own boxes and dialogs manage their controls themselves, and a main
// window's layout holds its menu and status bars, which stay where they are.
bool OwnWindow(const QWidget* window) {
  return std::strncmp(window->metaObject()->className(), "quarvel::", 9) == 0 &&
         qobject_cast<const QMainWindow*>(window) == nullptr;
}

// Puts the controls of `window` into a scroll area that fills it: the
// window's layout with them, or, for a window whose controls are placed by
// hand, the controls at their places in a body of the window's size.
void ScrollBody(QWidget* window) {
  if (window->property(kScrolledProperty).toBool()) return;
  window->setProperty(kScrolledProperty, true);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("scrolledBody"));
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("bodyScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  if (QLayout* layout = window->layout(); layout != nullptr) {
    // Taken from the window, its controls with it.
    body->setLayout(layout);
    scroll->setWidgetResizable(true);
  } else {
    const QSize designed = window->size();
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isWindow() || qobject_cast<QSizeGrip*>(child) != nullptr) continue;
      const QRect place = child->geometry();
      const bool hidden = child->isHidden();
      child->setParent(body);
      child->setGeometry(place);
      child->setHidden(hidden);
    }
    body->setFixedSize(designed);
    body->setProperty(kPlacedProperty, true);
  }
  scroll->setWidget(body);
  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  // A window of a fixed size may now be as small as the screen needs.
  window->setMinimumSize(0, 0);
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QSize MinimumOf(QWidget* window) {
  if (QLayout* layout = window->layout(); layout != nullptr) {
    layout->invalidate();
    layout->activate();
  }
  return window->minimumSize().expandedTo(window->minimumSizeHint());
}

// The size `window` asks for in `room`: its own, or for a scrolled body the
// body's with room for the scroll bar that the screen's short side needs, so
// that a body too tall for the screen scrolls only up and down.
QSize Wanted(const QWidget* window, QSize room) {
  const auto* body = window->findChild<QWidget*>(QStringLiteral("scrolledBody"));
  if (body == nullptr) return window->size();
  QSize wanted = body->property(kPlacedProperty).toBool() ? body->size() : body->sizeHint();
  const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
  const QSize needed = wanted;
  if (needed.height() > room.height()) wanted.rwidth() += bar;
  if (needed.width() > room.width()) wanted.rheight() += bar;
  return wanted.expandedTo(window->size().boundedTo(needed));
}

}  // namespace

QRect AvailableArea(const QWidget* window) {
  const QScreen* screen = ScreenOf(window);
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// A body placed by hand holds its visible controls with the margin they
// keep from its top left corner, also after they moved or grew.
void SizePlacedBody(QWidget* window) {
  auto* body = window->findChild<QWidget*>(QStringLiteral("scrolledBody"));
  if (body == nullptr || !body->property(kPlacedProperty).toBool()) return;
  const QRect held = body->childrenRect();
  body->setFixedSize(held.right() + 1 + std::max(0, held.left()),
                     held.bottom() + 1 + std::max(0, held.top()));
}

void FitToScreen(QWidget* window) {
  const QRect area = AvailableArea(window);
  if (area.isEmpty()) return;
  const QMargins frame = FrameOf(window);
  const QSize room = area.size().shrunkBy(frame);
  SizePlacedBody(window);
  if (!Fits(window->size(), room) || !Fits(MinimumOf(window), room)) {
    const bool fixed = window->minimumSize() == window->maximumSize();
    // A row of tabs wider than the screen scrolls its tabs.
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) tabs->setUsesScrollButtons(true);
    if (!Fits(MinimumOf(window), room) && OwnWindow(window)) ScrollBody(window);
    const QSize fitted = Wanted(window, room).boundedTo(room).expandedTo(MinimumOf(window));
    if (fixed) {
      window->setFixedSize(fitted);  // stays of a fixed size, as it was drawn
    } else {
      window->resize(fitted);
    }
  }
  // Moved inside the area when it would stand out of it.
  const QRect outer = window->geometry().marginsAdded(frame);
  if (!area.contains(outer)) {
    const int x =
        std::clamp(outer.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(outer.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    window->move(x, y);
  }
}

bool ScreenFitFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    const Qt::WindowType type = widget->windowType();
    if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog)) FitToScreen(widget);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quarvel::ui
