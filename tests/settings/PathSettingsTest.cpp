// The three table paths of the settings file, from the file to the table
// that opens: they keep the case the user gave, and an older settings file
// with upper-cased paths still binds the one file its path fits.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "data/DataFiles.h"
#include "settings/Settings.h"
#include "settings/SettingsTestSupport.h"
#include "support/Fakes.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::RawDb;
using testing::TempFolder;

// A folder with CaseA/harvik.dat (1 saved page), casea/harvik.dat (2) and
// Old/harvik.dat (3): two crawls whose folders differ in case alone, and one
// that an older settings file names upper-cased.
struct PathSettingsTest : testing::SettingsTest {
  TempFolder crawls;
  testing::FakeView view;
  testing::FakePrompter prompter;
  testing::FakePump pump;
  DataFiles files{view, prompter, pump, folder.path()};

  void SetUp() override {
    CreateProgramTables(folder.path());
    const std::pair<const char*, int> tables[] = {{"CaseA", 1}, {"casea", 2}, {"Old", 3}};
    for (const auto& [dir, pages] : tables) {
      std::filesystem::create_directory(crawls / dir);
      ASSERT_TRUE(CreateTableFile(crawls / dir / "harvik.dat", TableKind::Database));
      RawDb db(crawls / dir / "harvik.dat");
      for (int i = 0; i < pages; ++i) {
        db.MustExec("INSERT INTO Pages (Title, URL) VALUES ('t', 'http://p/" + std::to_string(i) +
                    "')");
      }
    }
  }
  std::string Path(const std::string& dir) const { return (crawls / dir / "harvik.dat").string(); }
  // Loads the settings file, binds the tables and counts the saved pages.
  std::int64_t PagesOfTheSettingsFile() {
    CrawlSettings settings;
    LoadSettings(settings, Ini(), true);
    files.BindDataFiles(settings);
    OpenTables open;
    open.Open(files.Pages());
    return files.Pages().RecordCount();
  }
};

TEST_F(PathSettingsTest, DatabasePathOpensTheFileItNames) {
  if (std::filesystem::exists(crawls / "CASEA")) GTEST_SKIP() << "the folder ignores case";
  struct Case {
    std::string database;  // DATABASE= of the settings file
    std::int64_t pages;    // -1: binding fails naming both candidates
  };
  const std::vector<Case> cases = {
      {Path("CaseA"), 1},
      {Path("casea"), 2},
      {text::UpperAZ(Path("Old")), 3},  // an older settings file: one file fits
      {Path("OLD"), 3},
      {text::UpperAZ(Path("CaseA")), -1},  // two folders fit, none exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    folder.Write("harvik.ini", "[PATHS]\r\nDATABASE=" + c.database + "\r\n");
    if (c.pages >= 0) {
      EXPECT_EQ(PagesOfTheSettingsFile(), c.pages);
      continue;
    }
    try {
      PagesOfTheSettingsFile();
      ADD_FAILURE() << "bound";
    } catch (const AmbiguousNameError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find((crawls / "CaseA").string()), std::string::npos) << what;
      EXPECT_NE(what.find((crawls / "casea").string()), std::string::npos) << what;
    }
  }
}

// The options dialog's paths are written as typed and read back the same.
TEST_F(PathSettingsTest, SavedPathsKeepTheirCase) {
  SettingsForm form;
  form.DatabaseFile = Path("CaseA");
  form.QueFile = "Que.dat";
  form.TrackFile = "Lists/Track.DAT";
  SaveSettings(form, MainFlags{}, Ini());
  EXPECT_NE(folder.Read("harvik.ini")
                .find("DATABASE=" + Path("CaseA") + "\r\nQUE=Que.dat\r\nTRACK=Lists/Track.DAT\r\n"),
            std::string::npos)
      << folder.Read("harvik.ini");
  CrawlSettings settings;
  LoadSettings(settings, Ini(), true);
  EXPECT_EQ(settings.DatabaseFile, Path("CaseA"));
  EXPECT_EQ(settings.QueFile, "Que.dat");
  EXPECT_EQ(settings.TrackFile, "Lists/Track.DAT");
  EXPECT_EQ(PagesOfTheSettingsFile(), 1);
}

}  // namespace
}  // namespace quarvel
