#pragma once

// Every settings test gets its own configuration folder, so that the key of
// the proxy password never lands in the home folder of whoever runs them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/TempFolder.h"

namespace quarvel::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SettingsTest : public ::testing::Test {
 protected:
  TempFolder folder;  // the program folder with the settings file
  TempFolder config;  // the user's configuration folder
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};

  std::filesystem::path Ini() const { return folder / "harvik.ini"; }
};

}  // namespace quarvel::testing
