// The real harvik program run as a subprocess, without a display: the
// options and switches of the command line, their order, the messages on
// standard error, the exit statuses, the progress of an unattended crawl of
// a loopback site. The option parser of src/app is header-only and checked
// here as well, beside the program that uses it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ProgramOptions.h"
#include "crawl/Crawler.h"
#include "crawl/Program.h"
#include "data/DataFiles.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakePrompter;
using testing::FakePump;
using testing::FakeView;
using ::testing::HasSubstr;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TempFolder;
using namespace std::chrono_literals;

using ProgramRun = testing::ToolRun;

using Env = std::vector<std::pair<std::string, std::string>>;
const Env kHeadless = {{"QT_QPA_PLATFORM", "offscreen"}};

// Runs `program` with `args` in `folder` (its current directory and, through
// HARVIK_HOME, its program folder), headless unless `env` says otherwise,
// standard input empty. A run that takes longer than a minute is killed.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const TempFolder& folder, const Env& env = kHeadless) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = env;
  options.env.emplace_back("HARVIK_HOME", folder.str());
  options.timeout = 60s;
  return testing::RunTool(program, args, "", options);
}

// Every entry of a folder with its size and time of last change.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> Snapshot(
    const TempFolder& folder) {
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries[entry.path().filename().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                                 entry.last_write_time()};
  }
  return entries;
}

const std::string kHarvik = testing::BinPath("harvik");
const std::string kTables = testing::BinPath("harvik-tables");

// The tables of a program folder, read through the engine after a run.
struct Tables {
  explicit Tables(const TempFolder& folder) : data(view, prompter, pump, folder.path()) {
    data.BindDataFiles(CrawlSettings{});
  }
  std::vector<std::string> Keys(Table& table) {
    table.Open();
    std::vector<std::string> keys;
    for (table.First(); !table.Eof(); table.Next()) {
      keys.push_back(table.FieldAsText(table.Schema().keyField));
    }
    table.Close();
    return keys;
  }
  std::vector<std::string> Pages() { return Keys(data.Pages()); }
  std::vector<std::string> Que() { return Keys(data.Que()); }
  std::vector<std::string> Track() { return Keys(data.Track()); }

  FakeView view;
  FakePrompter prompter;
  FakePump pump;
  DataFiles data;
};

const char* kOld = "http://www.old.org/q.htm";
const char* kOne = "http://www.a.org/1.htm";
const char* kTwo = "http://www.a.org/2.htm";

TEST(ProgramOptions, HelpVersionAndUnknownOptions) {
  using A = ProgramAction;
  struct Case {
    std::vector<std::string> args;
    ProgramAction action;
    std::string badOption;
  };
  const std::vector<Case> cases = {
      {{}, A::Run, ""},
      // The switches, addresses and anything else that is not an option.
      {{"/start", "/?", "/unknown", "http://www.a.org/", "-", "-5", "--5x"}, A::Bad, "--5x"},
      {{"/start", "/?", "/unknown", "http://www.a.org/", "-", "-5", "x--help"}, A::Run, ""},
      {{"--help"}, A::Help, ""},
      {{"-h"}, A::Help, ""},
      {{"--version"}, A::Version, ""},
      {{"/flush:all", "--version", "--help"}, A::Version, ""},
      {{"-h", "--version"}, A::Help, ""},
      // An unknown option anywhere wins; the first is named.
      {{"--bogus"}, A::Bad, "--bogus"},
      {{"--help", "-x", "--y"}, A::Bad, "-x"},
      {{"/start", "-H"}, A::Bad, "-H"},
      {{"--HELP"}, A::Bad, "--HELP"},
      {{"--help=1"}, A::Bad, "--help=1"},
      {{"-hv"}, A::Bad, "-hv"},
      {{"--"}, A::Bad, "--"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const ProgramOptions options = ParseProgramOptions(c.args);
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.badOption, c.badOption);
  }
}

