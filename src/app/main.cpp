// harvik: the program. With a display it shows its windows; without one it
// runs headless on the console ports: no window, message boxes on standard
// error (see Headless.h).

#include <string>
#include <vector>

#include "app/Headless.h"
#ifndef QUARVEL_NO_UI
#include "app/Windowed.h"
#endif

int main(int argc, char** argv) {
#ifndef QUARVEL_NO_UI
  if (!quarvel::NoDisplay()) return quarvel::RunWindowed(argc, argv);
#endif
  return quarvel::RunHeadless(std::vector<std::string>(argv + 1, argv + argc));
}
