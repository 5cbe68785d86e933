// OPTIONS STATUS: pages judged by their status code, off unless it reads 1.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "settings/SettingsTestSupport.h"

namespace quarvel {
namespace {

using testing::ReadFile;
using testing::SettingsTest;
using testing::TempFolder;

TEST(StatusSetting, OnlyOneTurnsItOnAtEveryLoad) {
  struct Case {
    const char* ini;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"[OPTIONS]\r\nROBOTSRFC=1\r\n", 0},
      {"[OPTIONS]\r\nSTATUS=1\r\n", 1},
      {"[options]\r\nstatus = 1 \r\n", 1},
      {"[OPTIONS]\r\nSTATUS=0\r\n", 0},
      {"[OPTIONS]\r\nSTATUS=2\r\n", 0},
      {"[OPTIONS]\r\nSTATUS=yes\r\n", 0},
      {"[MISC]\r\nSTATUS=1\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    for (const bool startup : {true, false}) {
      CrawlSettings s;
      s.JudgeByStatus = 1 - c.expected;
      LoadSettings(s, IniFile(c.ini), startup);
      EXPECT_EQ(s.JudgeByStatus, c.expected);
    }
  }
  CrawlSettings starting;
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.JudgeByStatus, 1);
}

TEST_F(SettingsTest, SaveWritesStatusOnlyFromAFormThatCarriesIt) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[OPTIONS]\r\nFOLLOW=1\r\nSTATUS=1\r\n";
  }
  SettingsForm form;
  SaveSettings(form, MainFlags{}, Ini());
  EXPECT_NE(ReadFile(Ini()).find("STATUS=1\r\n"), std::string::npos);

  form.JudgeByStatus = false;
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.JudgeByStatus, 0);

  form.JudgeByStatus = true;
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.JudgeByStatus, 1);
}

}  // namespace
}  // namespace quarvel