// Whether `line` reads `literal` and then one or more digits from `pos`;
// moves `pos` past them.
bool ReadNumberAfter(const std::string& line, size_t& pos, std::string_view literal) {
  if (line.compare(pos, literal.size(), literal) != 0) return false;
  pos += literal.size();
  const size_t digits = pos;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
  return pos > digits;
}

// The progress lines of a run's standard error without their time and
// rate, each checked for its form ("done N, left N, saved N, errors N,
// elapsed M:SS, R pages/s" with R "--" or N.N) first; a line of another form
// is kept whole.
std::vector<std::string> ProgressLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    size_t pos = 0;
    const bool counts =
        ReadNumberAfter(line, pos, "done ") && ReadNumberAfter(line, pos, ", left ") &&
        ReadNumberAfter(line, pos, ", saved ") && ReadNumberAfter(line, pos, ", errors ");
    const size_t countsEnd = pos;
    bool rest = counts && ReadNumberAfter(line, pos, ", elapsed ");
    const size_t colon = pos;
    rest = rest && ReadNumberAfter(line, pos, ":") && pos == colon + 3;  // two digits
    if (rest && line.compare(pos, 4, ", --") == 0) {
      pos += 4;
    } else {
      rest = rest && ReadNumberAfter(line, pos, ", ");
      const size_t point = pos;
      rest = rest && ReadNumberAfter(line, pos, ".") && pos == point + 2;  // one decimal
    }
    rest = rest && line.compare(pos, std::string::npos, " pages/s") == 0;
    lines.push_back(rest ? line.substr(0, countsEnd) : line);
  }
  return lines;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
    ASSERT_TRUE(std::filesystem::exists(kTables)) << "build the harvik-tables target first";
  }

  // A program folder with fresh tables holding one record each, a que file
  // "List.txt" of two addresses and a folder "lists" in place of a file.
  void Prepare(const TempFolder& folder) {
    const ProgramRun made = RunProgram(kTables, {"create", folder.str()}, folder);
    ASSERT_EQ(made.status, 0) << made.err;
    Tables tables(folder);
    tables.data.Pages().Open();
    tables.data.Pages().AppendRecord({"Old Page", "An old stored page.", "", kOld});
    tables.data.Pages().Close();
    tables.data.Que().Open();
    tables.data.Que().AppendRecord({kOld});
    tables.data.Que().Close();
    tables.data.Track().Open();
    tables.data.Track().AppendRecord({kOld});
    tables.data.Track().Close();
    folder.Write("List.txt", std::string(kOne) + "\r\nno address\r\n" + kTwo + "\r\n");
    std::filesystem::create_directory(folder / "lists");
  }
};

