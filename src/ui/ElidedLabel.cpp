#include "ui/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace quarvel::ui {

namespace {

// The width the label asks for: room for a few characters and the ellipsis.
constexpr int kMinimumCharacters = 4;

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void ElidedLabel::SetText(const QString& text) {
  if (text == QLabel::text()) return;
  setText(text);
  UpdateToolTip();
}

QRect ElidedLabel::TextRect() const {
  const int m = margin();
  return contentsRect().adjusted(m + indent(), m, -m, -m);
}

bool ElidedLabel::Elided() const {
  return fontMetrics().horizontalAdvance(text()) > TextRect().width();
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize full = QLabel::minimumSizeHint();
  const QMargins frame = contentsMargins();
  const int extra = frame.left() + frame.right() + 2 * (frameWidth() + margin()) + indent();
  const int room = fontMetrics().horizontalAdvance(QLatin1Char('x')) * kMinimumCharacters +
                   fontMetrics().horizontalAdvance(QChar(0x2026));
  return {std::min(full.width(), room + extra), full.height()};
}

QSize ElidedLabel::sizeHint() const {
  // The height of a label, the width of the minimum: the layout's stretch
  // gives it the room there is, never the room its text would like.
  return {minimumSizeHint().width(), QLabel::sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  // The frame and the styled background as a label draws them, then the
  // text cut to the room.
  // QLabel's own painting would draw the whole text: the frame's is wanted.
  QFrame::paintEvent(event);  // NOLINT(bugprone-parent-virtual-call)
  QPainter painter(this);
  const QRect room = TextRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
  const auto flags =
      static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()).toInt());
  style()->drawItemText(&painter, room, flags, palette(), isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdateToolTip();
}

void ElidedLabel::UpdateToolTip() {
  const QString tip = Elided() ? text() : QString();
  if (tip != toolTip()) setToolTip(tip);
}

}  // namespace quarvel::ui
