#pragma once

// Reports > Results: the results of the crawls in tabs, each a view over the
// table files that reads only, on connections of its own, so that it never
// holds a write lock the crawl (of this or another instance) waits for.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QTabWidget;

namespace quarvel {
class Desktop;
}

namespace quarvel::ui {

// Where the tabs read from, taken afresh each time the window is opened (the
// options dialog may have moved the tables).
struct ResultsSources {
  std::filesystem::path pagesFile;      // the saved pages (harvik.dat)
  std::filesystem::path responsesFile;  // every requested address; may be missing
  Desktop* desktop = nullptr;           // "open in browser"
  // The properties window of a saved page, by its address.
  std::function<void(const std::string& url)> showProperties;
  // With the tables on a server ([PATHS] SERVER): its connection string, and
  // the two paths above are empty.
  std::string tableServer = {};
};

// One tab of the window. Load is called each time the window is opened and
// again by the window's refresh; a tab reads nothing before its first Load.
class ResultsTab : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void Load(const ResultsSources& sources) = 0;
};

class SearchTab;

class ResultsWindow : public QDialog {
  Q_OBJECT
 public:
  // The window's note while the tables are on a server, where the Search
  // tab is hidden.
  static constexpr const char* kSearchOnServerNote =
      "Search needs the tables in a folder: the tables are on a server, which has no search "
      "index of the saved pages. harvik-tables copy puts a copy of them in a folder, where "
      "Search works.";

  explicit ResultsWindow(QWidget* parent = nullptr);

  // Opens the window (not modal) on `sources`, loading every tab.
  void ShowFor(const ResultsSources& sources);
  // Loads every tab again from the sources it was last opened on.
  void Reload();

  QTabWidget* Tabs() const { return tabs_; }
  QLabel* Note() const { return note_; }
  const ResultsSources& Sources() const { return sources_; }

 private:
  void AddTab(ResultsTab* tab, const QString& title);

  QTabWidget* tabs_;
  QLabel* note_;
  SearchTab* search_ = nullptr;
  std::vector<ResultsTab*> tabList_;
  ResultsSources sources_;
};

}  // namespace quarvel::ui
