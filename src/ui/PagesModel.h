#pragma once

// The saved pages as a table model of any size: rows are read as the view
// scrolls to them, in runs in key order on a read-only connection of the
// model's own (PageReader), so a table of a million pages opens at once and
// scrolling reads only what it shows. The count comes from the table's count
// side table. Sorting by the URL reads the key order forwards or backwards;
// sorting by another field reads the table once on a thread of its own
// (SortRun), with progress, and the rows are then read by their place in the
// sorted order.

#include <QAbstractTableModel>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/PageRows.h"

namespace quarvel::ui {

class PagesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The columns as shown: URL, Title, Last Modified, Size, Email,
  // Description, Keywords.
  static constexpr int kColumns = 7;
  static PageField FieldOfColumn(int column);

  explicit PagesModel(QObject* parent = nullptr);
  ~PagesModel() override;

  // Reads `file` afresh with `filter`, in the order of the key. Throws
  // EngineError when the file cannot be read (the model is then empty).
  void Open(const std::filesystem::path& file, const PageFilter& filter);
  // The same on the pages table of the server `conninfo` names; throws
  // EngineError with the server's words. The URL's descending order is a
  // sort there, as another column's is.
  void OpenOnServer(const std::string& conninfo, const PageFilter& filter);
  void Close();
  // The count of the table (not of the filter), as read at Open.
  std::int64_t TableCount() const { return tableCount_; }
  // Whether every row that passes the filter has been read.
  bool AllRead() const { return !canFetch(); }
  const PageFilter& Filter() const { return filter_; }

  // Orders the rows by `column`: at once for the URL, else by a sort on a
  // thread of its own, during which the rows keep their old order;
  // SortProgress and SortFinished report on it.
  void SortBy(int column, Qt::SortOrder order);
  // Whether a sort thread runs; its pages read so far and the count.
  bool Sorting() const { return sort_ != nullptr; }
  std::pair<std::int64_t, std::int64_t> SortProgress() const;
  // Takes a finished sort's order (the model resets); false while it runs.
  bool TakeSortResult();
  // Waits for a running sort to end and takes its order (tests, shut-down).
  void WaitForSort();

  // The page of a row that has been read.
  const PageRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  // QTableView's header asks the model to sort; the model sorts as SortBy.
  void sort(int column, Qt::SortOrder order) override;

 signals:
  // A sort thread has ended (emitted on the model's thread).
  void sortFinished();
  // Reading rows failed (the file went away, a damaged page): no more rows
  // are read until the model is opened again.
  void readFailed(const QString& text);

 private:
  // A sort on its own thread and its own connection.
  struct SortRun {
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> done{0}, all{0};
    std::atomic<bool> finished{false};
    std::mutex lock;  // guards result and error
    std::vector<std::int64_t> result;
    std::vector<std::string> keys;  // on a server: the URL of each id
    std::string error;
    PageOrder order;
    std::thread thread;
  };

  bool canFetch() const;
  void OpenReader(const std::filesystem::path& file, const std::string& server,
                  const PageFilter& filter);
  static std::unique_ptr<PageReader> MakeReader(const std::filesystem::path& file,
                                                const std::string& server);
  // The next run of rows in the order shown; throws EngineError.
  void ReadBatch(std::vector<PageRow>& batch);
  void StopSort();
  void Reset();

  std::filesystem::path file_;
  std::string server_;  // the server's connection string; "" on the file
  std::unique_ptr<PageReader> reader_;
  PageFilter filter_;
  std::int64_t tableCount_ = 0;
  // The order shown: the key's (descending or not), or sorted rowids.
  PageOrder order_;
  std::optional<std::vector<std::int64_t>> sorted_;
  std::vector<PageRow> rows_;
  std::optional<std::string> lastKey_;
  bool end_ = true;
  std::unique_ptr<SortRun> sort_;
};

}  // namespace quarvel::ui
