#pragma once

// The Pages tab of the Results window: every saved page in a table that
// reads as it is scrolled (PagesModel), a site and a text filter, sorting by
// any column (the URL at once, another column on a thread of its own with
// its progress below the table), and from a row the properties window
// (Enter, a double click) and the page in the browser.

#include <QModelIndex>
#include <optional>

#include "data/PageRows.h"
#include "ui/ResultsWindow.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

namespace quarvel::ui {

class PagesModel;

class PagesTab : public ResultsTab {
  Q_OBJECT
 public:
  explicit PagesTab(QWidget* parent = nullptr);
  ~PagesTab() override;

  void Load(const ResultsSources& sources) override;

  PagesModel* Model() const { return model_; }
  QTableView* View() const { return view_; }
  // The filter as the two boxes give it.
  PageFilter CurrentFilter() const;

 private:
  // Reads the table again with the boxes' filter, keeping the sort column.
  void ApplyFilter();
  // Fetches on while the view is not yet filled and more rows may follow (a
  // filter that matches rarely needs several runs to fill a screen).
  void FillView();
  void SortFinished();
  void ShowSortProgress();
  void ShowCount();
  std::optional<std::string> CurrentUrl() const;
  void ShowProperties();
  void OpenInBrowser();
  void ShowError(const std::string& text);

  std::string error_;  // shown instead of the count until the next read
  ResultsSources sources_;
  PagesModel* model_;
  QTableView* view_;
  QLineEdit* site_;
  QLineEdit* match_;
  QPushButton* open_;
  QPushButton* properties_;
  QLabel* count_;
  QProgressBar* sortProgress_;
  QTimer* filterTimer_;
  QTimer* sortTimer_;
  QTimer* fillTimer_;
};

}  // namespace quarvel::ui