TEST_F(CommandLineTest, SwitchesActInTheirOrder) {
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> args;
    int status;
    V pages, que, track;
    std::string out;  // a text standard output holds
    std::string err;  // a text standard error holds ("" for an empty stream)
  };
  const std::string usage = "Usage: harvik [options]";
  const std::vector<Case> cases = {
      {{}, 0, {kOld}, {kOld}, {kOld}, "Database: 1\nQue: 1\nTrack: 1\n", ""},
      {{"/flush:que"}, 0, {kOld}, {}, {kOld}, "Que: 0\n", ""},
      {{"/flush:track"}, 0, {kOld}, {kOld}, {}, "Track: 0\n", ""},
      {{"/flush:database"}, 0, {}, {kOld}, {kOld}, "Database: 0\n", ""},
      {{"/FLUSH:ALL"}, 0, {}, {}, {}, "Database: 0\nQue: 0\nTrack: 0\n", ""},
      // The name is matched to List.txt: the one entry that fits in any case.
      {{"/flush:que", "/importque:list.txt"}, 0, {kOld}, {kOne, kTwo}, {kOne, kTwo, kOld}, "", ""},
      {{"/IMPORTQUE:LIST.TXT", "/Flush:Que"}, 0, {kOld}, {}, {kOne, kTwo, kOld}, "", ""},
      // A web address is taken as given (only switches are compared lower-cased).
      {{"HTTP://WWW.A.ORG/1.HTM"},
       0,
       {kOld},
       {"HTTP://WWW.A.ORG/1.HTM", kOld},
       {"HTTP://WWW.A.ORG/1.HTM", kOld},
       "Que: 2\n",
       ""},
      // Already in the que: the record is refused and the argument skipped.
      {{kOld}, 0, {kOld}, {kOld}, {kOld}, "Que: 1\n", ""},
      {{"/savefilesfound", "/unknown", "ftp://x"}, 0, {kOld}, {kOld}, {kOld}, "Que: 1\n", ""},
      // The tables are emptied first, then the usage is shown.
      {{"/?", "/flush:all"}, 0, {}, {}, {}, usage, ""},
      {{"/flush:que", "/START"}, 0, {kOld}, {}, {kOld}, "", "Cannot index - no URLs in URL list."},
      {{"/importque:nosuch.txt"}, 0, {kOld}, {kOld}, {kOld}, "", "Error loading Que File."},
      {{"/importque:lists"}, 0, {kOld}, {kOld}, {kOld}, "", "Error loading Que File."},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    TempFolder folder;
    Prepare(folder);
    const ProgramRun run = RunProgram(kHarvik, c.args, folder);
    EXPECT_EQ(run.status, c.status) << run.err;
    Tables tables(folder);
    EXPECT_EQ(tables.Pages(), c.pages);
    EXPECT_EQ(tables.Que(), c.que);
    EXPECT_EQ(tables.Track(), c.track);
    EXPECT_THAT(run.out, HasSubstr(c.out));
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
    if (c.out == usage) {
      EXPECT_THAT(run.out, HasSubstr("/importque:(file)"));
      EXPECT_THAT(run.out, Not(HasSubstr("Database:")));
    }
  }
}

