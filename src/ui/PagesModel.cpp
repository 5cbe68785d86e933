#include "ui/PagesModel.h"

#include <QMetaObject>
#include <algorithm>
#include <array>
#include <exception>

#include "data/TableEngine.h"
#include "ui/DisplayText.h"

namespace quarvel::ui {

namespace {

// Rows read by one fetch; and the pages a filtered fetch looks at before it
// gives the window back (a filter that matches rarely reads on at the next
// fetch, never the whole table in one).
constexpr int kFetchRows = 256;
constexpr std::int64_t kFetchScan = 20000;

struct Column {
  PageField field;
  const char* title;
};
constexpr std::array<Column, PagesModel::kColumns> kColumnList = {{
    {PageField::URL, "URL"},
    {PageField::Title, "Title"},
    {PageField::LastModified, "Last Modified"},
    {PageField::FileSize, "Size"},
    {PageField::Email, "Email"},
    {PageField::Description, "Description"},
    {PageField::Keywords, "Keywords"},
}};

}  // namespace

PageField PagesModel::FieldOfColumn(int column) {
  return kColumnList[static_cast<size_t>(std::clamp(column, 0, kColumns - 1))].field;
}

PagesModel::PagesModel(QObject* parent) : QAbstractTableModel(parent) {}

PagesModel::~PagesModel() {
  StopSort();
}

void PagesModel::Open(const std::filesystem::path& file, const PageFilter& filter) {
  OpenReader(file, {}, filter);
}

void PagesModel::OpenOnServer(const std::string& conninfo, const PageFilter& filter) {
  OpenReader({}, conninfo, filter);
}

std::unique_ptr<PageReader> PagesModel::MakeReader(const std::filesystem::path& file,
                                                   const std::string& server) {
  if (server.empty()) return std::make_unique<PageReader>(file);
  return std::make_unique<PageReader>(PagesOnServer{server});
}

void PagesModel::OpenReader(const std::filesystem::path& file, const std::string& server,
                            const PageFilter& filter) {
  StopSort();
  beginResetModel();
  reader_.reset();
  rows_.clear();
  sorted_.reset();
  lastKey_.reset();
  end_ = true;
  tableCount_ = 0;
  file_ = file;
  server_ = server;
  filter_ = filter;
  order_ = {};
  try {
    reader_ = MakeReader(file, server);
    tableCount_ = reader_->Count();
    end_ = false;
  } catch (...) {
    endResetModel();
    throw;
  }
  endResetModel();
  if (canFetch()) fetchMore(QModelIndex());
}

void PagesModel::Close() {
  StopSort();
  beginResetModel();
  reader_.reset();
  rows_.clear();
  sorted_.reset();
  end_ = true;
  tableCount_ = 0;
  endResetModel();
}

void PagesModel::Reset() {
  beginResetModel();
  rows_.clear();
  lastKey_.reset();
  end_ = reader_ == nullptr;
  endResetModel();
  if (canFetch()) fetchMore(QModelIndex());
}

int PagesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PagesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant PagesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::string& value = Row(index.row()).Field(FieldOfColumn(index.column()));
  if (role == Qt::DisplayRole) {
    // One line a cell: a description's line breaks show as blanks.
    QString text = ToDisplay(value);
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
  }
  if (role == Qt::ToolTipRole) return ToDisplay(value);
  if (role == Qt::TextAlignmentRole && FieldOfColumn(index.column()) == PageField::FileSize) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant PagesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal && section >= 0 && section < kColumns) {
    return QString::fromLatin1(kColumnList[static_cast<size_t>(section)].title);
  }
  if (orientation == Qt::Vertical) return section + 1;
  return {};
}

bool PagesModel::canFetch() const {
  if (reader_ == nullptr) return false;
  if (sorted_) return rows_.size() < sorted_->size();
  return !end_;
}

bool PagesModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && canFetch();
}

void PagesModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || !canFetch()) return;
  std::vector<PageRow> batch;
  try {
    ReadBatch(batch);
  } catch (const std::exception& e) {
    // Called by the view while it lays out or scrolls: the failure is
    // reported, not thrown through the view.
    reader_.reset();
    end_ = true;
    emit readFailed(QString::fromStdString(e.what()));
    return;
  }
  if (batch.empty()) {
    // Nothing passed the filter in this run: the view learns that more may
    // follow through canFetchMore, which stays true until the end.
    return;
  }
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.size()) - 1);
  for (PageRow& row : batch) rows_.push_back(std::move(row));
  endInsertRows();
}

