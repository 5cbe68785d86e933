#include "UiTestMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "ui/AppErrors.h"

// Qt, fontconfig and the X libraries keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6\nleak:libX11\nleak:libxcb\nleak:libglib\n"
         "leak:libdbus\n";
}

namespace quarvel::testing {

std::string ShotsFolder() {
  const char* folder = std::getenv("QUARVEL_SHOTS");
  return folder != nullptr ? folder : "";
}

void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // An offscreen platform given with options (a screen of a chosen size)
    // is kept.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen =
        platform != nullptr && std::string_view(platform).substr(0, 9) == "offscreen";
    if (ShotsFolder().empty() && !offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<ui::QuarvelApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<ui::QuarvelApplication> app_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
}  // namespace quarvel::testing