// The options are answered before anything else: with a display (one that
// cannot be reached, so that a window tried would fail) or without, no
// switch acts and no file of the program's folder is read or written.
TEST_F(CommandLineTest, OptionsAnswerAndExitBeforeTheProgramStarts) {
  const std::string usage = BuildQueUsageText();
  ASSERT_THAT(usage, HasSubstr("--version"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, usage, ""},
      {{"-h", "/flush:all", "/start"}, 0, usage, ""},
      {{"/flush:all", "--version"}, 0, "harvik (Quarvel) 1.8\n", ""},
      {{"--bogus"}, 2, "", "harvik: unknown option '--bogus'\n" + usage},
      {{"/flush:all", "-x", "/start"}, 2, "", "harvik: unknown option '-x'\n" + usage},
  };
  const std::pair<const char*, Env> displays[] = {
      {"headless", kHeadless},
      {"display", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", ""}}},
  };
  TempFolder folder;
  Prepare(folder);
  folder.Write("harvik.ini", "[OPTIONS]\r\nFOLLOW=1\r\n");
  const auto before = Snapshot(folder);
  for (const auto& [display, env] : displays) {
    for (const Case& c : cases) {
      std::string name = std::string(display) + ": ";
      for (const std::string& a : c.args) name += a + " ";
      SCOPED_TRACE(name);
      const ProgramRun run = RunProgram(kHarvik, c.args, folder, env);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(Snapshot(folder), before);
    }
  }
  Tables tables(folder);
  EXPECT_THAT(tables.Que(), ElementsAre(kOld));
}

// --help lists every switch the program takes, the window's six and the
// rest; a plain run with an empty que says how to add a start address, and
// one with a que, or with switches, says nothing.
TEST_F(CommandLineTest, TheCommandLineTellsEverything) {
  TempFolder folder;
  const ProgramRun help = RunProgram(kHarvik, {"--help"}, folder);
  for (const char* option : {"/start", "/flush:que", "/flush:track", "/flush:database",
                             "/flush:all", "/importque:", "/savefilesfound", "/?", "http://",
                             "/buildque", "-h, --help", "--version"}) {
    EXPECT_THAT(help.out, HasSubstr("\n  " + std::string(option))) << option;
  }
  Prepare(folder);
  const ProgramRun flushed = RunProgram(kHarvik, {"/flush:que"}, folder);
  EXPECT_EQ(flushed.err, "");
  const ProgramRun plain = RunProgram(kHarvik, {}, folder);
  EXPECT_EQ(plain.status, kExitOk);
  EXPECT_EQ(plain.out, "Database: 1\nQue: 0\nTrack: 1\n");
  EXPECT_THAT(plain.err, HasSubstr("The que is empty. Add a start address with\n"
                                   "  harvik http://www.example.com/\n"));
  ASSERT_EQ(RunProgram(kHarvik, {kOne}, folder).status, kExitOk);
  const ProgramRun queued = RunProgram(kHarvik, {}, folder);
  EXPECT_EQ(queued.err, "");
  EXPECT_EQ(queued.out, "Database: 1\nQue: 1\nTrack: 2\n");
}

TEST_F(CommandLineTest, MissingTableFileFailsNamingIt) {
  TempFolder folder;
  Prepare(folder);
  std::filesystem::remove(folder / "track.dat");
  const ProgramRun run = RunProgram(kHarvik, {"/flush:que"}, folder);
  EXPECT_EQ(run.status, kExitFailed);
  // The file is named as the table opens it (bare names match in any case).
  std::string err = run.err;
  for (char& c : err) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(err, HasSubstr("/track.dat\": cannot open"));
  EXPECT_THAT(run.err, HasSubstr(folder.str()));
  // The start-up stopped before the command line: the que is as it was.
  Tables tables(folder);
  EXPECT_THAT(tables.Que(), ElementsAre(kOld));
}

// The first start in an empty folder: every missing file is named as it is
// looked for on disk, with the command that makes them, and the failed start
// leaves the folder as it was (no settings file holding only the flags).
TEST_F(CommandLineTest, StartWithoutTablesNamesEachFileAndWritesNothing) {
  TempFolder folder;
  const ProgramRun run = RunProgram(kHarvik, {"/start", kOne}, folder);
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.out, "");
  const std::string dir = folder.str();
  EXPECT_EQ(run.err, "Table file \"" + dir + "/harvik.dat\": cannot open: the file is missing\n" +
                         "Table file \"" + dir + "/que.dat\": cannot open: the file is missing\n" +
                         "Table file \"" + dir +
                         "/track.dat\": cannot open: the file is missing\n" +
                         "Empty tables (harvik.dat, que.dat, track.dat) are made with:\n" +
                         "  harvik-tables create " + dir + "\n");
  EXPECT_THAT(Snapshot(folder), IsEmpty());

  // Made as the message says, the tables let the next start run, and the
  // settings file written at its end is the program's first.
  const ProgramRun made = RunProgram(kTables, {"create", dir}, folder);
  ASSERT_EQ(made.status, 0) << made.err;
  const ProgramRun next = RunProgram(kHarvik, {"/flush:que"}, folder);
  EXPECT_EQ(next.status, kExitOk) << next.err;
  EXPECT_EQ(next.out, "Database: 0\nQue: 0\nTrack: 0\n");

  // One file missing beside a settings file: only that one is named.
  std::filesystem::remove(folder / "que.dat");
  const ProgramRun one = RunProgram(kHarvik, {}, folder);
  EXPECT_EQ(one.status, kExitFailed);
  EXPECT_THAT(one.err, HasSubstr("\"" + dir + "/que.dat\": cannot open: the file is missing\n"));
  EXPECT_THAT(one.err, Not(HasSubstr("/track.dat\"")));
  EXPECT_THAT(one.err, Not(HasSubstr("/harvik.dat\"")));
  EXPECT_EQ(one.out, "");
}

