#include "data/DataFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/TextSearch.h"
#include "data/SearchIndex.h"
#include "settings/Settings.h"
#include "support/Fakes.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::DefaultPaths;
using ::testing::ElementsAre;
using testing::FakePrompter;
using testing::FakePump;
using testing::FakeView;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

// The same text covers a table held open elsewhere and a table file that is missing; both are
// tried below.
const char* kMustClose = "Error: You must first close any applications using this database.";

// A program folder with the three installed tables, bound by default paths.
struct DataFilesTest : testing::ProgramFolderTest {
  // Reads the file through its own connection, so the result is what is stored and not what a
  // table object holds. The sort is by the value itself, so expected lists are in sorted order and
  // not in order of insertion.
  std::vector<std::string> Keys(const char* file, const char* table, const char* field) {
    return RawDb(folder / file)
        .Column(std::string("SELECT \"") + field + "\" FROM \"" + table + "\" ORDER BY 1");
  }
  std::vector<std::string> Que() { return Keys("que.dat", "Que", "URL"); }
  std::vector<std::string> Track() { return Keys("track.dat", "Track", "TRACK"); }
  void Insert(const char* file, const std::string& sql) {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(RawDb(folder / file).Exec(sql), SQLITE_OK) << sql;
  }
  void FillPages(int n) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) {
      sql += "INSERT INTO Pages (Title, URL) VALUES ('t', 'http://p/" + std::to_string(i) + "');";
    }
    Insert("harvik.dat", sql + "COMMIT;");
  }
  // Panel 0 is the page count, 1 the que and 2 the track table; expected lists keep to this order.
  std::vector<std::string> Panels() { return {view.panels[0], view.panels[1], view.panels[2]}; }
  bool AllClosed() {
    return !files.Pages().Active() && !files.Que().Active() && !files.Track().Active();
  }
};

TEST(BindDataFiles, PathSettingsGiveFolderDatabaseNameAndTableFile) {
  TempFolder folder;
  const std::filesystem::path cwd = std::filesystem::current_path();
  struct Case {
    std::string path;
    std::filesystem::path directory;
    std::string name;
    std::string table;
  };
  // The name loses its last four characters, whatever they are, and gets .dat: MY.TXT gives MY,
  // A.B.DAT gives A.B, while AB.D and ABCD leave nothing before .dat. Backslashes separate folders
  // too. A path with a drive letter counts as relative here, so D:\X\LIST.DAT lands in D:/X below
  // the current directory. MYQUE.DAT gives the same default que as QUE.DAT.
  const Case cases[] = {
      {"QUE.DAT", folder.path(), "Que", "Que.dat"},
      {"MYQUE.DAT", folder.path(), "Que", "Que.dat"},
      {"", folder.path(), "Que", "Que.dat"},
      {"D:\\X\\LIST.DAT", cwd / "D:" / "X", "LIST", "LIST.dat"},
      {"C:\\DATA\\MY.TXT", cwd / "C:" / "DATA", "MY", "MY.dat"},
      {folder.str() + "/LIST.DAT", folder.path(), "LIST", "LIST.dat"},
      {folder.str() + "\\sub\\A.B.DAT", folder / "sub", "A.B", "A.B.dat"},
      {"/X/AB.D", "/X", "", ".dat"},
      {"/X/ABCD", "/X", "", ".dat"},
      {"/X/", "/X", "", ".dat"},
  };
  FakeView view;
  FakePrompter prompter;
  FakePump pump;
  // One object is bound again for each case, so a binding has to replace everything the case
  // before it left behind.
  DataFiles files(view, prompter, pump, folder.path());
  for (const Case& c : cases) {
    CrawlSettings settings = DefaultPaths();
    settings.QueFile = c.path;
    files.BindDataFiles(settings);
    // Both sides are normalised because paths compare by spelling, and the folders named in the
    // cases need not exist.
    EXPECT_EQ(files.QueDatabase().Directory().lexically_normal(), c.directory.lexically_normal())
        << c.path;
    EXPECT_EQ(files.QueDatabase().DatabaseName(), c.name) << c.path;
    EXPECT_EQ(files.Que().DatabaseName(), c.name) << c.path;
    EXPECT_EQ(files.Que().TableName(), c.table) << c.path;
    // This holds for folders that are not there as well, such as D:/X below the current directory:
    // binding does not look for the table file.
    EXPECT_TRUE(files.QueDatabase().Connected());
  }
  // Only the que path varied in the loop, so the other two tables must still be bound as the
  // default settings say.
  EXPECT_EQ(files.Pages().TableName(), "Harvik.dat");
  EXPECT_EQ(files.PagesDatabase().DatabaseName(), "Harvik");
  EXPECT_EQ(files.Track().TableName(), "Track.dat");
  EXPECT_EQ(files.TrackDatabase().Directory(), folder.path());
}

