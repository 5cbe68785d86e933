#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ui {
class ParametersWindow;
}

namespace quarvel::ui {

// The switches the parameters window lists, with their texts, in order.
const std::vector<std::pair<std::string, std::string>>& ParameterRows();
// The window's contents as plain text, for "/?" without a display: the
// heading, then one line per switch.
std::string ParameterUsageText();

class ParametersWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ParametersWindow(QWidget* parent = nullptr);
  ~ParametersWindow() override;
  Ui::ParametersWindow* Form() const { return ui_.get(); }

 private:
  std::unique_ptr<Ui::ParametersWindow> ui_;
};

}  // namespace quarvel::ui
