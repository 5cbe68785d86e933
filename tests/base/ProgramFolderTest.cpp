#include "base/ProgramFolder.h"

#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "settings/SettingsTestSupport.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

TEST(ProgramFolder, HarvikHomeNamesTheFolder) {
  TempFolder tmp;
  ScopedEnv home("HARVIK_HOME", tmp.str());
  EXPECT_EQ(ProgramFolder(), tmp.path());
  tmp.Write("Harvik.INI", "[A]\r\n");
  EXPECT_EQ(SettingsFilePath(), tmp / "Harvik.INI");
}

TEST(ProgramFolder, WithoutHarvikHomeItIsTheExecutablesFolder) {
  ScopedEnv home("HARVIK_HOME", "");
  const auto folder = ProgramFolder();
  EXPECT_TRUE(std::filesystem::exists(folder / "test_settings")) << folder;
}

TEST(ResolveInFolder, MatchesWithoutCaseAndKeepsNewNamesAsGiven) {
  TempFolder tmp;
  tmp.Write("harvik.dat", "");
  tmp.Write("Que.Dat", "");
  tmp.Write("que.dat.bak", "");
  EXPECT_EQ(ResolveInFolder(tmp.path(), "HARVIK.DAT"), tmp / "harvik.dat");
  EXPECT_EQ(ResolveInFolder(tmp.path(), "que.dat"), tmp / "Que.Dat");
  EXPECT_EQ(ResolveInFolder(tmp.path(), "NEW.TXT"), tmp / "NEW.TXT");
  // An exact match wins over one that differs in case.
  tmp.Write("HARVIK.DAT", "");
  EXPECT_EQ(ResolveInFolder(tmp.path(), "HARVIK.DAT"), tmp / "HARVIK.DAT");
  EXPECT_EQ(ResolveInFolder(tmp / "missing", "x.dat"), tmp / "missing" / "x.dat");
}

TEST(ResolvePath, TakesBothSeparatorsAndMatchesEachPart) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "Data");
  tmp.Write("Data/pages.dat", "");
  EXPECT_EQ(ResolvePath("DATA\\PAGES.DAT", tmp.path()), tmp / "Data" / "pages.dat");
  EXPECT_EQ(ResolvePath("data/./NEW.DAT", tmp.path()), tmp / "Data" / "NEW.DAT");
  EXPECT_EQ(ResolvePath((tmp / "DATA/PAGES.DAT").string(), "/elsewhere"),
            tmp / "Data" / "pages.dat");
}

}  // namespace
}  // namespace quarvel
