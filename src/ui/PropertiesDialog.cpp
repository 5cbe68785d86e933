#include "ui/PropertiesDialog.h"

#include <QEvent>
#include <QIcon>
#include <QStyle>
#include <algorithm>

#include "base/TextSearch.h"
#include "ui/DisplayText.h"
#include "ui/ScreenFit.h"
#include "ui_PropertiesDialog.h"

namespace quarvel::ui {

namespace {
// The designed window, and the two lines its title label holds.
constexpr int kWidth = 359;
constexpr int kHeight = 398;
constexpr int kTitleHeight = 36;
}  // namespace

PropertiesDialog::PropertiesDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PropertiesDialog>()) {
  ui_->setupUi(this);
  // Single border without title-bar buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(kWidth, kHeight);
  setModal(false);
  QFont title = ui_->lblWebSiteTitle->font();
  title.setBold(true);
  ui_->lblWebSiteTitle->setFont(title);
  connect(ui_->OKBtn, &QPushButton::clicked, this, &QWidget::close);
}

PropertiesDialog::~PropertiesDialog() = default;

std::string PropertiesDialog::FileSizeText(const std::string& fileSize) {
  if (text::EqualsNoCase(fileSize, "unknown")) return fileSize + " bytes";
  return FormatCount(std::string_view(fileSize)) + " bytes";
}

void PropertiesDialog::Fill(const SavedPageRow& row) {
  ui_->lblWebSiteTitle->setText(ToDisplay(row.title));
  // The whole title, wrapped: a title of more than two lines makes the
  // window taller by what the label needs beyond its designed height.
  QLabel* title = ui_->lblWebSiteTitle;
  const int needed = std::max(kTitleHeight, title->heightForWidth(title->minimumWidth()));
  title->setMinimumHeight(needed);
  setFixedSize(kWidth, kHeight + needed - kTitleHeight);
  // Filled while shown: kept within the screen as when it was shown.
  if (isVisible()) FitToScreen(this);
  ui_->memDesc->setPlainText(ToDisplay(row.description));
  ui_->lblURL->setText(ToDisplay(row.url));
  ui_->lblEmail->setText(ToDisplay(row.email));
  ui_->lblModified->setText(ToDisplay(row.lastModified));
  ui_->lblFileSize->setText(ToDisplay(FileSizeText(row.fileSize)));
  // The labels keep their fixed sizes; the full text is a hover away.
  ui_->lblURL->setToolTip(ui_->lblURL->text());
  ui_->lblEmail->setToolTip(ui_->lblEmail->text());
}

void PropertiesDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) ShowPageIcon();
}

void PropertiesDialog::ShowPageIcon() {
  // The desktop's icon of HTML documents; the generic file icon when the
  // icon theme has none.
  const QIcon icon =
      QIcon::fromTheme(QStringLiteral("text-html"), style()->standardIcon(QStyle::SP_FileIcon));
  if (!icon.isNull()) ui_->Image1->setPixmap(icon.pixmap(32, 32));
}

}  // namespace quarvel::ui
