#pragma once

// The progress window of the import and export commands, frmImpExp: the
// operation text in its caption and lblStatus, the gauge progbar2, the
// button cmdClose and the hidden txtFile with the chosen file. It runs the
// transfer it is given the moment it appears; it has no title-bar buttons,
// and it closes only by "Close", which the transfer enables when it ends,
// with the outcome on the line beside it.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "data/Transfer.h"

namespace Ui {
class ImportExportWindow;
}

namespace quarvel::ui {

class OutcomeLine;

class ImportExportWindow : public QDialog, public TransferWindow {
  Q_OBJECT
 public:
  explicit ImportExportWindow(QWidget* parent = nullptr);
  ~ImportExportWindow() override;
  Ui::ImportExportWindow* Form() const { return ui_.get(); }

  // TransferWindow.
  void SetOperationText(const std::string& text) override;
  void SetGauge(int percent) override;
  void SetCloseEnabled(bool enabled) override;
  void ShowOutcome(const std::string& text) override;
  void ShowModal(const std::string& file, const std::function<void()>& shown) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window only while "Close" could.
  void reject() override;

 private:
  void RunShown();

  std::unique_ptr<Ui::ImportExportWindow> ui_;
  std::unique_ptr<OutcomeLine> outcome_;
  std::function<void()> shown_;
};

}  // namespace quarvel::ui
