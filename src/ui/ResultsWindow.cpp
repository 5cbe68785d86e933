#include "ui/ResultsWindow.h"

#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/PagesTab.h"
#include "ui/ResponsesTab.h"
#include "ui/SearchTab.h"
#include "ui/SummaryTab.h"

namespace quarvel::ui {

ResultsWindow::ResultsWindow(QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)), note_(new QLabel(this)) {
  setObjectName("frmResults");
  setWindowTitle("Results");
  setModal(false);
  resize(900, 560);
  tabs_->setObjectName("tabResults");
  note_->setObjectName("lblResultsNote");
  note_->setWordWrap(true);
  note_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note_);
  layout->addWidget(tabs_);
  // F5 reads every tab again, as a browser's refresh does.
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refresh, &QShortcut::activated, this, [this] { Reload(); });

  // The tabs, in the order they are shown.
  AddTab(new ResponsesTab(this), "Responses");
  AddTab(new BrokenLinksTab(this), "Broken links");
  AddTab(new PagesTab(this), "Pages");
  search_ = new SearchTab(this);
  AddTab(search_, "Search");
  AddTab(new SummaryTab(this), "Summary");
}

void ResultsWindow::AddTab(ResultsTab* tab, const QString& title) {
  tabs_->addTab(tab, title);
  tabList_.push_back(tab);
}

void ResultsWindow::ShowFor(const ResultsSources& sources) {
  sources_ = sources;
  Reload();
  show();
  raise();
  activateWindow();
}

void ResultsWindow::Reload() {
  // The search index is a file beside the pages table: with the tables on a
  // server there is none to search, and the window says so.
  const bool onServer = !sources_.tableServer.empty();
  tabs_->setTabVisible(tabs_->indexOf(search_), !onServer);
  note_->setVisible(onServer);
  if (onServer) note_->setText(kSearchOnServerNote);
  for (ResultsTab* tab : tabList_) tab->Load(sources_);
}

}  // namespace quarvel::ui