TEST_F(DataFilesTest, NamesMatchExistingFilesWithoutRegardToCase) {
  // The fixed names and the upper-case settings find the lower-case files.
  EXPECT_EQ(files.Pages().FilePath(), folder / "harvik.dat");
  EXPECT_EQ(files.Que().FilePath(), folder / "que.dat");
  std::filesystem::create_directory(folder / "Lists");
  CreateTableFile(folder / "Lists" / "mylist.dat", TableKind::Que);
  CrawlSettings settings = DefaultPaths();
  // The whole path is upper-cased, temporary folder included, so each folder on the way has to be
  // matched without regard to case, not just the file name. The .TXT ending is replaced before the
  // search, which is how mylist.dat is found.
  settings.QueFile = text::UpperAZ(folder.str() + "/Lists/MyList.TXT");
  files.BindDataFiles(settings);
  EXPECT_EQ(files.Que().FilePath(), folder / "Lists" / "mylist.dat");
  // Opening shows that the path leads to a usable table and is not merely the expected text.
  files.Que().Open();
  EXPECT_EQ(files.Que().RecordCount(), 0);
  files.Que().Close();
}

// The starting settings file names the tables as the files are spelled on
// disk, so nothing has to be matched without regard to case.
TEST(BindDataFiles, StartingSettingsNameTheTableFilesAsTheyAreMade) {
  CrawlSettings settings;
  LoadSettings(settings, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data/harvik.ini", true);
  EXPECT_EQ(settings.DatabaseFile, kDatabaseFileName);
  EXPECT_EQ(settings.QueFile, kQueFileName);
  EXPECT_EQ(settings.TrackFile, kTrackFileName);
}

TEST(BindDataFiles, UnboundTablesDoNotOpen) {
  TempFolder folder;
  CreateProgramTables(folder.path());
  FakeView view;
  FakePrompter prompter;
  FakePump pump;
  DataFiles files(view, prompter, pump, folder.path());
  EXPECT_THROW(files.Que().Open(), EngineError);
  files.BindDataFiles(DefaultPaths());
  files.Que().Open();
  // The que is still open at this point: disconnecting has to close it too, and afterwards Open
  // throws just as it did before the first binding.
  files.DisconnectDataFiles();
  EXPECT_FALSE(files.Que().Active());
  EXPECT_THROW(files.Que().Open(), EngineError);
}

TEST_F(DataFilesTest, CountsAreShownWithFormatCount) {
  FillPages(1234);
  Insert("que.dat", "INSERT INTO Que VALUES ('http://a/'), ('http://b/')");
  files.Pages().Open();
  files.Que().Open();
  files.Track().Open();
  files.ShowTableCounts();
  EXPECT_THAT(Panels(), ElementsAre("Database: 1,234", "Que: 2", "Track: 0"));
  // Only the difference is checked, so pumping done by ShowTableCounts does not matter.
  // ShowQueCount writes the bare number, without the panel's label, and pumps once.
  const int pumps = pump.count;
  files.ShowQueCount();
  EXPECT_EQ(view.left, "2");
  EXPECT_EQ(pump.count, pumps + 1);
}

TEST_F(DataFilesTest, AddToQueWithNothingTypedChangesNothing) {
  // The untouched prefix and the shortened http:/ count as nothing typed, like Cancel. All four
  // rounds ask their question, yet none of them refreshes the panels.
  for (const char* answer : std::initializer_list<const char*>{"http://", "", "http:/", nullptr}) {
    if (answer) prompter.typed.push_back(answer);  // nullptr: Cancel
    files.AddToQue();
  }
  EXPECT_EQ(prompter.inputs.size(), 4u);
  // A recorded prompt is its caption, label and preset text joined by bars.
  EXPECT_EQ(prompter.inputs[0], "Add New URL|New URL:|http://");
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_THAT(Panels(), ElementsAre("", "", ""));
  EXPECT_EQ(view.left, "");
  EXPECT_TRUE(Que().empty());
  EXPECT_TRUE(Track().empty());
}

TEST_F(DataFilesTest, AddToQueAppendsToQueAndTrackAndShowsTheCounts) {
  prompter.typed = {"http://b.example/", "http://a.example/", " http://b.example/"};
  files.AddToQue();
  files.AddToQue();
  files.AddToQue();  // exactly as typed: the leading blank makes it another address
  EXPECT_TRUE(prompter.messages.empty());
  // A blank sorts before the letter h, so the address typed last comes first.
  EXPECT_THAT(Que(), ElementsAre(" http://b.example/", "http://a.example/", "http://b.example/"));
  EXPECT_EQ(Track(), Que());
  EXPECT_EQ(view.left, "3");
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 3", "Track: 3"));
  EXPECT_TRUE(AllClosed());

  files.Que().Open();  // the one that sorts first comes first
  EXPECT_EQ(files.Que().FieldAsText("URL"), " http://b.example/");
  files.Que().Next();
  EXPECT_EQ(files.Que().FieldAsText("URL"), "http://a.example/");
  files.Que().Close();
}

TEST_F(DataFilesTest, AddToQueRefusesAnAddressInTheQueOrTheTrackTable) {
  Insert("que.dat", "INSERT INTO Que VALUES ('http://q/')");
  Insert("track.dat", "INSERT INTO Track VALUES ('http://q/'), ('http://gone/')");
  prompter.typed = {"http://q/", "http://gone/"};
  files.AddToQue();
  files.AddToQue();
  ASSERT_EQ(prompter.messages.size(), 2u);
  for (const auto& m : prompter.messages) {
    EXPECT_EQ(m.text, "URL already in the Que or Track File.");
    EXPECT_EQ(m.icon, MessageIcon::Error);
  }
  EXPECT_THAT(Que(), ElementsAre("http://q/"));
  EXPECT_THAT(Track(), ElementsAre("http://gone/", "http://q/"));
  // The counts are refreshed after a refusal as well.
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 1", "Track: 2"));
  EXPECT_TRUE(AllClosed());
}

TEST_F(DataFilesTest, ClearQueEmptiesTheQueOnly) {
  Insert("que.dat", "INSERT INTO Que VALUES ('http://a/'), ('http://b/')");
  Insert("track.dat", "INSERT INTO Track VALUES ('http://a/'), ('http://b/')");
  FillPages(1);
  // A value other than 0 tells the two outcomes apart: it must survive a No and become 0 once the
  // que is emptied.
  view.done = "17";

  // Just one answer is scripted. The second ClearQue finds the list used up and gets the fake's
  // own answer, which is Yes.
  prompter.answers = {false};
  files.ClearQue();
  EXPECT_THAT(prompter.questions, ElementsAre("Delete all URLs in que to be indexed?"));
  EXPECT_EQ(Que().size(), 2u);
  EXPECT_EQ(view.done, "17");
  EXPECT_THAT(Panels(), ElementsAre("Database: 1", "Que: 2", "Track: 2"));  // shown all the same

  files.ClearQue();
  EXPECT_TRUE(Que().empty());
  EXPECT_EQ(Track().size(), 2u);
  EXPECT_EQ(view.left, "0");
  EXPECT_EQ(view.done, "0");
  EXPECT_THAT(Panels(), ElementsAre("Database: 1", "Que: 0", "Track: 2"));
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(AllClosed());
}

TEST_F(DataFilesTest, ClearTrackFileAndClearDatabaseEmptyTheirTableOnly) {
  Insert("que.dat", "INSERT INTO Que VALUES ('http://a/')");
  Insert("track.dat", "INSERT INTO Track VALUES ('http://a/'), ('http://b/')");
  FillPages(3);

  files.ClearTrackTable();
  EXPECT_EQ(prompter.questions.back(), "Delete the contents of the track file?");
  EXPECT_THAT(Panels(), ElementsAre("Database: 3", "Que: 1", "Track: 0"));

  files.ClearDatabase();
  EXPECT_EQ(prompter.questions.back(), "Delete the contents of Database?");
  EXPECT_THAT(Panels(), ElementsAre("Database: 0", "Que: 1", "Track: 0"));
  // Exclusive use must be off again after the command, since a table opened that way keeps other
  // instances out.
  EXPECT_FALSE(files.Pages().Exclusive());
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(AllClosed());
}

TEST_F(DataFilesTest, EmptyingTheDatabaseRemovesItsSearchIndex) {
  FillPages(2);
  for (int way = 0; way < 2; ++way) {
    SearchIndex(folder / "harvik.dat", folder / "search.dat").Update();
    ASSERT_TRUE(std::filesystem::exists(folder / "search.dat"));
    if (way == 0) {
      files.ClearDatabase();
    } else {
      files.EmptyDatabaseTable();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "search.dat")) << way;
    EXPECT_TRUE(prompter.messages.empty());
  }
}

