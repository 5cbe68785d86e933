#include "ui/SummaryTab.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QScopeGuard>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "analysis/Site.h"
#include "data/ServerTables.h"
#include "ui/DisplayText.h"

namespace quarvel::ui {

namespace {

QChartView* MakeChartView(const char* name, QWidget* parent) {
  auto* view = new QChartView(new QChart, parent);
  view->setObjectName(name);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(160);
  view->chart()->legend()->hide();
  return view;
}

// 1, 2 or 5 times a power of ten, so that about five steps reach `most`.
std::int64_t CountStep(std::int64_t most) {
  std::int64_t power = 1;
  while (true) {
    for (const std::int64_t factor : {1, 2, 5}) {
      if (factor * power * 5 >= most) return factor * power;
    }
    power *= 10;
  }
}

// One horizontal bar per tally, the first at the top.
void ShowBars(QChartView* view, const QString& title, const std::vector<Tally>& tallies) {
  QChart* chart = view->chart();
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
  chart->setTitle(title);
  auto* set = new QBarSet(title);
  QStringList names;
  std::int64_t most = 0;
  for (auto t = tallies.rbegin(); t != tallies.rend(); ++t) {
    *set << static_cast<qreal>(t->count);
    names << ToDisplay(t->name);
    most = std::max(most, t->count);
  }
  auto* series = new QHorizontalBarSeries;
  series->append(set);
  chart->addSeries(series);
  auto* categories = new QBarCategoryAxis;
  categories->append(names);
  chart->addAxis(categories, Qt::AlignLeft);
  series->attachAxis(categories);
  auto* values = new QValueAxis;
  values->setRange(0, static_cast<qreal>(std::max<std::int64_t>(most, 1)));
  values->setLabelFormat("%d");
  // Counts are whole: ticks at a round whole step, about five of them.
  values->setTickType(QValueAxis::TicksDynamic);
  values->setTickAnchor(0);
  values->setTickInterval(static_cast<qreal>(CountStep(most)));
  chart->addAxis(values, Qt::AlignBottom);
  series->attachAxis(values);
}

}  // namespace

SummaryTab::SummaryTab(QWidget* parent)
    : ResultsTab(parent),
      totals_(new QLabel(this)),
      table_(new QTableWidget(0, 3, this)),
      sitesChart_(MakeChartView("chtSites", this)),
      statusChart_(MakeChartView("chtStatus", this)),
      sites_([](std::string_view url) { return SiteOf(url); }) {
  setObjectName("tabSummary");
  totals_->setObjectName("lblSummary");
  table_->setObjectName("lstSummary");
  table_->setHorizontalHeaderLabels({"Of", "Name", "Count"});
  table_->verticalHeader()->setVisible(false);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  auto* charts = new QSplitter(Qt::Vertical, this);
  charts->addWidget(sitesChart_);
  charts->addWidget(statusChart_);
  auto* body = new QSplitter(Qt::Horizontal, this);
  body->addWidget(table_);
  body->addWidget(charts);
  body->setStretchFactor(0, 2);
  body->setStretchFactor(1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(totals_);
  layout->addWidget(body, 1);
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
}

void SummaryTab::Load(const ResultsSources& sources) {
  sources_ = sources;
  Refresh();
}

void SummaryTab::showEvent(QShowEvent* event) {
  ResultsTab::showEvent(event);
  refresh_.start();
}

void SummaryTab::hideEvent(QHideEvent* event) {
  refresh_.stop();
  ResultsTab::hideEvent(event);
}

void SummaryTab::Refresh() {
  if (sources_.pagesFile.empty() && sources_.tableServer.empty()) return;
  QElapsedTimer took;
  took.start();
  // Counting a large responses table takes a while on the window's thread:
  // the next count waits at least twenty times as long, so that the window
  // stays answering whatever the size of the crawl.
  const auto pace = qScopeGuard([&] {
    refresh_.setInterval(static_cast<int>(std::max<qint64>(kRefreshMs, took.elapsed() * 20)));
  });
  try {
    const ResponseCounts responses = Count();
    ShowCounts(sites_.Top(kTopSites), responses);
    QString totals = QString("%1 saved pages on %2 sites").arg(sites_.Pages()).arg(sites_.Sites());
    totals += responses.present ? QString("; %1 requests recorded.").arg(responses.total)
                                : QString("; no requests recorded.");
    totals_->setText(totals);
  } catch (const std::exception& e) {
    totals_->setText(ToDisplay(e.what()));
  }
}

ResponseCounts SummaryTab::Count() {
  if (sources_.tableServer.empty()) {
    sites_.Update(sources_.pagesFile);
    return CountResponses(sources_.responsesFile.empty() ? ResponsesFileFor(sources_.pagesFile)
                                                         : sources_.responsesFile);
  }
  // A connection for each count: a server that went away and came back is
  // counted again at the next one.
  ServerStore store(sources_.tableServer);
  sites_.Update(store.Table("Pages"), sources_.tableServer);
  if (!store.Has("Responses")) return {};
  return CountResponses(store.Table("Responses"));
}

void SummaryTab::ShowCounts(const std::vector<Tally>& sites, const ResponseCounts& responses) {
  struct Row {
    QString of;
    const Tally* tally;
  };
  std::vector<Row> rows;
  rows.reserve(sites.size() + responses.statusClasses.size() + responses.outcomes.size());
  for (const Tally& t : sites) rows.push_back({"site", &t});
  for (const Tally& t : responses.statusClasses) rows.push_back({"status", &t});
  for (const Tally& t : responses.outcomes) rows.push_back({"outcome", &t});
  table_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const Row& row = rows[static_cast<size_t>(r)];
    table_->setItem(r, 0, new QTableWidgetItem(row.of));
    table_->setItem(r, 1, new QTableWidgetItem(ToDisplay(row.tally->name)));
    auto* count = new QTableWidgetItem;
    count->setData(Qt::DisplayRole, static_cast<qlonglong>(row.tally->count));
    count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(r, 2, count);
  }
  ShowBars(sitesChart_, "Saved pages by site", sites);
  statusChart_->setVisible(responses.present);
  if (responses.present) ShowBars(statusChart_, "Requests by status", responses.statusClasses);
}

}  // namespace quarvel::ui
