#include "ui/HelpWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ports/Desktop.h"
#include "ui/AppErrors.h"

// Resources of a static library must be registered by hand.
static void InitHelpResource() {
  Q_INIT_RESOURCE(help);
}

namespace quarvel::ui {

const std::vector<HelpTopic>& HelpTopics() {
  static const std::vector<HelpTopic> topics = {
      {3, "index-tab"},           {5, "logs-tab"},         {6, "options"},
      {20, "database-file"},      {21, "que-file"},        {23, "track-file"},
      {24, "responses-file"},     {25, "output-settings"}, {32, "page-extensions"},
      {33, "exclude-keywords"},   {34, "domain-lists"},    {35, "targeted-keywords"},
      {39, "user-agent-proxy"},   {40, "proxy-port"},      {41, "proxy-login"},
      {101, "getting-started"},   {200, "tab-paths"},      {201, "tab-output"},
      {202, "tab-following"},     {203, "tab-filter1"},    {204, "tab-filter2"},
      {205, "tab-filter3"},       {206, "tab-targeted"},   {207, "tab-useragent"},
      {208, "tab-connection"},    {209, "tab-depth"},      {210, "tab-quebuilder"},
      {310, "domain-extensions"},
  };
  return topics;
}

std::string HelpAnchor(int context) {
  for (const HelpTopic& topic : HelpTopics()) {
    if (topic.context == context) return topic.anchor;
  }
  return {};
}

QUrl HelpUrl(int context) {
  QUrl url(QStringLiteral("qrc:/help/index.html"));
  const std::string anchor = HelpAnchor(context);
  if (!anchor.empty()) url.setFragment(QString::fromStdString(anchor));
  return url;
}

int HelpContextOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const int context = w->property(kHelpContextProperty).toInt();
    if (context > 0) return context;
  }
  return 0;
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  InitHelpResource();
  setObjectName(QStringLiteral("frmHelp"));
  setWindowTitle(QStringLiteral("Quarvel Help"));
  resize(640, 560);

  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("helpBrowser"));
  browser_->setOpenExternalLinks(true);

  auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
  contents->setObjectName(QStringLiteral("cmdHelpContents"));
  auto* back = new QPushButton(QStringLiteral("&Back"), this);
  back->setObjectName(QStringLiteral("cmdHelpBack"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("cmdHelpClose"));
  back->setEnabled(false);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(contents, &QPushButton::clicked, this, [this] { ShowContext(kHelpContents); });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  // Escape closes the help window itself, never the dialog it was opened
  // from.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addStretch();
  buttons->addWidget(close);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lblHelpNote"));
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(note_);
  layout->addWidget(browser_);
}

void HelpWindow::ShowContext(int context) {
  setWindowTitle(QStringLiteral("Quarvel Help"));
  note_->clear();
  note_->hide();
  const QUrl url = HelpUrl(context);
  if (browser_->source().adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment)) {
    // Same document: only move to the topic (keeps the history usable).
    browser_->setSource(url);
    if (url.hasFragment()) {
      browser_->scrollToAnchor(url.fragment());
    } else {
      browser_->scrollToAnchor(QStringLiteral("contents"));
    }
  } else {
    browser_->setSource(url);
  }
  Present();
}

void HelpWindow::ShowDocument(const QString& path) {
  const QFileInfo file(path);
  setWindowTitle(QStringLiteral("Quarvel - %1").arg(file.fileName()));
  if (file.isFile()) {
    note_->setText(QStringLiteral("No program of this desktop opens %1 files, so Quarvel shows "
                                  "the file here: %2")
                       .arg(file.suffix().isEmpty() ? QStringLiteral("such")
                                                    : QStringLiteral(".") + file.suffix(),
                            file.absoluteFilePath()));
    browser_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
  } else {
    note_->setText(QStringLiteral("The file %1 does not exist.").arg(file.absoluteFilePath()));
    browser_->clear();
  }
  note_->show();
  Present();
}

QString HelpWindow::Note() const {
  return note_->text();
}

void HelpWindow::Present() {
  // A modal dialog (the options dialog runs with exec) blocks every window
  // that is not its own. Opened from one, the help window becomes a window
  // of that dialog, so it takes input and stays above it; opened from the
  // main window it stands alone again. The dialog stays application-modal:
  // the main window must not run commands while the options are edited.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == this) modal = nullptr;
  if (parentWidget() != modal) {
    const QRect place = geometry();
    setParent(modal, Qt::Window);
    setGeometry(place);
  }
  show();
  raise();
  activateWindow();
}

QUrl HelpWindow::Source() const {
  return browser_->source();
}

HelpKeyFilter::HelpKeyFilter(Desktop& desktop, QObject* parent)
    : QObject(parent), desktop_(desktop) {}

bool HelpKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
  if (!watched->isWidgetType()) return false;
  const int context = HelpContextOf(static_cast<QWidget*>(watched));
  if (context == 0) return false;
  if (type == QEvent::ShortcutOverride) {
    // Claim the key so that a menu's F1 shortcut does not take it.
    event->accept();
    return true;
  }
  RunGuarded([&] { desktop_.ShowHelp(context); });
  return true;
}

}  // namespace quarvel::ui
