// harvik-window: the program with its windows, started by harvik when there
// is a display (or directly). Without a display it runs headless as harvik
// does, so it is never left without a way to answer.

#include <string>
#include <vector>

#include "app/Headless.h"
#include "app/LargeBuffers.h"
#include "app/ProgramOptions.h"
#include "app/Windowed.h"

int main(int argc, char** argv) {
  quarvel::GiveLargeBuffersBack();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto status = quarvel::AnswerProgramOptions(arguments)) return *status;
  if (quarvel::NoDisplay() || quarvel::BuildQueRequested(arguments)) {
    return quarvel::RunHeadless(arguments);
  }
  return quarvel::RunWindowed(argc, argv);
}
