#pragma once

// A one-line display label that never asks for more width than a few
// characters: a long text is drawn cut short with "…" and shown whole in the
// tooltip. text() keeps the whole text. The main window's Status and Site
// labels use it, so a long page title or status cannot widen the window.

#include <QLabel>

namespace quarvel::ui {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // Sets the whole text; the tooltip carries it while it is cut short.
  void SetText(const QString& text);
  // True when the text does not fit and is drawn cut short.
  bool Elided() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect TextRect() const;
  void UpdateToolTip();
};

}  // namespace quarvel::ui
