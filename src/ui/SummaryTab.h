#pragma once

// The Summary tab of the Results window: how the crawl went, as a table and
// as two bar charts: the saved pages by site (the top sites) and, when the
// crawl recorded its responses, the requests by status class, with the
// requests by outcome in the table. While the tab is shown it reads the
// counts again every few seconds (less often when counting takes long), so
// it follows a crawl that is running.

#include <QTimer>

#include "data/ResultsSummary.h"
#include "ui/ResultsWindow.h"

class QChartView;
class QLabel;
class QTableWidget;

namespace quarvel::ui {

class SummaryTab : public ResultsTab {
  Q_OBJECT
 public:
  explicit SummaryTab(QWidget* parent = nullptr);
  void Load(const ResultsSources& sources) override;

  static constexpr int kTopSites = 10;
  static constexpr int kRefreshMs = 3000;

  QTimer& RefreshTimer() { return refresh_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Refresh();
  // Counts the tables of the sources (the sites into sites_); throws
  // EngineError.
  ResponseCounts Count();
  void ShowCounts(const std::vector<Tally>& sites, const ResponseCounts& responses);

  QLabel* totals_;
  QTableWidget* table_;
  QChartView* sitesChart_;
  QChartView* statusChart_;
  QTimer refresh_;
  ResultsSources sources_;
  SiteTally sites_;
};

}  // namespace quarvel::ui
