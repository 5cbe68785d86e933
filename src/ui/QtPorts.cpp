#include "ui/QtPorts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

#include "ui/DisplayText.h"
#include "ui/HelpWindow.h"

namespace quarvel::ui {

namespace {
const QString kTitle = QStringLiteral("Quarvel");
constexpr int kInputColumns = 60;

// The length of the scheme ("http://", "ftp://") that `text` starts with, or
// 0: letters, then letters, digits, "+", "-" or ".", then "://".
qsizetype SchemeLength(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() &&
         (text[i].isLetter() ||
          (i > 0 && (text[i].isDigit() || text[i] == QLatin1Char('+') ||
                     text[i] == QLatin1Char('-') || text[i] == QLatin1Char('.'))))) {
    ++i;
  }
  return i > 0 && text.mid(i, 3) == QStringLiteral("://") ? i + 3 : 0;
}

// A box prefilled with a bare scheme ("http://") that the user types or
// pastes a whole address into: the text after the prefill starts with a
// scheme of its own, so the prefill goes ("http://https://a.org/" becomes
// "https://a.org/").
QString WithoutDoubledScheme(const QString& prefill, const QString& text) {
  if (prefill.isEmpty() || SchemeLength(prefill) != prefill.size()) return text;
  if (!text.startsWith(prefill, Qt::CaseInsensitive)) return text;
  const QString rest = text.mid(prefill.size());
  return SchemeLength(rest) > 0 ? rest : text;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    // None shares the fallback below with a value outside the enumeration.
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}
}  // namespace

void QtEventPump::Pump() {
  if (paced_) {
    const auto now = clock_.Monotonic();
    if (!changed_ && now - last_ < kPaceInterval) return;
    last_ = now;
    changed_ = false;
  }
  QCoreApplication::processEvents();
}

QWidget* QtPrompter::Owner() const {
  // Looked up for each box; with no active window the result is null and the box has no parent.
  return owner_ != nullptr ? owner_ : QApplication::activeWindow();
}

void QtPrompter::ShowMessage(const std::string& text, MessageIcon icon) {
  QMessageBox box(ToQtIcon(icon), kTitle, ToDisplay(text), QMessageBox::Ok, Owner());
  box.exec();
}

bool QtPrompter::Confirm(const std::string& text) {
  // No is the default: a box answered by a reflexive Enter never empties a
  // table.
  QMessageBox box(QMessageBox::Question, kTitle, ToDisplay(text),
                  QMessageBox::Yes | QMessageBox::No, Owner());
  box.setDefaultButton(QMessageBox::No);
  // Without a Cancel button Qt takes No for Escape and the close box, so only an explicit Yes
  // gives true.
  return box.exec() == QMessageBox::Yes;
}

std::string QtPrompter::Input(const std::string& title, const std::string& prompt,
                              const std::string& initial) {
  QInputDialog dialog(Owner());
  dialog.setWindowTitle(ToDisplay(title));
  dialog.setLabelText(ToDisplay(prompt));
  dialog.setTextValue(ToDisplay(initial));
  dialog.setInputMode(QInputDialog::TextInput);
  if (auto* edit = dialog.findChild<QLineEdit*>()) {
    // Wide enough for a real web address: 60 average characters.
    const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * kInputColumns + frame + 8);
    // Showing the box selects its text; the cursor goes after it instead,
    // so typing adds to an initial "http://" rather than replacing it. Runs
    // from the box's own event loop, after it was shown.
    QMetaObject::invokeMethod(
        edit,
        [edit] {
          edit->deselect();
          edit->end(false);
        },
        Qt::QueuedConnection);
    const QString prefill = ToDisplay(initial);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, prefill](const QString& text) {
      const QString shown = WithoutDoubledScheme(prefill, text);
      if (shown == text) return;
      // The cursor keeps its place in the address that stays.
      const int cursor = edit->cursorPosition() - static_cast<int>(text.size() - shown.size());
      edit->setText(shown);
      edit->setCursorPosition(std::max(cursor, 0));
    });
  }
  if (dialog.exec() != QDialog::Accepted) return initial;
  const QString typed = dialog.textValue();
  // Untouched text keeps its bytes.
  if (typed == ToDisplay(initial)) return initial;
  return FromDisplay(typed);
}