TEST_F(CommandLineTest, FlushOfAHeldTableFailsAndEndsTheArguments) {
  TempFolder folder;
  Prepare(folder);
  // Another program holds the que file open until its standard input ends.
  testing::RunningTool holder(kTables, {"hold", (folder / "que.dat").string()});
  ASSERT_THAT(holder.ReadLine(), HasSubstr("held"));
  const ProgramRun run = RunProgram(kHarvik, {"/flush:track", "/flush:que", kOne}, folder);
  EXPECT_EQ(holder.Finish().status, 0);
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_THAT(run.err, HasSubstr("que.dat"));
  Tables tables(folder);
  EXPECT_THAT(tables.Track(), IsEmpty());        // the switch before it acted
  EXPECT_THAT(tables.Que(), ElementsAre(kOld));  // the address after it did not
}

TEST_F(CommandLineTest, UnattendedRunCrawlsTheQueFileAndExits) {
  const std::string local = GetLocalAddress();
  if (local.empty() || local == "127.0.0.1" || local == "0.0.0.0") {
    GTEST_SKIP() << "this machine has no address other than loopback; harvik would find the "
                    "connection lost";
  }
  HttpServer server;
  auto page = [](const std::string& title, const std::string& links) {
    return "<html><head><title>" + title + "</title>\r\n<meta name=\"description\" content=\"" +
           title + " of the loopback site.\">\r\n</head><body>" + links + "</body></html>\r\n";
  };
  server.Serve("www.a.org", "/1.htm",
               HttpResponse::Page(page("Page One", "<a href=\"3.htm\">three</a>")));
  server.Serve("www.a.org", "/2.htm", HttpResponse::Page(page("Page Two", "")));
  server.Serve("www.a.org", "/3.htm", HttpResponse::Page(page("Page Three", "")));
  const std::string ini =
      "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(server.Port()) +
      "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
      "[OPTIONS]\r\nFOLLOW=1\r\n";

  for (const bool found : {false, true}) {
    SCOPED_TRACE(found ? "with /savefilesfound" : "plain");
    TempFolder folder;
    Prepare(folder);
    folder.Write("harvik.ini", ini);
    std::vector<std::string> args = {"/flush:all", "/importque:list.txt", "/start"};
    if (found) args.insert(args.begin(), "/savefilesfound");
    server.ClearRequests();
    const ProgramRun run = RunProgram(kHarvik, args, folder);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    // Standard error is no terminal here: one progress line per page.
    EXPECT_THAT(
        ProgressLines(run.err),
        ElementsAre("done 1, left 2, saved 1, errors 0", "done 2, left 2, saved 2, errors 0",
                    "done 3, left 1, saved 2, errors 1", "done 4, left 0, saved 3, errors 1"));
    Tables tables(folder);
    EXPECT_THAT(tables.Pages(), ElementsAre(kOne, kTwo, "http://www.a.org/3.htm"));
    EXPECT_THAT(tables.Que(), IsEmpty());
    EXPECT_THAT(tables.Track(),
                ElementsAre("http://www.a.org/", kOne, kTwo, "http://www.a.org/3.htm"));
    EXPECT_THAT(run.out, HasSubstr("Database: 3\nQue: 0\nTrack: 4\n"));
    // The error log lies in the program's folder: the 404 of the folder
    // address that the pages without links gave.
    EXPECT_THAT(folder.Read("error.txt"), HasSubstr(",http://www.a.org/,Server Error\r\n"));
    EXPECT_EQ(server.RequestsFor("www.a.org", "/robots.txt").size(), 1u);
    if (found) {
      EXPECT_THAT(folder.Read("found.txt"), HasSubstr(std::string(kOne) + "|3.htm\r\n"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder / "found.txt"));
    }
    EXPECT_THAT(folder.Read("debug.txt"), HasSubstr("http://www.a.org/3.htm\r\n"));
  }
}

