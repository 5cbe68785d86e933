#pragma once

// A notice on the desktop through its notification service
// (org.freedesktop.Notifications on the session bus). The message is sent
// without waiting for an answer: without a session bus, or with no service
// that takes it, nothing is shown and nothing waits.

#include <QString>

namespace quarvel::ui {

// The service's well-known name, object path and interface.
inline constexpr const char* kNoticeService = "org.freedesktop.Notifications";
inline constexpr const char* kNoticePath = "/org/freedesktop/Notifications";

// Sends `summary` (the notice's title) and `body`; false when there was no
// session bus to send it on.
bool SendDesktopNotice(const QString& summary, const QString& body);

}  // namespace quarvel::ui
