#include "ui/PagesTab.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "base/TextSearch.h"
#include "ports/Desktop.h"
#include "ui/DisplayText.h"
#include "ui/PagesModel.h"

namespace quarvel::ui {

namespace {

// A filter is applied once typing pauses for this long (or at once on Enter).
constexpr int kFilterPauseMs = 300;
constexpr int kSortPollMs = 100;

QString CountText(std::int64_t count, const char* one, const char* many) {
  return QString::fromStdString(FormatCount(count)) + QLatin1String(count == 1 ? one : many);
}

}  // namespace

PagesTab::PagesTab(QWidget* parent)
    : ResultsTab(parent),
      model_(new PagesModel(this)),
      view_(new QTableView(this)),
      site_(new QLineEdit(this)),
      match_(new QLineEdit(this)),
      open_(new QPushButton(QStringLiteral("Open in Browser"), this)),
      properties_(new QPushButton(QStringLiteral("Properties"), this)),
      count_(new QLabel(this)),
      sortProgress_(new QProgressBar(this)),
      filterTimer_(new QTimer(this)),
      sortTimer_(new QTimer(this)),
      fillTimer_(new QTimer(this)) {
  setObjectName("tabPages");
  view_->setObjectName("tblPages");
  site_->setObjectName("edtPagesSite");
  match_->setObjectName("edtPagesMatch");
  open_->setObjectName("cmdPagesOpen");
  properties_->setObjectName("cmdPagesProperties");
  count_->setObjectName("lblPagesCount");
  sortProgress_->setObjectName("prgPagesSort");
  site_->setPlaceholderText(QStringLiteral("all sites"));
  site_->setClearButtonEnabled(true);
  match_->setPlaceholderText(QStringLiteral("title, description, keywords or URL"));
  match_->setClearButtonEnabled(true);

  auto* filters = new QHBoxLayout;
  auto* siteLabel = new QLabel(QStringLiteral("&Site:"), this);
  siteLabel->setBuddy(site_);
  auto* matchLabel = new QLabel(QStringLiteral("&Find:"), this);
  matchLabel->setBuddy(match_);
  filters->addWidget(siteLabel);
  filters->addWidget(site_, 1);
  filters->addWidget(matchLabel);
  filters->addWidget(match_, 2);
  filters->addWidget(properties_);
  filters->addWidget(open_);

  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setAlternatingRowColors(true);
  view_->setWordWrap(false);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  view_->horizontalHeader()->setSortIndicatorShown(true);
  view_->horizontalHeader()->setSectionsClickable(true);
  view_->horizontalHeader()->setStretchLastSection(true);
  // Widths from sample texts, so that a date and a size show whole.
  const QFontMetrics metrics = view_->fontMetrics();
  const std::pair<int, const char*> widths[] = {
      {0, "http://www.example.com/a/path/to/a/page.html"},
      {1, "A title of a page of some length"},
      {2, "Www, 00 Mmm 0000 00:00:00 GMT"},
      {3, "00000000"},
      {4, "someone@example.com"},
  };
  for (const auto& [column, sample] : widths) {
    view_->setColumnWidth(column, metrics.horizontalAdvance(QLatin1String(sample)) + 16);
  }
  view_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* propertiesAction = new QAction(QStringLiteral("Properties"), view_);
  auto* openAction = new QAction(QStringLiteral("Open in Browser"), view_);
  view_->addAction(propertiesAction);
  view_->addAction(openAction);

  auto* status = new QHBoxLayout;
  status->addWidget(count_, 1);
  status->addWidget(sortProgress_);
  sortProgress_->setRange(0, 100);
  sortProgress_->setFormat(QStringLiteral("Sorting %p%"));
  sortProgress_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(view_, 1);
  layout->addLayout(status);

  filterTimer_->setSingleShot(true);
  filterTimer_->setInterval(kFilterPauseMs);
  sortTimer_->setInterval(kSortPollMs);
  fillTimer_->setInterval(0);

  connect(filterTimer_, &QTimer::timeout, this, &PagesTab::ApplyFilter);
  for (QLineEdit* edit : {site_, match_}) {
    // Typing and the clear button alike.
    connect(edit, &QLineEdit::textChanged, filterTimer_, qOverload<>(&QTimer::start));
    connect(edit, &QLineEdit::returnPressed, this, &PagesTab::ApplyFilter);
  }
  connect(view_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int column, Qt::SortOrder order) {
            try {
              model_->SortBy(column, order);
            } catch (const std::exception& e) {
              ShowError(e.what());
            }
            if (model_->Sorting()) {
              sortProgress_->setValue(0);
              sortProgress_->show();
              sortTimer_->start();
            }
            ShowCount();
            fillTimer_->start();
          });
  connect(sortTimer_, &QTimer::timeout, this, &PagesTab::ShowSortProgress);
  connect(model_, &PagesModel::sortFinished, this, &PagesTab::SortFinished);
  connect(model_, &PagesModel::readFailed, this,
          [this](const QString& text) { ShowError(FromDisplay(text)); });
  connect(fillTimer_, &QTimer::timeout, this, &PagesTab::FillView);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &PagesTab::ShowCount);
  connect(model_, &QAbstractItemModel::modelReset, this, &PagesTab::ShowCount);
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, fillTimer_,
          qOverload<>(&QTimer::start));
  connect(view_, &QTableView::doubleClicked, this, &PagesTab::ShowProperties);
  connect(properties_, &QPushButton::clicked, this, &PagesTab::ShowProperties);
  connect(propertiesAction, &QAction::triggered, this, &PagesTab::ShowProperties);
  connect(open_, &QPushButton::clicked, this, &PagesTab::OpenInBrowser);
  connect(openAction, &QAction::triggered, this, &PagesTab::OpenInBrowser);
  // Enter on a row: its properties, as in the main window's list.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), view_);
    enter->setContext(Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, &PagesTab::ShowProperties);
  }
  ShowCount();
}