// Exit status 3 when every page's request failed; a site whose robots.txt
// excludes every page was reached, so its run exits 0 like any other.
TEST_F(CommandLineTest, EveryRequestFailedExitsThree) {
  const std::string local = GetLocalAddress();
  if (local.empty() || local == "127.0.0.1" || local == "0.0.0.0") {
    GTEST_SKIP() << "this machine has no address other than loopback; harvik would find the "
                    "connection lost";
  }
  struct Case {
    const char* name;
    const char* robots;  // nullptr: no robots.txt (a 404)
    int status;
    std::vector<std::string> progress;
    const char* judgeByStatus = "0";  // OPTIONS STATUS
    const char* logged = nullptr;     // the error text of every entry, when given
  };
  const Case cases[] = {
      // Nothing is served: every page gets a 404.
      {"every page fails",
       nullptr,
       kExitNothingReached,
       {"done 1, left 1, saved 0, errors 1", "done 2, left 0, saved 0, errors 2"},
       "0",
       "Server Error"},
      // Judged by the status code the entries name the code; the run still
      // reached nothing.
      {"every page fails, judged by status",
       nullptr,
       kExitNothingReached,
       {"done 1, left 1, saved 0, errors 1", "done 2, left 0, saved 0, errors 2"},
       "1",
       "Not Found (404)"},
      {"every page excluded",
       "User-agent: *\r\nDisallow: /\r\n",
       kExitOk,
       {"done 1, left 1, saved 0, errors 1", "done 2, left 0, saved 0, errors 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    if (c.robots != nullptr) server.ServeRobots("www.a.org", c.robots);
    TempFolder folder;
    Prepare(folder);
    folder.Write("harvik.ini", "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                   std::to_string(server.Port()) +
                                   "\r\n[OPTIONS]\r\nSTATUS=" + c.judgeByStatus + "\r\n");
    const ProgramRun run =
        RunProgram(kHarvik, {"/flush:all", "/importque:list.txt", "/start"}, folder);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(ProgressLines(run.err), ElementsAreArray(c.progress));
    if (c.logged != nullptr) {
      EXPECT_THAT(folder.Read("error.txt"), HasSubstr(std::string(kOne) + "," + c.logged + "\r\n"));
    }
    // Standard output holds the counts alone.
    EXPECT_EQ(run.out, "Database: 0\nQue: 0\nTrack: 2\n");
    EXPECT_EQ(server.RequestsFor("www.a.org", "/1.htm").size(), c.robots ? 0u : 1u);
  }
}

// A proxy that cannot be reached ends the run on a lost connection (exit 4):
// nothing is logged as a robots.txt exclusion and the que keeps every
// address, with the robots standard on and off.
TEST_F(CommandLineTest, ADeadProxyExitsFourAndKeepsTheQue) {
  const std::string local = GetLocalAddress();
  if (local.empty() || local == "127.0.0.1" || local == "0.0.0.0") {
    GTEST_SKIP() << "this machine has no address other than loopback; harvik would find the "
                    "connection lost by its local address";
  }
  const int closedPort = HttpServer().Port();
  for (const char* robotsRfc : {"0", "1"}) {
    SCOPED_TRACE(robotsRfc);
    TempFolder folder;
    Prepare(folder);
    folder.Write("harvik.ini",
                 "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(closedPort) +
                     "\r\n[OPTIONS]\r\nROBOTSRFC=" + robotsRfc + "\r\n");
    const ProgramRun run =
        RunProgram(kHarvik, {"/flush:all", "/importque:list.txt", "/start"}, folder);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Connection to the Internet has been lost."));
    EXPECT_THAT(run.err, HasSubstr("The proxy cannot be reached."));
    EXPECT_EQ(run.out, "Database: 0\nQue: 2\nTrack: 2\n");
    EXPECT_THAT(folder.Read("error.txt"), Not(HasSubstr("In Robots.txt")));
  }
}

}  // namespace
}  // namespace quarvel
