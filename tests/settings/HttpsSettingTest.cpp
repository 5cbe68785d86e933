// FOLLOWING HTTPS (secure sites, off unless it reads 1) and MISC CAFILE (an
// extra trust file, kept as written).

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

TEST(HttpsSetting, OnlyOneTurnsItOnAndTheTrustFileIsKeptAsWritten) {
  struct Case {
    const char* ini;
    std::int32_t https;
    const char* caFile;
  };
  // Section and key names match in any case, blanks around the value are dropped, and so are
  // quotes around the path. Values such as 2, -1 and yes give 0, so the test is for exactly 1 and
  // not for anything but zero. A key under the wrong section is ignored.
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"[FOLLOWING]\r\nQUESTION=1\r\n", 0, ""},
      {"[FOLLOWING]\r\nHTTPS=1\r\n", 1, ""},
      {"[following]\r\nhttps = 1 \r\n", 1, ""},
      {"[FOLLOWING]\r\nHTTPS=0\r\n", 0, ""},
      {"[FOLLOWING]\r\nHTTPS=2\r\n", 0, ""},
      {"[FOLLOWING]\r\nHTTPS=-1\r\n", 0, ""},
      {"[FOLLOWING]\r\nHTTPS=yes\r\n", 0, ""},
      {"[FOLLOWING]\r\nHTTPS=\r\n", 0, ""},
      {"[OPTIONS]\r\nHTTPS=1\r\n", 0, ""},
      {"[MISC]\r\nCAFILE=certs/Company CA.pem\r\n", 0, "certs/Company CA.pem"},
      {"[misc]\r\ncafile=\"/etc/ssl/Extra.pem\"\r\n", 0, "/etc/ssl/Extra.pem"},
      {"[FOLLOWING]\r\nCAFILE=x.pem\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    for (const bool startup : {true, false}) {
      // A later load replaces what the previous one gave.
      CrawlSettings s;
      // Starts from the opposite value, 0 where 1 is expected and 1 where 0 is. A load that
      // skipped an absent key would leave it and fail.
      s.FollowHttps = 1 - c.https;
      s.CaFile = "old.pem";
      LoadSettings(s, IniFile(c.ini), startup);
      EXPECT_EQ(s.FollowHttps, c.https);
      EXPECT_EQ(s.CaFile, c.caFile);
    }
  }

  TempFolder tmp;
  CrawlSettings none;
  // Nothing creates this file, so a missing file must give the same defaults as an empty one.
  LoadSettings(none, tmp / "harvik.ini", true);
  EXPECT_EQ(none.FollowHttps, 0);
  EXPECT_EQ(none.CaFile, "");

  CrawlSettings starting;
  // Reads the settings file from the source tree, which turns HTTPS on although the built-in
  // default is off. QUARVEL_SOURCE_DIR must be defined by the build.
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.FollowHttps, 1);
  EXPECT_EQ(starting.CaFile, "");
}

TEST_F(SettingsTest, SaveWritesHttpsAndCaFileOnlyFromAFormThatCarriesThem) {
  {
    // Binary mode keeps each \r\n exactly as written on every platform.
    std::ofstream out(Ini(), std::ios::binary);
    out << "[FOLLOWING]\r\nHTTPS=1\r\n[MISC]\r\nCAFILE=proxy.pem\r\n";
  }
  // A form without the fields leaves the stored keys alone.
  SettingsForm form;
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.FollowHttps, 1);
  EXPECT_EQ(s.CaFile, "proxy.pem");

  // False and empty text count as values the form carries, unlike fields that were never set, so
  // this save must replace the stored 1 and proxy.pem.
  form.FollowHttps = false;
  form.CaFile = "";
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.FollowHttps, 0);
  EXPECT_EQ(s.CaFile, "");
  const std::string bytes = ReadFile(Ini());
  // The bytes are checked as well, since loading gives 0 and an empty path for missing keys too.
  // Only the file shows that HTTPS=0 and an empty CAFILE were really written.
  EXPECT_NE(bytes.find("[FOLLOWING]\r\nHTTPS=0\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("CAFILE=\r\n"), std::string::npos) << bytes;

  // Goes back from off to on, so a save must also replace values that an earlier save wrote.
  form.FollowHttps = true;
  form.CaFile = "Trust/Company.pem";
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.FollowHttps, 1);
  EXPECT_EQ(s.CaFile, "Trust/Company.pem");
}

}  // namespace
}  // namespace quarvel
