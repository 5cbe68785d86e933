/*
 * Builds the application object before the windows, launches the program, then hands back the
 * event loop's result as exit status.
 */
#include "app/Windowed.h"

#include <string>
#include <vector>

#include "ui/AppErrors.h"
#include "ui/ProgramWindows.h"

namespace quarvel {

int RunWindowed(int argc, char** argv) {
  ui::QuarvelApplication app(argc, argv);
  ui::ProgramWindows program(std::vector<std::string>(argv + 1, argv + argc));
  program.Launch();
  return ui::QuarvelApplication::exec();
}

}  // namespace quarvel
