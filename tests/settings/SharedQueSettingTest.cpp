// PATHS SHARED (the server's que shared with other robots, off unless it
// reads 1) and PATHS LEASE (the lease time in seconds, 60 unless a number
// from 1 up).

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

TEST(SharedQueSetting, ReadsTheFlagAndTheLeaseTime) {
  struct Case {
    const char* ini;
    std::int32_t shared;
    std::int32_t lease;
  };
  const std::vector<Case> cases = {
      {"", 0, 60},
      {"[PATHS]\r\nSERVER=host=db\r\n", 0, 60},
      {"[PATHS]\r\nSHARED=1\r\n", 1, 60},
      {"[paths]\r\nshared = 1 \r\nlease = 5 \r\n", 1, 5},
      {"[PATHS]\r\nSHARED=0\r\nLEASE=120\r\n", 0, 120},
      {"[PATHS]\r\nSHARED=2\r\nLEASE=0\r\n", 0, 60},
      {"[PATHS]\r\nSHARED=yes\r\nLEASE=-3\r\n", 0, 60},
      {"[PATHS]\r\nSHARED=\r\nLEASE=soon\r\n", 0, 60},
      {"[PATHS]\r\nLEASE=1\r\n", 0, 1},
      {"[PATHS]\r\nLEASE=999999\r\n", 0, CrawlSettings::kMaxLeaseSeconds},
      {"[OPTIONS]\r\nSHARED=1\r\nLEASE=5\r\n", 0, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    // A later load replaces what the previous one gave.
    CrawlSettings s;
    s.SharedQue = 1 - c.shared;
    s.LeaseSeconds = 7;
    LoadSettings(s, IniFile(c.ini), false);
    EXPECT_EQ(s.SharedQue, c.shared);
    EXPECT_EQ(s.LeaseSeconds, c.lease);
  }

  TempFolder tmp;
  CrawlSettings none;
  LoadSettings(none, tmp / "harvik.ini", true);
  EXPECT_EQ(none.SharedQue, 0);

  CrawlSettings starting;
  LoadSettings(starting, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(starting.SharedQue, 1);
  EXPECT_EQ(starting.LeaseSeconds, 60);
}

TEST_F(SettingsTest, SaveWritesTheSharedQueOnlyFromAFormThatCarriesIt) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[PATHS]\r\nSERVER=host=db\r\nSHARED=1\r\nLEASE=30\r\n";
  }
  // A dialog without the controls leaves the stored values alone.
  SettingsForm form;
  SaveSettings(form, MainFlags{}, Ini());
  EXPECT_NE(ReadFile(Ini()).find("SHARED=1\r\nLEASE=30\r\n"), std::string::npos);

  form.SharedQue = false;
  form.LeaseSeconds = 5;
  SaveSettings(form, MainFlags{}, Ini());
  CrawlSettings s;
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.SharedQue, 0);
  EXPECT_EQ(s.LeaseSeconds, 5);
  EXPECT_NE(ReadFile(Ini()).find("SHARED=0\r\nLEASE=5\r\n"), std::string::npos);

  form.SharedQue = true;
  SaveSettings(form, MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.SharedQue, 1);
}

}  // namespace
}  // namespace quarvel
