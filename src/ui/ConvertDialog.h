#pragma once

// Convert Database (frmConvert): the list of targets of databases.ini, the
// gauge and the buttons of a conversion. It is the conversion's view; the
// operations it starts arrive through ConvertHooks (ProgramWindows::Wire).

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Conversion.h"

namespace Ui {
class ConvertDialog;
}

namespace quarvel::ui {

struct ConvertHooks {
  // The targets, read each time the dialog opens (the box about an
  // unreadable databases.ini is the hook's).
  std::function<std::vector<std::string>()> loadTargets;
  // cmdConvert: a conversion to the target the combo box names.
  std::function<void(const std::string& target)> convert;
  // cmdAbort.
  std::function<void()> abort;
};

class ConvertDialog : public QDialog, public ConvertView {
  Q_OBJECT
 public:
  explicit ConvertDialog(QWidget* parent = nullptr);
  ~ConvertDialog() override;

  void SetHooks(ConvertHooks hooks) { hooks_ = std::move(hooks); }
  Ui::ConvertDialog* Form() const { return ui_.get(); }
  // The combo box's text as the target's name: the bytes of the entry when
  // one is shown unchanged, else what was typed.
  std::string TargetName() const;

  // ConvertView.
  void SetProgress(int percent) override;
  void SetRunning(bool running) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private slots:
  void StartConversion() const;  // cmdConvert
  void AbortConversion() const;  // cmdAbort

 private:
  void FillTargets();
  std::unique_ptr<Ui::ConvertDialog> ui_;
  ConvertHooks hooks_;
  bool running_ = false;
};

}  // namespace quarvel::ui
