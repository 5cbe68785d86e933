// OUTPUT HTMLSTANDARD: pages read as HTML does, off unless it reads 1.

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

TEST(HtmlStandardSetting, OnlyOneTurnsItOnAtEveryLoad) {
  struct Case {
    const char* ini;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"[OUTPUT]\r\nB4=1\r\n", 0},
      {"[OUTPUT]\r\nHTMLSTANDARD=1\r\n", 1},
      {"[output]\r\nhtmlstandard = 1 \r\n", 1},
      {"[OUTPUT]\r\nHTMLSTANDARD=0\r\n", 0},
      {"[OUTPUT]\r\nHTMLSTANDARD=2\r\n", 0},
      {"[OUTPUT]\r\nHTMLSTANDARD=-1\r\n", 0},
      {"[OUTPUT]\r\nHTMLSTANDARD=yes\r\n", 0},
      {"[OUTPUT]\r\nHTMLSTANDARD=\r\n", 0},
      {"[OPTIONS]\r\nHTMLSTANDARD=1\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    for (const bool startup : {true, false}) {
      // A later load replaces what the previous one gave, also with 0.
      CrawlSettings s;
      s.HtmlStandard = 1 - c.expected;
      LoadSettings(s, IniFile(c.ini), startup);
      EXPECT_EQ(s.HtmlStandard, c.expected);
    }
  }

  TempFolder tmp;
  CrawlSettings none;
  LoadSettings(none, tmp / "harvik.ini", true);
  EXPECT_EQ(none.HtmlStandard, 0);

  CrawlSettings starting;
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.HtmlStandard, 1);
}

TEST_F(SettingsTest, SaveWritesHtmlStandardOnlyFromAFormThatCarriesIt) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[OUTPUT]\r\nCUTOFF=70\r\nHTMLSTANDARD=1\r\n";
  }
  // A dialog without the check box leaves the stored flag alone.
  SettingsForm form;
  SaveSettings(form, MainFlags{}, Ini());
  EXPECT_NE(ReadFile(Ini()).find("HTMLSTANDARD=1\r\n"), std::string::npos);

  form.HtmlStandard = false;
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.HtmlStandard, 0);
  EXPECT_NE(ReadFile(Ini()).find("HTMLSTANDARD=0\r\n"), std::string::npos);

  form.HtmlStandard = true;
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.HtmlStandard, 1);
}

}  // namespace
}  // namespace quarvel
