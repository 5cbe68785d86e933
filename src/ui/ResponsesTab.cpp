#include "ui/ResponsesTab.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>

#include "data/StoreResponses.h"
#include "data/TableEngine.h"
#include "ports/Desktop.h"
#include "ui/DisplayText.h"

namespace quarvel::ui {

namespace {

const char* ColumnTitle(int field) {
  switch (field) {
    case ResponseField::Url:
      return "Address";
    case ResponseField::LinkedFrom:
      return "Linked from";
    case ResponseField::Status:
      return "Status";
    case ResponseField::FinalUrl:
      return "Final address";
    case ResponseField::ContentType:
      return "Content type";
    case ResponseField::Bytes:
      return "Bytes";
    case ResponseField::Millis:
      return "ms";
    case ResponseField::RequestedAt:
      return "Requested (UTC)";
    case ResponseField::Outcome:
      return "Outcome";
    default:
      break;
  }
  return "";
}

// The status as the grid shows it: a record still queued has none yet, and
// a request that got no answer says so.
QString StatusText(const ResponseRow& row) {
  if (row[ResponseField::State] != kStateAnswered) return QStringLiteral("queued");
  if (row[ResponseField::Status] == "0") {
    return row[ResponseField::RequestedAt].empty() ? QStringLiteral("not sent")
                                                   : QStringLiteral("no answer");
  }
  return ToDisplay(row[ResponseField::Status]);
}

// The grid opens the current row's address on Enter, as on a double click.
class EnterFilter : public QObject {
 public:
  EnterFilter(QObject* parent, std::function<void()> open)
      : QObject(parent), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        open_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> open_;
};

}  // namespace

ResponsesModel::ResponsesModel(std::vector<int> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

ResponsesModel::~ResponsesModel() = default;

void ResponsesModel::Forget() {
  rows_.clear();
  reader_.reset();
  server_.reset();
  serverKey_.reset();
  atEnd_ = true;
}

void ResponsesModel::Open(const std::filesystem::path& file, const ResponseFilter& filter) {
  beginResetModel();
  Forget();
  filter_ = filter;
  try {
    reader_ = std::make_unique<ResponsesReader>(file);
    atEnd_ = false;
  } catch (...) {
    endResetModel();
    throw;
  }
  endResetModel();
}

bool ResponsesModel::OpenOnServer(const std::string& conninfo, const ResponseFilter& filter) {
  beginResetModel();
  Forget();
  filter_ = filter;
  try {
    server_ = std::make_unique<ServerStore>(conninfo);
  } catch (...) {
    endResetModel();
    throw;
  }
  if (!server_->Has("Responses")) server_.reset();
  atEnd_ = server_ == nullptr;
  endResetModel();
  return server_ != nullptr;
}

void ResponsesModel::Close() {
  beginResetModel();
  Forget();
  endResetModel();
}

int ResponsesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResponsesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ResponsesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const ResponseRow& row = rows_[static_cast<size_t>(index.row())];
  const int field = columns_[static_cast<size_t>(index.column())];
  if (field == ResponseField::Status) return StatusText(row);
  return ToDisplay(row[static_cast<size_t>(field)]);
}

QVariant ResponsesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  return QString::fromLatin1(ColumnTitle(columns_[static_cast<size_t>(section)]));
}

bool ResponsesModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !atEnd_;
}

void ResponsesModel::FetchFromServer() {
  ResponsesRun run;
  try {
    // A few bounded runs at most, so that a choice that matches rarely
    // shows its first rows without reading the whole table in one go.
    for (int i = 0; i < 5 && run.rows.empty() && !run.end; ++i) {
      run = ReadResponsesRun(server_->Table("Responses"), serverKey_, kFetchRows, filter_,
                             kServerScan);
      serverKey_ = run.lastKey;
    }
  } catch (const std::exception&) {
    // As with the file: what came so far stays; F5 reads again.
    atEnd_ = true;
    return;
  }
  atEnd_ = run.end;
  if (run.rows.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(run.rows.size()) - 1);
  for (ResponseRow& row : run.rows) rows_.push_back(std::move(row));
  endInsertRows();
}

void ResponsesModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || atEnd_) return;
  if (server_) {
    FetchFromServer();
    return;
  }
  if (!reader_) return;
  std::optional<std::string> after;
  if (!rows_.empty()) after = rows_.back()[ResponseField::Url];
  std::vector<ResponseRow> more;
  try {
    more = reader_->Page(after, kFetchRows, filter_);
  } catch (const std::exception&) {
    // A file that cannot be read now (replaced, damaged) shows what came so
    // far; F5 reads it again.
    atEnd_ = true;
    return;
  }
  if (more.size() < static_cast<size_t>(kFetchRows)) atEnd_ = true;
  if (more.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(more.size()) - 1);
  for (ResponseRow& row : more) rows_.push_back(std::move(row));
  endInsertRows();
}

ResponsesTabBase::ResponsesTabBase(const char* name, std::vector<int> columns, QWidget* parent)
    : ResultsTab(parent),
      note_(new QLabel(this)),
      grid_(new QTableView(this)),
      model_(new ResponsesModel(std::move(columns), this)) {
  setObjectName(name);
  note_->setObjectName(QString::fromLatin1(name) + "Note");
  note_->setWordWrap(true);
  note_->hide();
  grid_->setObjectName(QString::fromLatin1(name) + "Grid");
  grid_->setModel(model_);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setStretchLastSection(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note_);
  layout->addWidget(grid_, 1);
  connect(grid_, &QTableView::doubleClicked, this, [this] { OpenField(ResponseField::Url); });
  grid_->installEventFilter(new EnterFilter(this, [this] { OpenField(ResponseField::Url); }));
}