Answer QtPrompter::AskYesNoCancel(const std::string& text) {
  QMessageBox box(QMessageBox::Question, kTitle, ToDisplay(text),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Owner());
  box.setDefaultButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    // The Cancel button, Escape and the close box all end here.
    default:
      return Answer::Cancel;
  }
}

// The text alternates names and patterns: "Images|*.png;*.gif" becomes "Images (*.png *.gif)". A
// name that already has parentheses keeps them and its pattern part goes unused. An empty filter,
// or a last name without a pattern, adds nothing.
QStringList FileDialogFilters(const std::string& filter) {
  const QStringList parts =
      QString::fromLatin1(filter.data(), static_cast<qsizetype>(filter.size()))
          .split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i];
    name.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    QString patterns = parts[i + 1];
    patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt takes the patterns from the parentheses of the name.
    if (!name.contains(QLatin1Char('(')))
      name += QStringLiteral(" (") + patterns + QLatin1Char(')');
    filters << name;
  }
  return filters;
}

namespace {

// A file dialog that refuses a read-only file, as both of the program's
// dialogs do, and stays open for another choice.
class WritableFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
      const QFileInfo info(files.constFirst());
      // A new file name or a folder is not a file here, so both pass on to Qt's own handling.
      if (info.isFile() && !info.isWritable()) {
        QMessageBox::warning(this, windowTitle(),
                             info.filePath() + QStringLiteral("\nThe file is read-only. Choose "
                                                              "another file."));
        // Returning without the base accept() leaves exec() running.
        return;
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

std::optional<std::string> QtPrompter::AskFile(const FileQuestion& question, bool save) {
  WritableFileDialog dialog(Owner(), ToDisplay(question.title),
                            lastFolder_.isEmpty() ? QDir::currentPath() : lastFolder_);
  dialog.setObjectName(save ? QStringLiteral("dlgSave") : QStringLiteral("dlgOpen"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The command asks about an existing file itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  const QStringList filters = FileDialogFilters(question.filter);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.constFirst());
  // Cancelling leaves lastFolder_ as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().constFirst();
  lastFolder_ = QFileInfo(chosen).absolutePath();
  // The bytes are in the encoding Qt uses for file names, not display text, so they name the file
  // on disk.
  const QByteArray name = QFile::encodeName(QFileInfo(chosen).absoluteFilePath());
  return std::string(name.constData(), static_cast<size_t>(name.size()));
}

std::optional<std::string> QtPrompter::AskOpenFile(const FileQuestion& question) {
  return AskFile(question, false);
}

std::optional<std::string> QtPrompter::AskSaveFile(const FileQuestion& question) {
  return AskFile(question, true);
}

QtDesktop::QtDesktop() : opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

QtDesktop::~QtDesktop() {
  // Null when an owner has already deleted the window, and deleting null does nothing.
  delete help_;
}

void QtDesktop::OpenDocument(const std::string& path) {
  const QString file =
      QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
  if (opener && opener(QUrl::fromLocalFile(file))) return;
  // Without a program for the file (no browser on the desktop) the report
  // would fail without a word: the program's own viewer shows it instead.
  Help()->ShowDocument(file);
}

void QtDesktop::OpenUrl(const std::string& url) {
  // The address as the page gave it; the result is not examined.
  if (opener) opener(QUrl(ToDisplay(url), QUrl::TolerantMode));
}

HelpWindow* QtDesktop::Help() {
  // The pointer clears itself when the window is destroyed, so the next request makes a new one.
  if (help_ == nullptr) help_ = new HelpWindow();
  return help_;
}

void QtDesktop::ShowHelp(int context) {
  Help()->ShowContext(context);
}

}  // namespace quarvel::ui
