// FOLLOWING SITEMAPS: off unless it reads 1, on in the starting file, and
// written only from a form that carries its check box.

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(SitemapsSetting, OnlyOneTurnsItOn) {
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {"", 0},
      {"[FOLLOWING]\r\nSITEMAPS=1\r\n", 1},
      {"[following]\r\nsitemaps = 1 \r\n", 1},
      {"[FOLLOWING]\r\nSITEMAPS=0\r\n", 0},
      {"[FOLLOWING]\r\nSITEMAPS=2\r\n", 0},
      {"[FOLLOWING]\r\nSITEMAPS=yes\r\n", 0},
      {"[OPTIONS]\r\nSITEMAPS=1\r\n", 0},
  };
  for (const auto& [ini, on] : cases) {
    SCOPED_TRACE(ini);
    CrawlSettings s;
    s.Sitemaps = 1 - on;
    LoadSettings(s, IniFile(ini), true);
    EXPECT_EQ(s.Sitemaps, on);
  }
  CrawlSettings starting;
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.Sitemaps, 1);
}

TEST_F(SettingsTest, SaveWritesSitemapsOnlyFromAFormThatCarriesIt) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[FOLLOWING]\r\nSITEMAPS=1\r\n";
  }
  SettingsForm form;
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.Sitemaps, 1);
  form.Sitemaps = false;
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.Sitemaps, 0);
  EXPECT_NE(ReadFile(Ini()).find("SITEMAPS=0\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quarvel