PagesTab::~PagesTab() = default;

PageFilter PagesTab::CurrentFilter() const {
  PageFilter filter;
  filter.site = FromDisplay(site_->text().trimmed());
  filter.match = FromDisplay(match_->text());
  return filter;
}

void PagesTab::Load(const ResultsSources& sources) {
  sources_ = sources;
  ApplyFilter();
}

void PagesTab::ApplyFilter() {
  error_.clear();
  filterTimer_->stop();
  sortTimer_->stop();
  sortProgress_->hide();
  try {
    if (sources_.tableServer.empty()) {
      model_->Open(sources_.pagesFile, CurrentFilter());
    } else {
      model_->OpenOnServer(sources_.tableServer, CurrentFilter());
    }
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  // The sort column shown stays: another than the URL sorts again.
  const QHeaderView* header = view_->horizontalHeader();
  if (header->sortIndicatorSection() != 0 || header->sortIndicatorOrder() != Qt::AscendingOrder) {
    model_->SortBy(header->sortIndicatorSection(), header->sortIndicatorOrder());
    if (model_->Sorting()) {
      sortProgress_->setValue(0);
      sortProgress_->show();
      sortTimer_->start();
    }
  }
  ShowCount();
  fillTimer_->start();
}

void PagesTab::FillView() {
  const QModelIndex root;
  const int last = view_->rowAt(view_->viewport()->height() - 1);
  const bool filled = model_->rowCount() > 0 && last >= 0 && last < model_->rowCount() - 1;
  if (filled || !model_->canFetchMore(root)) {
    fillTimer_->stop();
    return;
  }
  model_->fetchMore(root);
  // A run that found nothing inserts no rows, yet may have reached the end.
  ShowCount();
}

void PagesTab::ShowSortProgress() {
  const auto [done, all] = model_->SortProgress();
  if (all > 0)
    sortProgress_->setValue(static_cast<int>(std::min<std::int64_t>(100, done * 100 / all)));
}

void PagesTab::SortFinished() {
  try {
    if (!model_->TakeSortResult()) return;
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  sortTimer_->stop();
  sortProgress_->hide();
  ShowCount();
  fillTimer_->start();
}

void PagesTab::ShowCount() {
  if (!error_.empty()) {
    count_->setText(ToDisplay(error_));
    return;
  }
  if (sources_.pagesFile.empty() && sources_.tableServer.empty()) {
    count_->clear();
    return;
  }
  const std::int64_t all = model_->TableCount();
  if (model_->Filter().Empty()) {
    count_->setText(CountText(all, " saved page", " saved pages"));
    return;
  }
  const auto shown = static_cast<std::int64_t>(model_->rowCount());
  QString text = CountText(shown, " page matches", " pages match");
  if (!model_->AllRead()) text += QLatin1String(" so far");
  count_->setText(text + QLatin1String(" (of ") + QString::fromStdString(FormatCount(all)) +
                  QLatin1String(")"));
}

void PagesTab::ShowError(const std::string& text) {
  error_ = text;
  count_->setText(ToDisplay(text));
}

std::optional<std::string> PagesTab::CurrentUrl() const {
  const QModelIndex index = view_->currentIndex();
  if (!index.isValid() || index.row() >= model_->rowCount()) return std::nullopt;
  return model_->Row(index.row()).Field(PageField::URL);
}

void PagesTab::ShowProperties() {
  const auto url = CurrentUrl();
  if (!url || !sources_.showProperties) return;
  try {
    sources_.showProperties(*url);
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void PagesTab::OpenInBrowser() {
  const auto url = CurrentUrl();
  if (!url || sources_.desktop == nullptr) return;
  sources_.desktop->OpenUrl(*url);
}

}  // namespace quarvel::ui
