#include "app/Windowed.h"

#include <QByteArray>
#include <QtGlobal>
#include <string>
#include <vector>

#include "ui/AppErrors.h"
#include "ui/ProgramWindows.h"

namespace quarvel {

int RunWindowed(int argc, char** argv) {
  // Qt's own event dispatcher rather than GLib's: a crawl lets the window's
  // events run many times a page, and a run of GLib's main loop (every
  // source prepared, polled, checked) cost several times as much as Qt's
  // poll of its own sockets; nothing of the program needs GLib's loop. A
  // QT_NO_GLIB of the user's is kept.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  ui::QuarvelApplication app(argc, argv);
  ui::ProgramWindows program(std::vector<std::string>(argv + 1, argv + argc));
  program.Launch();
  return ui::QuarvelApplication::exec();
}

}  // namespace quarvel
