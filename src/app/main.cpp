// harvik: the program. Without a display it runs headless (see Headless.h).

#include <string>
#include <vector>

#include "app/Headless.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return quarvel::RunHeadless(arguments);
}
