#include "base/ProgramFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(ChooseProgramFolder().origin, FolderOrigin::HarvikHome);
  tmp.Write("Harvik.INI", "[A]\r\n");
  EXPECT_EQ(SettingsFilePath(), tmp / "Harvik.INI");
}

// The test programs run in the build's bin folder, which holds harvik.ini
// like every build tree: that folder is the program's folder. An installed
// program's folder (no harvik.ini beside it) is tested on the real program
// in tests/crawl/ProgramFolderStartTest.cpp.
TEST(ProgramFolder, WithoutHarvikHomeABuildTreeUsesTheExecutablesFolder) {
  ScopedEnv home("HARVIK_HOME", "");
  const ProgramFolderChoice choice = ChooseProgramFolder();
  EXPECT_TRUE(std::filesystem::exists(choice.folder / "test_settings")) << choice.folder;
  EXPECT_TRUE(std::filesystem::exists(choice.folder / "harvik.ini")) << choice.folder;
  EXPECT_EQ(choice.origin, FolderOrigin::Executable);
  EXPECT_EQ(ProgramFolder(), choice.folder);
  EXPECT_EQ(ExecutableFolder(), choice.folder);
  EXPECT_EQ(StartingSettingsFile(),
            choice.folder.parent_path() / "share" / "quarvel" / "harvik.ini");
}

TEST(ProgramFolder, UserDataFolderFollowsXdgDataHome) {
  struct Case {
    std::string dataHome, home;
    std::filesystem::path folder;
  };
  const Case cases[] = {
      {"/data/ann", "/home/ann", "/data/ann/quarvel"},
      {"", "/home/ann", "/home/ann/.local/share/quarvel"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/quarvel"},  // not absolute: ignored
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserDataFolder(), c.folder) << c.dataHome << " " << c.home;
  }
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

// Whether names in `folder` differ by case: two files "a" and "A" stay two.
bool CaseSensitive(const TempFolder& folder) {
  folder.Write("probe", "");
  std::error_code ec;
  const bool sensitive = !std::filesystem::exists(folder / "PROBE", ec);
  std::filesystem::remove(folder / "probe", ec);
  return sensitive;
}

// Exact names first; without regard to case only when one entry alone fits;
// two or more that fit throw an error that names each of them.
TEST(ResolvePath, ExactFirstThenOneMatchInAnyCaseElseAnError) {
  TempFolder tmp;
  if (!CaseSensitive(tmp)) GTEST_SKIP() << "the temporary folder ignores case";
  for (const char* dir : {"CaseA", "casea", "Crawls"}) std::filesystem::create_directory(tmp / dir);
  tmp.Write("CaseA/harvik.dat", "");
  tmp.Write("casea/harvik.dat", "");
  tmp.Write("Crawls/harvik.dat", "");
  tmp.Write("Twin.txt", "");
  tmp.Write("twin.txt", "");
  struct Case {
    std::string path;
    std::filesystem::path resolved;                 // empty: the path is ambiguous
    std::vector<std::filesystem::path> candidates;  // named by the error
  };
  const std::vector<Case> cases = {
      {"CaseA/harvik.dat", tmp / "CaseA" / "harvik.dat", {}},
      {"casea\\harvik.dat", tmp / "casea" / "harvik.dat", {}},
      {"CRAWLS\\HARVIK.DAT", tmp / "Crawls" / "harvik.dat", {}},  // an older settings file
      {"crawls/New.dat", tmp / "Crawls" / "New.dat", {}},
      {"Twin.txt", tmp / "Twin.txt", {}},
      {"twin.txt", tmp / "twin.txt", {}},
      {"TWIN.TXT", {}, {tmp / "Twin.txt", tmp / "twin.txt"}},
      {"CASEA/harvik.dat", {}, {tmp / "CaseA", tmp / "casea"}},
      {"Casea/HARVIK.DAT", {}, {tmp / "CaseA", tmp / "casea"}},
      {(tmp / "CASEA" / "x").string(), {}, {tmp / "CaseA", tmp / "casea"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.resolved.empty()) {
      EXPECT_EQ(ResolvePath(c.path, tmp.path()), c.resolved);
      continue;
    }
    try {
      ResolvePath(c.path, tmp.path());
      ADD_FAILURE() << "no error";
    } catch (const AmbiguousNameError& e) {
      EXPECT_EQ(e.Candidates(), c.candidates);
      for (const auto& candidate : c.candidates) {
        EXPECT_NE(std::string(e.what()).find(candidate.string()), std::string::npos) << e.what();
      }
    }
  }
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
