/*
 * Converts between stored bytes and the text Qt shows, and keeps the bytes beside the text because
 * the display form alone does not tell which bytes it came from. Edits hold them in a dynamic
 * property, list items in Qt::UserRole. Reading back prefers them and falls back to the text as
 * UTF-8.
 */
#include "ui/DisplayText.h"

#include <QByteArray>
#include <QFont>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QStringDecoder>
#include <QVariant>
#include <QWidget>

namespace quarvel::ui {

namespace {
constexpr const char* kBytesProperty = "quarvelBytes";

QByteArray ToBytes(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
}  // namespace

QString ToDisplay(std::string_view bytes) {
  const QByteArray raw = ToBytes(bytes);
  // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
  // further call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(raw);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(raw);
}

std::string FromDisplay(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

void SetEditBytes(QLineEdit* edit, std::string_view bytes) {
  edit->setProperty(kBytesProperty, ToBytes(bytes));
  edit->setText(ToDisplay(bytes));
}

std::string EditBytes(const QLineEdit* edit) {
  const QVariant stored = edit->property(kBytesProperty);
  if (stored.isValid()) {
    const QByteArray raw = stored.toByteArray();
    std::string bytes(raw.constData(), static_cast<size_t>(raw.size()));
    // A lone byte E9 shows as é through Latin-1 and comes back as E9 while untouched; converting
    // the text would give C3 A9.
    if (ToDisplay(bytes) == edit->text()) return bytes;
  }
  return FromDisplay(edit->text());
}

QListWidgetItem* MakeListItem(std::string_view bytes) {
  auto* item = new QListWidgetItem(ToDisplay(bytes));
  item->setData(Qt::UserRole, ToBytes(bytes));
  return item;
}

std::string ItemBytes(const QListWidgetItem* item) {
  const QVariant stored = item->data(Qt::UserRole);
  if (!stored.isValid()) return FromDisplay(item->text());
  const QByteArray raw = stored.toByteArray();
  return std::string(raw.constData(), static_cast<size_t>(raw.size()));
}

void SetPixelFont(QWidget* widget, const QString& family, int pixels, bool bold) {
  QFont font = widget->font();
  font.setFamilies({family});
  font.setPixelSize(pixels);
  font.setBold(bold);
  widget->setFont(font);
}

}  // namespace quarvel::ui
