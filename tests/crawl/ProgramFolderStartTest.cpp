// Where the program's files live: the folder an installed copy makes on its
// first start, the error log in the program's folder, and the file names of
// the command line in the spelling the user gave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crawl/Program.h"
#include "support/Fakes.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempFolder;
using namespace std::chrono_literals;

std::vector<std::string> QueOf(const std::filesystem::path& file) {
  return testing::RawDb(file).Column("SELECT URL FROM Que ORDER BY 1");
}

struct ProgramInFolder {
  explicit ProgramInFolder(const std::filesystem::path& folder)
      : program(ProgramPorts{view, prompter, pump, desktop, clock}, folder) {}
  testing::FakeView view;
  testing::FakePrompter prompter;
  testing::FakePump pump;
  testing::FakeDesktop desktop;
  testing::FakeClock clock;
  Program program;
};

// /importque: names its file as typed: matched exactly first, in any case
// only when one entry alone fits, and two that fit are named in the message.
TEST(ImportQue, FileNameKeepsItsSpelling) {
  TempFolder folder;
  if (std::filesystem::exists(folder / "LISTS")) GTEST_SKIP() << "the folder ignores case";
  CreateProgramTables(folder.path());
  std::filesystem::create_directory(folder / "Lists");
  std::filesystem::create_directory(folder / "lists");
  std::filesystem::create_directory(folder / "Other");
  folder.Write("Lists/Que.txt", "http://www.a.org/upper.htm\r\n");
  folder.Write("lists/que.txt", "http://www.a.org/lower.htm\r\n");
  folder.Write("Other/List.txt", "http://www.a.org/other.htm\r\n");
  struct Case {
    std::string name;  // after the folder's path
    std::vector<std::string> que;
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"/Lists/Que.txt", {"http://www.a.org/upper.htm"}, false},
      {"/lists/que.txt", {"http://www.a.org/lower.htm"}, false},
      {"/OTHER/LIST.TXT", {"http://www.a.org/other.htm"}, false},  // one entry fits
      {"/LISTS/Que.txt", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawDb(folder / "que.dat").MustExec("DELETE FROM Que");
    testing::RawDb(folder / "track.dat").MustExec("DELETE FROM Track");
    ProgramInFolder run(folder.path());
    run.program.StartUp({"/IMPORTQUE:" + folder.str() + c.name});
    EXPECT_EQ(QueOf(folder / "que.dat"), c.que);
    if (!c.ambiguous) {
      EXPECT_THAT(run.prompter.messages, IsEmpty());
      continue;
    }
    ASSERT_EQ(run.prompter.messages.size(), 1u);
    const std::string& text = run.prompter.messages[0].text;
    EXPECT_THAT(text, HasSubstr("Error loading Que File."));
    EXPECT_THAT(text, HasSubstr((folder / "Lists").string()));
    EXPECT_THAT(text, HasSubstr((folder / "lists").string()));
  }
}

TEST(ProgramFolderStart, ErrorLogLivesInTheProgramsFolder) {
  TempFolder folder;
  ProgramInFolder run(folder.path());
  EXPECT_EQ(run.program.Log().Folder(), folder.path());
}