TEST_F(DataFilesTest, EmptyingOperationsOfTheCommandLine) {
  Insert("que.dat", "INSERT INTO Que VALUES ('http://a/')");
  Insert("track.dat", "INSERT INTO Track VALUES ('http://a/')");
  FillPages(2);
  view.left = "1";
  // Unlike the Clear commands, these put up no message; a failure reaches the caller as an
  // EngineError.
  files.EmptyQueTable();
  EXPECT_EQ(view.left, "0");
  files.EmptyTrackTable();
  files.EmptyDatabaseTable();
  EXPECT_TRUE(Que().empty());
  EXPECT_TRUE(Track().empty());
  EXPECT_EQ(RawDb(folder / "harvik.dat").Count("Pages"), 0);
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(AllClosed());

  std::filesystem::remove(folder / "track.dat");
  try {
    files.EmptyTrackTable();
    ADD_FAILURE() << "a missing file must fail";
  } catch (const EngineError& e) {
    // With the file gone there is no lower-case name to match, so the error gives the name as it
    // was bound, Track.dat.
    EXPECT_THAT(e.what(), HasSubstr((folder / "Track.dat").string()));
  }
}

TEST_F(DataFilesTest, ClearCommandsReportATableThatCannotBeEmptied) {
  FillPages(2);
  Insert("que.dat", "INSERT INTO Que VALUES ('http://a/')");
  // Another table object of this process has the database file open.
  Database other;
  other.SetDirectory(folder.path());
  other.Connect();
  Table holder(other, TableKind::Database);
  holder.SetTableName("harvik.dat");
  holder.Open();
  // The holder stays open during the whole call, so longer retries would only slow the test down.
  files.Pages().SetBusyRetry({1, std::chrono::milliseconds(1)});
  files.ClearDatabase();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, kMustClose);
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::None);
  EXPECT_FALSE(files.Pages().Exclusive());
  // The holder blocks the emptying but not the counting, and both pages are still there.
  EXPECT_THAT(Panels(), ElementsAre("Database: 2", "Que: 1", "Track: 0"));
  holder.Close();

  // A missing que file: the message, then the count refresh fails with the
  // engine's error naming the file.
  std::filesystem::remove(folder / "que.dat");
  try {
    files.ClearQue();
    ADD_FAILURE() << "the count refresh must fail";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr((folder / "Que.dat").string()));
  }
  EXPECT_EQ(prompter.messages.back().text, kMustClose);
  EXPECT_TRUE(AllClosed());
  // Clear Database ignores a failing count refresh.
  files.ClearDatabase();
  // The holder is closed by now, so the emptying succeeds although que.dat is still missing and
  // cannot be counted.
  EXPECT_EQ(RawDb(folder / "harvik.dat").Count("Pages"), 0);
}

}  // namespace
}  // namespace quarvel
