/*
 * Shows a modal dialog whose Label1 works as a link: the dialog filters the label's events and
 * turns a left-button release into OpenHomePage. The address is opened through the Desktop given
 * to SetDesktop; while that is null, a click has no effect. Exceptions from opening it are
 * reported by RunGuarded.
 */
#include "ui/AboutBox.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStyle>

#include "base/Installation.h"
#include "ports/Desktop.h"
#include "ui/AppErrors.h"
#include "ui/DisplayText.h"
#include "ui_AboutBox.h"

namespace quarvel::ui {

// Nothing is inserted before path, so it must begin with a slash.
std::string MakerUrl(const char* path) {
  return std::string("http://") + kMakerHost + path;
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutBox>()) {
  ui_->setupUi(this);
  // A sizeable tool window.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  ui_->ProgramIcon->setPixmap(ProgramIcon().pixmap(48, 48));
  SetPixelFont(ui_->ProductName, QStringLiteral("Arial"), 16, true);
  SetPixelFont(ui_->Label1, QStringLiteral("Arial"), 11);
  QFont link = ui_->Label1->font();
  link.setUnderline(true);
  ui_->Label1->setFont(link);
  ui_->Label1->setStyleSheet(QStringLiteral("color: navy;"));
  ui_->Label1->setText(ToDisplay(MakerUrl("/")));
  ui_->Label1->installEventFilter(this);
  connect(ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because unique_ptr needs the complete Ui::AboutBox to delete it.
AboutBox::~AboutBox() = default;

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->Label1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OpenHomePage();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void AboutBox::OpenHomePage() {
  if (desktop_ != nullptr) RunGuarded([&] { desktop_->OpenUrl(MakerUrl("/")); });
}

}  // namespace quarvel::ui
