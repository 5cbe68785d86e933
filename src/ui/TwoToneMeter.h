#pragma once

// The main window's progress meter: light blue filling a black bar, its
// percentage written across both. No one text colour reads well on both
// (white on the light blue is about 1.7:1, black on the black bar nothing),
// so the text is drawn twice, each time clipped to one side of the fill's
// edge: dark over the fill, white over the bar.

#include <QColor>
#include <QProxyStyle>

class QProgressBar;

namespace quarvel::ui {

struct MeterColours {
  QColor bar{Qt::black};
  QColor border{Qt::gray};
  QColor fill{124, 210, 252};
  QColor textOnBar{Qt::white};
  QColor textOnFill{Qt::black};
};

// Draws a horizontal QProgressBar in `colours`, the rest as the base style
// does.
class TwoToneMeterStyle : public QProxyStyle {
 public:
  explicit TwoToneMeterStyle(MeterColours colours = {});
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;

 private:
  MeterColours colours_;
};

// Gives `bar` the style above (owned by the bar).
void MakeTwoToneMeter(QProgressBar* bar, MeterColours colours = {});

// Where the fill of `bar` drawn in `area` ends: the x of the first pixel
// column that is not filled.
int FillEdge(const QRect& area, int minimum, int maximum, int value);

}  // namespace quarvel::ui
