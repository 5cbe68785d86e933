#include "ui/OutcomeLine.h"

#include <QDialog>
#include <QLabel>
#include <algorithm>

namespace quarvel::ui {

namespace {
constexpr int kGap = 8;
}

OutcomeLine::OutcomeLine(QDialog* window, QWidget* close)
    : window_(window),
      close_(close),
      label_(new QLabel(window)),
      designedHeight_(window->height()),
      closeTop_(close->y()) {
  label_->setObjectName(QStringLiteral("lblOutcome"));
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->hide();
}

void OutcomeLine::Show(const QString& text) {
  if (text.isEmpty()) {
    Clear();
    return;
  }
  // From the left edge of the status label's column to the button.
  const int left = 12;
  const int width = close_->x() - kGap - left;
  label_->setText(text);
  label_->setToolTip(text);
  const int needed = std::max(close_->height(), label_->heightForWidth(width));
  label_->setGeometry(left, closeTop_, width, needed);
  label_->show();
  window_->setFixedSize(window_->width(),
                        std::max(designedHeight_, designedHeight_ + needed - close_->height()));
}

void OutcomeLine::Clear() {
  label_->clear();
  label_->setToolTip({});
  label_->hide();
  window_->setFixedSize(window_->width(), designedHeight_);
}

}  // namespace quarvel::ui
