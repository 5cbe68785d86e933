#pragma once

// The properties window of one saved page: not modal, so the main window
// stays usable; a later Properties command refills the same window.

#include <QDialog>
#include <memory>

#include "ports/MainView.h"

namespace Ui {
class PropertiesDialog;
}

namespace quarvel::ui {

class PropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PropertiesDialog(QWidget* parent = nullptr);
  ~PropertiesDialog() override;

  // Fills the labels from a row of the saved-page list; the size is shown
  // formatted by FormatCount, followed by " bytes".
  void Fill(const SavedPageRow& row);
  // The text lblFileSize shows for a file-size text.
  static std::string FileSizeText(const std::string& fileSize);

  Ui::PropertiesDialog* Form() const { return ui_.get(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // On each activation: the desktop's icon of HTML documents.
  void ShowPageIcon();
  std::unique_ptr<Ui::PropertiesDialog> ui_;
};

}  // namespace quarvel::ui
