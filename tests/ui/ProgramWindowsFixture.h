#pragma once

// The fixture the window tests share: the windows of one Program on a
// temporary program folder holding empty tables and the settings file an
// installation starts with, the loopback server as its proxy, the user's
// configuration folder and the current directory (where the error log goes)
// kept in temporary folders, and the application's error box recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "UiTestMain.h"
#include "data/DataFiles.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/ProgramWindows.h"

namespace quarvel::ui {

class ProgramWindowsFixture : public ::testing::Test {
 protected:
  ProgramWindowsFixture() {
    CreateProgramTables(home.path());
    WriteSettings();
    SetApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
  }
  // A fixture whose own members the windows use while they close (a box
  // watcher, a timer) closes them in its own destructor first.
  ~ProgramWindowsFixture() override {
    if (program) Close();
    SetApplicationErrorHandler(nullptr);
  }

  // The settings file an installation starts with, and the loopback server
  // as the proxy.
  void WriteSettings() {
    std::ifstream in(std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini",
                     std::ios::binary);
    const std::string starting((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(starting.empty());
    home.Write("harvik.ini", starting + "\r\n[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                 std::to_string(server.Port()) + "\r\n");
  }

  // Creates the windows, shows the main window and lets start-up run. With
  // `fakePorts` the message boxes and the desktop are the recording fakes
  // `prompter` and `desktop`; without, the real Qt ones.
  void Start(std::vector<std::string> arguments = {}, bool fakePorts = false) {
    program = fakePorts ? std::make_unique<ProgramWindows>(std::move(arguments), home.path(),
                                                           nullptr, &prompter, &desktop)
                        : std::make_unique<ProgramWindows>(std::move(arguments), home.path());
    main().SetQuitOnClose(false);
    // The lost-connection test reads the machine's addresses; a machine
    // with only loopback would look offline.
    program->program.Crawl().Connectivity().SetAddressProvider(
        [] { return std::string("192.0.2.1"); });
    program->Launch();
    quarvel::testing::ProcessEvents();
  }
  void Close() {
    main().close();
    quarvel::testing::ProcessEvents();
    program.reset();
  }

  MainWindow& main() { return *program->windows.mainWindow; }
  std::string Panel(int i) { return main().StatusPanel(i)->text().toStdString(); }

  quarvel::testing::TempFolder home;    // the program's folder and the current directory
  quarvel::testing::TempFolder config;  // the user's configuration folder (proxy password key)
  quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  quarvel::testing::ScopedCurrentPath cwd{home.path()};
  quarvel::testing::HttpServer server;
  quarvel::testing::FakePrompter prompter;
  quarvel::testing::FakeDesktop desktop;
  std::unique_ptr<ProgramWindows> program;
  std::vector<std::string> errors;
};

}  // namespace quarvel::ui
