#pragma once

// Every settings test gets its own configuration folder, so that the key of
// the proxy password never lands in the home folder of whoever runs them.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace quarvel::testing {

class SettingsTest : public ::testing::Test {
 protected:
  TempFolder folder;  // the program folder with the settings file
  TempFolder config;  // the user's configuration folder
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};

  std::filesystem::path Ini() const { return folder / "harvik.ini"; }
};

}  // namespace quarvel::testing
