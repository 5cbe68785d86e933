#include "ui/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace quarvel::ui {

bool SendDesktopNotice(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNoticeService), QString::fromLatin1(kNoticePath),
      QString::fromLatin1(kNoticeService), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout (-1: the server's default).
  call << QStringLiteral("Quarvel") << 0U << QStringLiteral("quarvel") << summary << body
       << QStringList() << QVariantMap() << -1;
  // Sent without waiting for the reply; the bus may start a service that
  // is installed but not running.
  return bus.send(call);
}

}  // namespace quarvel::ui
