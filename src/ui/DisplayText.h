#pragma once

// The window shows 8-bit text from pages and settings: as UTF-8 where the
// bytes are valid UTF-8, otherwise as Latin-1, so every byte shows as some
// character. The stored bytes never change: edits and list items remember the
// bytes they were filled with and hand them back unchanged unless the user
// typed something else.

#include <QString>
#include <string>
#include <string_view>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QWidget;

namespace quarvel::ui {

QString ToDisplay(std::string_view bytes);
// Text typed by the user, as UTF-8 bytes.
std::string FromDisplay(const QString& text);

// An edit box filled with bytes; EditBytes gives the same bytes back while the
// shown text is unchanged, else the typed text as UTF-8.
void SetEditBytes(QLineEdit* edit, std::string_view bytes);
std::string EditBytes(const QLineEdit* edit);

// List items carry their bytes in Qt::UserRole.
QListWidgetItem* MakeListItem(std::string_view bytes);
std::string ItemBytes(const QListWidgetItem* item);

// Sets a font by pixel size (the forms give sizes in pixels); a family that is
// not installed falls back to the desktop's choice.
void SetPixelFont(QWidget* widget, const QString& family, int pixels, bool bold = false);

}  // namespace quarvel::ui
