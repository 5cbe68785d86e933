// FOLLOWING URLSTANDARD (off unless it reads 1) and FOLLOWING SKIPEXT.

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

TEST(UrlStandardSetting, OnlyOneTurnsItOnAndSkipExtHasAStartingList) {
  struct Case {
    const char* ini;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"[FOLLOWING]\r\nURLSTANDARD=1\r\n", 1},
      {"[following]\r\nurlstandard = 1 \r\n", 1},
      {"[FOLLOWING]\r\nURLSTANDARD=0\r\n", 0},
      {"[FOLLOWING]\r\nURLSTANDARD=2\r\n", 0},
      {"[FOLLOWING]\r\nURLSTANDARD=yes\r\n", 0},
      {"[OUTPUT]\r\nURLSTANDARD=1\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    CrawlSettings s;
    s.UrlStandard = 1 - c.expected;
    LoadSettings(s, IniFile(c.ini), false);
    EXPECT_EQ(s.UrlStandard, c.expected);
    EXPECT_EQ(s.SkipExtensions, DefaultSkipExtensions());
  }
  CrawlSettings own;
  LoadSettings(own, IniFile("[FOLLOWING]\r\nSKIPEXT=.PNG,.gif,.a b\r\n"), false);
  EXPECT_EQ(own.SkipExtensions, (std::vector<std::string>{".a b", ".gif", ".PNG"}));

  // The starting file turns it on, with the same list as a missing key.
  CrawlSettings starting;
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.UrlStandard, 1);
  EXPECT_EQ(starting.SkipExtensions, DefaultSkipExtensions());
}

TEST_F(SettingsTest, SaveWritesUrlStandardOnlyFromAFormThatCarriesIt) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[FOLLOWING]\r\nURLSTANDARD=1\r\nSKIPEXT=.png\r\n";
  }
  // A dialog without the controls leaves the stored keys alone.
  SettingsForm form;
  SaveSettings(form, MainFlags{}, Ini());
  EXPECT_NE(ReadFile(Ini()).find("URLSTANDARD=1\r\nSKIPEXT=.png\r\n"), std::string::npos);

  form.UrlStandard = false;
  form.SkipExtensions = ".pdf,.zip";
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.UrlStandard, 0);
  EXPECT_EQ(s.SkipExtensions, (std::vector<std::string>{".pdf", ".zip"}));
  EXPECT_NE(ReadFile(Ini()).find("URLSTANDARD=0\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quarvel
