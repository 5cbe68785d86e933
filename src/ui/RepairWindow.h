#pragma once

// The repair progress window, frmRepair: shown modally by Database > Repair
// Database, it repairs the database, que and track tables in that order the
// moment it appears, with the table's name in lblStatus and its progress in
// progbar2, and offers "Close" when it is done, with what each repair did
// on the line beside it.

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "data/TableRepair.h"

namespace Ui {
class RepairWindow;
}

namespace quarvel {
class EventPump;
class Prompter;
}  // namespace quarvel

namespace quarvel::ui {

class OutcomeLine;

// The tables in the order the window repairs them.
enum class RepairTarget { Database, Que, Track, Responses };

struct RepairHooks {
  // Installs `progress` as the table's repair-progress handler and repairs
  // the table; throws (EngineError) when it cannot.
  std::function<RepairResult(RepairTarget table, RepairProgressHandler progress)> repairTable;
  // Whether the responses table is repaired after the three (its file is
  // there); unset: it is not.
  std::function<bool()> repairsResponses;
};

class RepairWindow : public QDialog {
  Q_OBJECT
 public:
  explicit RepairWindow(QWidget* parent = nullptr);
  ~RepairWindow() override;

  void SetHooks(RepairHooks hooks) { hooks_ = std::move(hooks); }
  // The pump of RepairProgress (nullptr: none) and the box that reports what
  // a repair recovered (nullptr: none).
  void SetPump(EventPump* pump) { pump_ = pump; }
  void SetPrompter(Prompter* prompter) { prompter_ = prompter; }

  Ui::RepairWindow* Form() const { return ui_.get(); }
  bool Running() const { return running_; }
  // What the last run repaired, in order (fewer than three after a failure).
  const std::vector<RepairResult>& Results() const { return results_; }

 public slots:
  void reject() override;  // Escape: ignored while the repair runs

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void RunRepair();
  void RepairProgress(std::uint16_t value);

  std::unique_ptr<Ui::RepairWindow> ui_;
  std::unique_ptr<OutcomeLine> outcome_;
  RepairHooks hooks_;
  EventPump* pump_ = nullptr;
  Prompter* prompter_ = nullptr;
  bool running_ = false;
  std::vector<RepairResult> results_;
  // The tables of the run in progress or the last one.
  size_t steps_ = 3;
};

}  // namespace quarvel::ui
