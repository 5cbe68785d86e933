#include "ui/ParametersWindow.h"

#include "crawl/Program.h"
#include "ui_ParametersWindow.h"

namespace quarvel::ui {

// The rows come from the program's own usage table, so that the window and
// "/?" without a display always agree.
const std::vector<std::pair<std::string, std::string>>& ParameterRows() {
  static const std::vector<std::pair<std::string, std::string>> rows = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const UsageRow& row : UsageRows()) out.emplace_back(row.parameter, row.text);
    return out;
  }();
  return rows;
}

std::string ParameterUsageText() {
  return UsageText();
}

ParametersWindow::ParametersWindow(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ParametersWindow>()) {
  ui_->setupUi(this);
  QFont heading = ui_->lblUsage->font();
  heading.setBold(true);
  ui_->lblUsage->setFont(heading);
  connect(ui_->cmdClose, &QPushButton::clicked, this, &QDialog::accept);
  // Fixed size.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

ParametersWindow::~ParametersWindow() = default;

}  // namespace quarvel::ui
