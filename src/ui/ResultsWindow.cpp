#include "ui/ResultsWindow.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/PagesTab.h"
#include "ui/ResponsesTab.h"
#include "ui/SearchTab.h"
#include "ui/SummaryTab.h"

namespace quarvel::ui {

ResultsWindow::ResultsWindow(QWidget* parent) : QDialog(parent), tabs_(new QTabWidget(this)) {
  setObjectName("frmResults");
  setWindowTitle("Results");
  setModal(false);
  resize(900, 560);
  tabs_->setObjectName("tabResults");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  // F5 reads every tab again, as a browser's refresh does.
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refresh, &QShortcut::activated, this, [this] { Reload(); });

  // The tabs, in the order they are shown.
  AddTab(new ResponsesTab(this), "Responses");
  AddTab(new BrokenLinksTab(this), "Broken links");
  AddTab(new PagesTab(this), "Pages");
  AddTab(new SearchTab(this), "Search");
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
  for (ResultsTab* tab : tabList_) tab->Load(sources_);
}

}  // namespace quarvel::ui
