#pragma once

// The Search tab of the Results window: the saved pages that match the words
// typed, best first, with the matching words in bold. The index is brought
// up to date before each search (data/SearchIndex.h); while it is built the
// tab says how far it has come and the window goes on painting.

#include <string>

#include "ui/ResultsWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quarvel::ui {

class SearchTab : public ResultsTab {
  Q_OBJECT
 public:
  explicit SearchTab(QWidget* parent = nullptr);
  // Runs the last search again, if there was one (the window's refresh).
  void Load(const ResultsSources& sources) override;

  // At most this many pages are listed.
  static constexpr int kLimit = 200;

 private:
  void RunSearch();
  void OpenRow(int row);

  QLineEdit* query_;
  QPushButton* search_;
  QLabel* status_;
  QTableWidget* list_;
  ResultsSources sources_;
  bool searching_ = false;
};

}  // namespace quarvel::ui
