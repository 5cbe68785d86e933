#pragma once

// Every settings test gets its own configuration folder, so that the key of
// the proxy password never lands in the home folder of whoever runs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// The bytes of a file, whole.
inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quarvel::testing
