#pragma once

// The Results window's tabs over the responses table: Responses (every
// address with its status, outcome and linking page, chosen by status class
// and outcome) and Broken links (4xx, 5xx and no answer, each with the page
// that links to it). Rows are read as they are scrolled to, a page at a
// time in key order, on a read-only connection of the tab's own: the tabs
// never hold a lock a crawl of this or another instance waits for.

#include <QAbstractTableModel>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Responses.h"
#include "data/ServerTables.h"
#include "ui/ResultsWindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace quarvel::ui {

// The records of a responses table that a filter selects, fetched as the
// view scrolls to them (canFetchMore, fetchMore).
class ResponsesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The rows read per fetch.
  static constexpr std::int64_t kFetchRows = 200;

  // `columns`: the fields shown, as positions of ResponseField.
  ResponsesModel(std::vector<int> columns, QObject* parent = nullptr);
  ~ResponsesModel() override;

  // Reads `file` anew with `filter` from its first record; throws
  // EngineError when the file cannot be read (the model is then empty).
  void Open(const std::filesystem::path& file, const ResponseFilter& filter);
  // The same on the responses table of the server `conninfo` names, on a
  // connection of the model's own; false, and the model empty, when the
  // server has no responses table. Throws EngineError with the server's
  // words.
  bool OpenOnServer(const std::string& conninfo, const ResponseFilter& filter);
  // Empties the model and drops the connection.
  void Close();
  // The record of a row, every field in table order.
  const ResponseRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  std::vector<int> columns_;
  // Records a server's fetch looks at before it gives the window back.
  static constexpr std::int64_t kServerScan = 20000;
  void FetchFromServer();
  // Drops the rows and whatever they were read from (inside a model reset).
  void Forget();

  std::unique_ptr<ResponsesReader> reader_;
  std::unique_ptr<ServerStore> server_;
  std::optional<std::string> serverKey_;  // the last key a server's fetch looked at
  ResponseFilter filter_;
  std::vector<ResponseRow> rows_;
  bool atEnd_ = true;
};

// Shared by the two tabs: the note, the grid and the "open" buttons.
class ResponsesTabBase : public ResultsTab {
  Q_OBJECT
 public:
  void Load(const ResultsSources& sources) override;
  ResponsesModel* Model() const { return model_; }
  QTableView* Grid() const { return grid_; }

 protected:
  ResponsesTabBase(const char* name, std::vector<int> columns, QWidget* parent);
  // The records the tab shows now.
  virtual ResponseFilter Filter() const = 0;
  // Reads the table again with the filter of the moment.
  void Reread();
  // Reread on the tables of a server.
  void ReadServer();
  // Fetches until the first rows are in or the end is reached.
  void FirstRows();
  // Opens field `field` of the current row in the browser.
  void OpenField(int field);
  QLabel* note_;
  QTableView* grid_;
  ResponsesModel* model_;
  ResultsSources sources_;
};

class ResponsesTab : public ResponsesTabBase {
  Q_OBJECT
 public:
  explicit ResponsesTab(QWidget* parent = nullptr);

 private:
  ResponseFilter Filter() const override;
  QComboBox* status_;
  QComboBox* outcome_;
};

class BrokenLinksTab : public ResponsesTabBase {
  Q_OBJECT
 public:
  explicit BrokenLinksTab(QWidget* parent = nullptr);

 private:
  ResponseFilter Filter() const override;
};

}  // namespace quarvel::ui