void PagesModel::ReadBatch(std::vector<PageRow>& batch) {
  if (sorted_) {
    const size_t from = rows_.size();
    const size_t to = std::min(sorted_->size(), from + kFetchRows);
    const std::vector<std::int64_t> ids(sorted_->begin() + static_cast<std::ptrdiff_t>(from),
                                        sorted_->begin() + static_cast<std::ptrdiff_t>(to));
    reader_->ReadRows(ids, batch);
    // A page removed since the sort leaves its place out; the rest stays in
    // its order.
    if (batch.size() < ids.size()) {
      std::vector<std::int64_t>& order = *sorted_;
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(from),
                  order.begin() + static_cast<std::ptrdiff_t>(to));
      std::vector<std::int64_t> found;
      found.reserve(batch.size());
      for (const PageRow& row : batch) found.push_back(row.rowid);
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(from), found.begin(), found.end());
    }
  } else {
    const PageReader::Run run =
        reader_->ReadRun(lastKey_, kFetchRows, filter_, kFetchScan, batch, order_.descending);
    lastKey_ = run.lastKey;
    end_ = run.end;
  }
}

void PagesModel::sort(int column, Qt::SortOrder order) {
  SortBy(column, order);
}

void PagesModel::SortBy(int column, Qt::SortOrder order) {
  if (reader_ == nullptr) return;
  const PageOrder wanted{FieldOfColumn(column), order == Qt::DescendingOrder};
  StopSort();
  // A server reads in key order only: the URL backwards is a sort there.
  if (wanted.field == PageField::URL && !(reader_->OnServer() && wanted.descending)) {
    // The key's own order, either way: no sort, no thread.
    order_ = wanted;
    sorted_.reset();
    Reset();
    return;
  }
  auto run = std::make_unique<SortRun>();
  run->order = wanted;
  SortRun* job = run.get();
  const std::filesystem::path file = file_;
  const std::string server = server_;
  const PageFilter filter = filter_;
  job->thread = std::thread([this, job, file, server, filter] {
    std::vector<std::int64_t> result;
    std::vector<std::string> keys;
    std::string error;
    try {
      const std::unique_ptr<PageReader> reader = MakeReader(file, server);
      result = reader->SortedRowids(
          job->order, filter,
          [job](std::int64_t done, std::int64_t all) {
            job->done = done;
            job->all = all;
          },
          &job->cancel);
      keys = reader->TakeSortedKeys();
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      const std::lock_guard<std::mutex> hold(job->lock);
      job->result = std::move(result);
      job->keys = std::move(keys);
      job->error = std::move(error);
    }
    job->finished = true;
    // Queued to the model's thread; dropped when the model is gone.
    QMetaObject::invokeMethod(
        this, [this] { emit sortFinished(); }, Qt::QueuedConnection);
  });
  sort_ = std::move(run);
}

std::pair<std::int64_t, std::int64_t> PagesModel::SortProgress() const {
  if (sort_ == nullptr) return {0, 0};
  return {sort_->done.load(), sort_->all.load()};
}

bool PagesModel::TakeSortResult() {
  if (sort_ == nullptr || !sort_->finished) return false;
  if (sort_->thread.joinable()) sort_->thread.join();
  std::unique_ptr<SortRun> run = std::move(sort_);
  if (run->cancel) return false;
  if (!run->error.empty()) throw EngineError(run->error);
  order_ = run->order;
  sorted_ = std::move(run->result);
  if (reader_) reader_->AdoptSortedKeys(std::move(run->keys));
  Reset();
  return true;
}

void PagesModel::WaitForSort() {
  if (sort_ == nullptr) return;
  if (sort_->thread.joinable()) sort_->thread.join();
  TakeSortResult();
}

void PagesModel::StopSort() {
  if (sort_ == nullptr) return;
  sort_->cancel = true;
  if (sort_->thread.joinable()) sort_->thread.join();
  sort_.reset();
}

}  // namespace quarvel::ui
