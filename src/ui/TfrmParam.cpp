/*
 * Holds the command-line options in one table, lays them out as aligned usage text, and runs a
 * small dialog whose close button accepts it. Callers that list the options and the usage text
 * read the same rows.
 */
#include "ui/TfrmParam.h"

#include "ui_TfrmParam.h"

namespace quarvel::ui {

const std::vector<std::pair<std::string, std::string>>& ParameterRows() {
  static const std::vector<std::pair<std::string, std::string>> rows = {
      {"/start", "Automatically start indexing and close when finished"},
      {"/flush:que", "Clear the que database"},
      {"/flush:track", "Clear the track database"},
      {"/flush:database", "Clear the database of indexed web pages"},
      {"/flush:all", "Clear all three database files"},
      {"/importque:(file)", "Import new que"},
  };
  return rows;
}

std::string ParameterUsageText() {
  std::string text = "Usage: harvik [options]\n";
  size_t width = 0;
  for (const auto& row : ParameterRows()) width = std::max(width, row.first.size());
  for (const auto& [option, meaning] : ParameterRows()) {
    // The first loop must have found the widest option, or this unsigned subtraction would wrap.
    // "/importque:(file)" has 17 characters, so "/start" with 6 is followed by 13 blanks.
    text += "  " + option + std::string(width - option.size() + 2, ' ') + meaning + "\n";
  }
  return text;
}

TfrmParam::TfrmParam(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfrmParam>()) {
  ui_->setupUi(this);
  QFont heading = ui_->lblUsage->font();
  heading.setBold(true);
  ui_->lblUsage->setFont(heading);
  connect(ui_->cmdClose, &QPushButton::clicked, this, &TfrmParam::cmdCloseClick);
  // Fixed size.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // The layout holds the dialog at its size hint on each platform; the fixed-size flag above
  // concerns Windows alone.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TfrmParam::~TfrmParam() = default;

void TfrmParam::cmdCloseClick() {
  accept();
}

}  // namespace quarvel::ui
