#pragma once

// The line of a progress window that says how its work ended ("3 of 5 lines
// taken; 2 skipped: ..."), below the gauge and left of "Close", so that the
// window's status label keeps its operation text. The text wraps; when it
// needs more room than the button's row gives, the fixed-size window grows
// downward by what it needs.

#include <QString>

class QDialog;
class QLabel;
class QWidget;

namespace quarvel::ui {

class OutcomeLine {
 public:
  // `close`: the window's Close button, whose row the line shares, at the
  // bottom of the window of the designed fixed size.
  OutcomeLine(QDialog* window, QWidget* close);

  void Show(const QString& text);
  // Empty and hidden, the window at its designed size again.
  void Clear();
  QLabel* Label() const { return label_; }

 private:
  QDialog* window_;
  QWidget* close_;
  QLabel* label_;
  int designedHeight_;
  int closeTop_;
};

}  // namespace quarvel::ui
