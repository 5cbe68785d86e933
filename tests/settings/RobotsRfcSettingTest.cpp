// OPTIONS ROBOTSRFC: the flag of the robots standard, off unless it reads 1.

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

TEST(RobotsRfcSetting, OnlyOneTurnsItOnAtEveryLoad) {
  struct Case {
    const char* ini;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"[OPTIONS]\r\nFOLLOW=1\r\n", 0},
      {"[OPTIONS]\r\nROBOTSRFC=1\r\n", 1},
      {"[options]\r\nrobotsrfc = 1 \r\n", 1},
      {"[OPTIONS]\r\nROBOTSRFC=0\r\n", 0},
      {"[OPTIONS]\r\nROBOTSRFC=2\r\n", 0},
      {"[OPTIONS]\r\nROBOTSRFC=-1\r\n", 0},
      {"[OPTIONS]\r\nROBOTSRFC=yes\r\n", 0},
      {"[OPTIONS]\r\nROBOTSRFC=\r\n", 0},
      {"[MISC]\r\nROBOTSRFC=1\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    for (const bool startup : {true, false}) {
      // A later load replaces what the previous one gave, also with 0.
      CrawlSettings s;
      // The record starts with the opposite of the expected flag, 1 where 0 is wanted and 0 where
      // 1 is. A load that merely left the field alone would fail.
      s.RobotsRfc = 1 - c.expected;
      // This flag is read at later loads too, unlike FOLLOW, NOINDEX and INTERNAL, which count at
      // start-up only.
      LoadSettings(s, IniFile(c.ini), startup);
      EXPECT_EQ(s.RobotsRfc, c.expected);
    }
  }

  TempFolder tmp;
  CrawlSettings none;
  LoadSettings(none, tmp / "harvik.ini", true);
  EXPECT_EQ(none.RobotsRfc, 0);

  CrawlSettings starting;
  // The starting settings file turns the flag on, while a folder without any settings file leaves
  // it off.
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.RobotsRfc, 1);
}

TEST_F(SettingsTest, SaveWritesRobotsRfcOnlyFromAFormThatCarriesIt) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[OPTIONS]\r\nFOLLOW=1\r\nROBOTSRFC=1\r\n";
  }
  // A dialog without the check box leaves the stored flag alone.
  SettingsForm form;
  // RobotsRfc is not set in this form, which is a third state beside true and false: the save
  // skips the key.
  SaveSettings(form, MainFlags{}, Ini());
  EXPECT_NE(ReadFile(Ini()).find("ROBOTSRFC=1\r\n"), std::string::npos);

  form.RobotsRfc = false;
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.RobotsRfc, 0);
  // An explicit false does write 0, in the place of the old line. FOLLOW=1 beside it is what
  // MainFlags{} gives.
  EXPECT_NE(ReadFile(Ini()).find("[OPTIONS]\r\nFOLLOW=1\r\nROBOTSRFC=0\r\n"), std::string::npos);

  form.RobotsRfc = true;
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.RobotsRfc, 1);
}

}  // namespace
}  // namespace quarvel
