/*
 * Reads only environment variables; a platform name starting with offscreen or minimal decides
 * even when a display is set.
 */
#include "ui/Headless.h"

#include <QByteArray>
#include <QtGlobal>

namespace quarvel::ui {

bool IsHeadless() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return true;
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace quarvel::ui
