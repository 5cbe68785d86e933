#include "ui/SearchTab.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "data/SearchIndex.h"
#include "ports/Desktop.h"
#include "ui/DisplayText.h"

namespace quarvel::ui {

namespace {

enum Column { kTitle, kAddress, kMatches };

// Cells whose text is a little HTML (the matching words in <b>), drawn as
// such; selection colours as for any other cell.
class RichTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    QTextDocument document;
    document.setDefaultFont(item.font);
    document.setDocumentMargin(2);
    document.setHtml(item.text);
    item.text.clear();
    QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    QAbstractTextDocumentLayout::PaintContext context;
    if ((item.state & QStyle::State_Selected) != 0) {
      context.palette.setColor(QPalette::Text, item.palette.color(QPalette::HighlightedText));
    }
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    // Centred in the height of the row, as the plain cells beside it are.
    const int top =
        text.top() + std::max(0, (text.height() - static_cast<int>(document.size().height())) / 2);
    painter->save();
    painter->translate(text.left(), top);
    painter->setClipRect(QRect(0, text.top() - top, text.width(), text.height()));
    document.documentLayout()->draw(painter, context);
    painter->restore();
  }
};

// The snippet as HTML: its text escaped, its match marks as <b>...</b>.
QString SnippetHtml(const std::string& snippet) {
  QString html = ToDisplay(snippet).toHtmlEscaped();
  html.replace(QChar(static_cast<char16_t>(kMatchStart)), "<b>");
  html.replace(QChar(static_cast<char16_t>(kMatchEnd)), "</b>");
  return html;
}

QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

SearchTab::SearchTab(QWidget* parent)
    : ResultsTab(parent),
      query_(new QLineEdit(this)),
      search_(new QPushButton("&Search", this)),
      status_(new QLabel(this)),
      list_(new QTableWidget(0, 3, this)) {
  setObjectName("tabSearch");
  // The tab's focus goes to the words to search for.
  setFocusProxy(query_);
  query_->setObjectName("txtSearch");
  query_->setPlaceholderText("words to find in titles, descriptions, keywords and addresses");
  query_->setClearButtonEnabled(true);
  search_->setObjectName("cmdSearch");
  status_->setObjectName("lblSearch");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  list_->setObjectName("lstSearch");
  list_->setHorizontalHeaderLabels({"Title", "Address", "Matches"});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->verticalHeader()->setVisible(false);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setColumnWidth(kTitle, 220);
  list_->setColumnWidth(kAddress, 240);
  list_->setItemDelegateForColumn(kMatches, new RichTextDelegate(list_));
  auto* row = new QHBoxLayout;
  row->addWidget(query_, 1);
  row->addWidget(search_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(list_, 1);
  layout->addWidget(status_);
  connect(query_, &QLineEdit::returnPressed, this, [this] { RunSearch(); });
  connect(search_, &QPushButton::clicked, this, [this] { RunSearch(); });
  // Activating a page (Enter, or a double click) opens it in the browser.
  connect(list_, &QTableWidget::cellActivated, this, [this](int r, int) { OpenRow(r); });
}

void SearchTab::Load(const ResultsSources& sources) {
  sources_ = sources;
  // The search index is a file beside the pages table: none on a server
  // (the window hides the tab there).
  if (!sources_.tableServer.empty()) return;
  if (!query_->text().trimmed().isEmpty()) RunSearch();
}

void SearchTab::RunSearch() {
  if (searching_) return;
  searching_ = true;
  search_->setEnabled(false);
  list_->setRowCount(0);
  status_->setText("Searching...");
  // While the index is built the window paints and shows the count; input
  // waits, so that no second search starts inside this one.
  const SearchIndex::Progress progress = [this](std::int64_t done, std::int64_t total) {
    status_->setText(done < 0
                         ? QString("Waiting for another program that is indexing the "
                                   "saved pages...")
                         : QString("Indexing the saved pages... %1 of %2").arg(done).arg(total));
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  try {
    SearchIndex index(sources_.pagesFile, SearchIndexFileFor(sources_.pagesFile));
    const std::vector<SearchHit> hits = index.Search(FromDisplay(query_->text()), kLimit, progress);
    list_->setRowCount(static_cast<int>(hits.size()));
    for (int r = 0; r < static_cast<int>(hits.size()); ++r) {
      const SearchHit& hit = hits[static_cast<size_t>(r)];
      list_->setItem(r, kTitle, Cell(ToDisplay(hit.title)));
      QTableWidgetItem* address = Cell(ToDisplay(hit.url));
      address->setData(Qt::UserRole, QByteArray::fromStdString(hit.url));
      list_->setItem(r, kAddress, address);
      list_->setItem(r, kMatches, Cell(SnippetHtml(hit.snippet)));
    }
    const size_t n = hits.size();
    status_->setText(
        n == 0   ? QString("No saved page matches.")
        : n == 1 ? QString("1 page found.")
                 : QString("%1 pages found%2.").arg(n).arg(n == kLimit ? " (the best ones)" : ""));
  } catch (const std::exception& e) {
    status_->setText(ToDisplay(e.what()));
  }
  search_->setEnabled(true);
  searching_ = false;
}

void SearchTab::OpenRow(int row) {
  const QTableWidgetItem* address = list_->item(row, kAddress);
  if (address == nullptr || sources_.desktop == nullptr) return;
  sources_.desktop->OpenUrl(address->data(Qt::UserRole).toByteArray().toStdString());
}

}  // namespace quarvel::ui
