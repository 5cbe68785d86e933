#include "ui/TwoToneMeter.h"

#include <QPainter>
#include <QProgressBar>
#include <QStyleOptionProgressBar>
#include <algorithm>

namespace quarvel::ui {

int FillEdge(const QRect& area, int minimum, int maximum, int value) {
  if (maximum <= minimum) return area.left();
  const qint64 done = std::clamp(value, minimum, maximum) - minimum;
  return area.left() + static_cast<int>(done * area.width() / (maximum - minimum));
}

TwoToneMeterStyle::TwoToneMeterStyle(MeterColours colours) : colours_(colours) {}

void TwoToneMeterStyle::drawControl(ControlElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
  const bool horizontal = bar != nullptr && (bar->state & State_Horizontal) != 0;
  if (element != CE_ProgressBar || !horizontal) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  painter->save();
  const QRect frame = bar->rect;
  painter->fillRect(frame, colours_.border);
  const QRect area = frame.adjusted(1, 1, -1, -1);
  painter->fillRect(area, colours_.bar);
  const int edge = FillEdge(area, bar->minimum, bar->maximum, bar->progress);
  const QRect filled(area.left(), area.top(), edge - area.left(), area.height());
  const QRect rest(edge, area.top(), area.right() + 1 - edge, area.height());
  painter->fillRect(filled, colours_.fill);
  if (bar->textVisible && !bar->text.isEmpty()) {
    const int align = static_cast<int>(bar->textAlignment) | Qt::AlignVCenter;
    const auto drawText = [&](const QRect& clip, const QColor& colour) {
      if (clip.isEmpty()) return;
      painter->setClipRect(clip);
      painter->setPen(colour);
      painter->drawText(area, align, bar->text);
    };
    drawText(filled, colours_.textOnFill);
    drawText(rest, colours_.textOnBar);
  }
  painter->restore();
}

void MakeTwoToneMeter(QProgressBar* bar, MeterColours colours) {
  auto* style = new TwoToneMeterStyle(colours);
  style->setParent(bar);
  bar->setStyle(style);
  bar->setAlignment(Qt::AlignCenter);
}

}  // namespace quarvel::ui