void ResponsesTabBase::Load(const ResultsSources& sources) {
  sources_ = sources;
  Reread();
}

void ResponsesTabBase::Reread() {
  note_->hide();
  if (!sources_.tableServer.empty()) {
    ReadServer();
    return;
  }
  if (sources_.responsesFile.empty()) {
    model_->Close();
    note_->setText(
        "No responses are recorded: the program folder has no responses table. "
        "harvik-tables create makes an empty one, and the next crawl fills it.");
    note_->show();
    return;
  }
  try {
    model_->Open(sources_.responsesFile, Filter());
  } catch (const std::exception& e) {
    note_->setText(ToDisplay(e.what()));
    note_->show();
    return;
  }
  FirstRows();
}

void ResponsesTabBase::FirstRows() {
  while (model_->canFetchMore(QModelIndex()) && model_->rowCount() == 0) {
    model_->fetchMore(QModelIndex());
    if (!model_->canFetchMore(QModelIndex())) break;
  }
  if (model_->rowCount() > 0) grid_->selectRow(0);
}

void ResponsesTabBase::ReadServer() {
  try {
    if (!model_->OpenOnServer(sources_.tableServer, Filter())) {
      note_->setText(
          "No responses are recorded: the table server has no responses table. "
          "harvik-tables create --server adds an empty one, and the next crawl fills it.");
      note_->show();
      return;
    }
  } catch (const std::exception& e) {
    model_->Close();
    note_->setText(ToDisplay(e.what()));
    note_->show();
    return;
  }
  FirstRows();
}

void ResponsesTabBase::OpenField(int field) {
  const QModelIndex current = grid_->currentIndex();
  if (!current.isValid() || sources_.desktop == nullptr) return;
  const std::string& url = model_->Row(current.row())[static_cast<size_t>(field)];
  if (!url.empty()) sources_.desktop->OpenUrl(url);
}

ResponsesTab::ResponsesTab(QWidget* parent)
    : ResponsesTabBase(
          "tabResponses",
          {ResponseField::Url, ResponseField::Status, ResponseField::Outcome,
           ResponseField::LinkedFrom, ResponseField::FinalUrl, ResponseField::ContentType,
           ResponseField::Bytes, ResponseField::Millis, ResponseField::RequestedAt},
          parent),
      status_(new QComboBox(this)),
      outcome_(new QComboBox(this)) {
  status_->setObjectName("cboResponseStatus");
  status_->addItems({"All statuses", "2xx", "3xx", "4xx", "5xx", "No answer"});
  outcome_->setObjectName("cboResponseOutcome");
  outcome_->addItems({"All outcomes", "Saved", "Not saved", "Error"});
  auto* open = new QPushButton("Open in browser", this);
  open->setObjectName("cmdOpenResponse");
  auto* filters = new QHBoxLayout;
  auto* statusLabel = new QLabel("&Status:", this);
  statusLabel->setBuddy(status_);
  auto* outcomeLabel = new QLabel("&Outcome:", this);
  outcomeLabel->setBuddy(outcome_);
  filters->addWidget(statusLabel);
  filters->addWidget(status_);
  filters->addWidget(outcomeLabel);
  filters->addWidget(outcome_);
  filters->addStretch(1);
  filters->addWidget(open);
  static_cast<QVBoxLayout*>(layout())->insertLayout(0, filters);
  connect(status_, &QComboBox::currentIndexChanged, this, [this] { Reread(); });
  connect(outcome_, &QComboBox::currentIndexChanged, this, [this] { Reread(); });
  connect(open, &QPushButton::clicked, this, [this] { OpenField(ResponseField::Url); });
}

ResponseFilter ResponsesTab::Filter() const {
  static constexpr StatusClass kStatus[] = {StatusClass::All,         StatusClass::Success,
                                            StatusClass::Redirect,    StatusClass::ClientError,
                                            StatusClass::ServerError, StatusClass::NoAnswer};
  static constexpr OutcomeClass kOutcome[] = {OutcomeClass::All, OutcomeClass::Saved,
                                              OutcomeClass::NotSaved, OutcomeClass::Error};
  ResponseFilter filter;
  filter.status = kStatus[std::max(status_->currentIndex(), 0)];
  filter.outcome = kOutcome[std::max(outcome_->currentIndex(), 0)];
  return filter;
}

BrokenLinksTab::BrokenLinksTab(QWidget* parent)
    : ResponsesTabBase("tabBroken",
                       {ResponseField::Url, ResponseField::Status, ResponseField::Outcome,
                        ResponseField::LinkedFrom},
                       parent) {
  auto* openUrl = new QPushButton("Open address", this);
  openUrl->setObjectName("cmdOpenBroken");
  auto* openPage = new QPushButton("Open linking page", this);
  openPage->setObjectName("cmdOpenLinking");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(openUrl);
  buttons->addWidget(openPage);
  static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
  connect(openUrl, &QPushButton::clicked, this, [this] { OpenField(ResponseField::Url); });
  connect(openPage, &QPushButton::clicked, this, [this] { OpenField(ResponseField::LinkedFrom); });
}

ResponseFilter BrokenLinksTab::Filter() const {
  return {StatusClass::Broken, OutcomeClass::All};
}

}  // namespace quarvel::ui