// A settings file that is not one (random bytes, nothing, lines without a
// section, one endless line) is named once, and the flags are not written
// into it at the end; a settings file gets them as always.
TEST(ProgramFolderStart, ASettingsFileWithoutSettingsIsNamedAndLeftAlone) {
  std::string random(4096, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    std::string label, bytes;
    bool foreign;
  };
  const std::vector<Case> cases = {
      {"random bytes", random, true},
      {"empty", "", true},
      {"no section", "ADDRESS=127.0.0.1\r\nENABLED=1\r\n", true},
      {"another program's", "[Window]\r\nWidth=3\r\n", true},
      {"one long line", std::string(10 * 1024 * 1024, 'x'), true},
      {"settings", "[PROXY]\r\nENABLED=0\r\n", false},
      {"settings in lower case", "[proxy]\r\nenabled=0\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    CreateProgramTables(folder.path());
    folder.Write("harvik.ini", c.bytes);
    {
      ProgramInFolder run(folder.path());
      run.program.StartUp({});
      if (c.foreign) {
        ASSERT_THAT(run.view.notices, ElementsAre(HasSubstr((folder / "harvik.ini").string())));
        EXPECT_THAT(run.view.notices[0], HasSubstr("holds no settings"));
      } else {
        EXPECT_THAT(run.view.notices, IsEmpty());
      }
      run.program.ShutDown();
    }
    const std::string after = folder.Read("harvik.ini");
    if (c.foreign) {
      EXPECT_TRUE(after == c.bytes) << "the file was written into";
    } else {
      EXPECT_THAT(after, HasSubstr("FOLLOW=1"));
    }
  }
}

// Headless, the notice goes to standard error.
TEST(ProgramFolderStart, HeadlessNamesAForeignSettingsFileOnStandardError) {
  TempFolder folder;
  CreateProgramTables(folder.path());
  folder.Write("harvik.ini", "not a settings file\n");
  testing::RunOptions options;
  options.env = {{"HARVIK_HOME", folder.str()},
                 {"XDG_CONFIG_HOME", (folder / "config").string()},
                 {"QT_QPA_PLATFORM", "offscreen"}};
  options.timeout = 60s;
  const testing::ToolRun run = testing::RunTool(testing::BinPath("harvik"), {}, "", options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("harvik: The settings file " + (folder / "harvik.ini").string()));
  EXPECT_EQ(folder.Read("harvik.ini"), "not a settings file\n");
}

// An installed copy: the program in PREFIX/bin without harvik.ini beside it,
// the starting settings in PREFIX/share/quarvel, run headless from another
// folder with its data folder in the temporary folder.
struct InstalledCopy {
  TempFolder tmp;
  std::filesystem::path prefix = tmp / "prefix";
  std::filesystem::path data = tmp / "data" / "quarvel";
  std::string starting;

  InstalledCopy() {
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share" / "quarvel");
    std::filesystem::create_directories(tmp / "elsewhere");
    std::filesystem::copy_file(testing::BinPath("harvik"), prefix / "bin" / "harvik");
    std::filesystem::copy_file(std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini",
                               prefix / "share" / "quarvel" / "harvik.ini");
    starting = tmp.Read("prefix/share/quarvel/harvik.ini");
  }
  testing::ToolRun Run(const std::vector<std::string>& args) const {
    testing::RunOptions options;
    options.workDir = tmp / "elsewhere";
    options.env = {{"HARVIK_HOME", ""},
                   {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"XDG_CONFIG_HOME", (tmp / "config").string()},
                   {"QT_QPA_PLATFORM", "offscreen"}};
    options.timeout = 60s;
    return testing::RunTool((prefix / "bin" / "harvik").string(), args, "", options);
  }
  std::vector<std::string> Entries(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(ProgramFolderStart, InstalledCopyMakesItsDataFolderOnTheFirstStart) {
  InstalledCopy copy;
  const testing::ToolRun first = copy.Run({});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("Database: 0\nQue: 0\nTrack: 0\n"));
  // The starting settings name the responses table, so its file is made too.
  EXPECT_THAT(copy.Entries(copy.data),
              ElementsAre("harvik.dat", "harvik.ini", "que.dat", "responses.dat", "track.dat"));
  // The starting settings, with what the program stores on closing.
  EXPECT_THAT(copy.tmp.Read("data/quarvel/harvik.ini"), HasSubstr("EXT2=.asp,.cfm,.htm,.html"));
  EXPECT_THAT(copy.Entries(copy.prefix / "bin"), ElementsAre("harvik"));
  EXPECT_THAT(copy.Entries(copy.tmp / "elsewhere"), IsEmpty());

  // A second start keeps the folder and what is in it.
  copy.tmp.Write("data/quarvel/harvik.ini",
                 copy.tmp.Read("data/quarvel/harvik.ini") + "[MISC]\r\nUSERAGENT=Kept/1.0\r\n");
  const testing::ToolRun second = copy.Run({"http://www.a.org/kept.htm"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Que: 1\n"));
  const testing::ToolRun third = copy.Run({});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(third.out, HasSubstr("Database: 0\nQue: 1\nTrack: 1\n"));
  EXPECT_THAT(QueOf(copy.data / "que.dat"), ElementsAre("http://www.a.org/kept.htm"));
  EXPECT_THAT(copy.tmp.Read("data/quarvel/harvik.ini"), HasSubstr("USERAGENT=Kept/1.0\r\n"));
  EXPECT_THAT(copy.Entries(copy.prefix / "bin"), ElementsAre("harvik"));
}

// Without its starting settings an installed copy makes nothing and says
// which file it is missing.
TEST(ProgramFolderStart, MissingStartingSettingsMakeNothing) {
  InstalledCopy copy;
  std::filesystem::remove(copy.prefix / "share" / "quarvel" / "harvik.ini");
  const testing::ToolRun run = copy.Run({});
  EXPECT_NE(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr((copy.prefix / "share" / "quarvel" / "harvik.ini").string()));
  EXPECT_FALSE(std::filesystem::exists(copy.data));
}

// $HARVIK_HOME and a folder holding harvik.ini beside the program are used as
// they are: nothing is made in the user's data folder.
TEST(ProgramFolderStart, HarvikHomeAndAPortableCopyMakeNoDataFolder) {
  for (const bool home : {true, false}) {
    SCOPED_TRACE(home ? "HARVIK_HOME" : "harvik.ini beside the program");
    InstalledCopy copy;
    const std::filesystem::path folder = home ? copy.tmp / "home" : copy.prefix / "bin";
    std::filesystem::create_directories(folder);
    CreateProgramTables(folder);
    copy.tmp.Write((folder / "harvik.ini").lexically_relative(copy.tmp.path()).string(),
                   copy.starting);
    testing::RunOptions options;
    options.workDir = copy.tmp / "elsewhere";
    options.env = {{"HARVIK_HOME", home ? folder.string() : ""},
                   {"XDG_DATA_HOME", (copy.tmp / "data").string()},
                   {"QT_QPA_PLATFORM", "offscreen"}};
    const testing::ToolRun run = testing::RunTool((copy.prefix / "bin" / "harvik").string(),
                                                  {"http://www.a.org/1.htm"}, "", options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(QueOf(folder / "que.dat"), ElementsAre("http://www.a.org/1.htm"));
    EXPECT_FALSE(std::filesystem::exists(copy.tmp / "data"));
  }
}

}  // namespace
}  // namespace quarvel
