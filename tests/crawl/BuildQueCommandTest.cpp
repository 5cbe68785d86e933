// "harvik /buildque" run as a subprocess: the que builder on the engines and
// targeted keywords of the settings file, with the loopback server playing
// the engines under *.localhost names. Always a run without windows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/ProgramOptions.h"
#include "crawl/Program.h"
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::IsEmpty;
using testing::RawDb;
using testing::TempFolder;
using namespace std::chrono_literals;

using Env = std::vector<std::pair<std::string, std::string>>;
const Env kHeadless = {{"QT_QPA_PLATFORM", "offscreen"}};
// A display that cannot be reached: a window tried would fail.
const Env kDisplay = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", ""}};

// Every test gets a new folder with fresh tables and a new server, where engine A answers with
// links and engine B fails. A test writes the settings, runs the program to its end and then reads
// the que file.
class BuildQueCommandTest : public ::testing::Test {
 protected:
  BuildQueCommandTest() {
    // A run fails when a table file is missing, so the tables must exist before the program
    // starts.
    const testing::ToolRun made =
        testing::RunTool(testing::BinPath("harvik-tables"), {"create", folder.str()});
    // An ASSERT macro returns from its function, which a constructor does not allow; a failure
    // here is recorded and the test goes on.
    EXPECT_EQ(made.status, 0) << made.err;
    // The query for the keywords "web design,seo": each keyword gets a plus sign, encoded as %2B,
    // and blanks become "+". Of the three links only the two absolute ones are expected in the
    // que.
    server.Serve("www.engine-a.localhost", "/find?q=%2Bweb+design+%2Bseo",
                 HttpResponse::Page("<a href=\"http://www.one.com/\"><a href=\"/relative.htm\">"
                                    "<a href=\"http://www.two.com/b.htm\">"));
    server.Serve("www.engine-b.localhost", "/find?q=%2Bweb+design+%2Bseo",
                 HttpResponse::Status(500, "Internal Server Error"));
  }

  // The builder replaces !keywords! with the encoded query, which must give the path served above.
  // The port is needed because the server does not listen on a fixed one.
  std::string Engine(const char* host) const {
    return "http://" + std::string(host) + ":" + std::to_string(server.Port()) +
           "/find?q=!keywords!";
  }
  void WriteSettings(const std::string& keywords) {
    folder.Write("harvik.ini", "[QUE]\r\nENGINES=" + Engine("www.engine-a.localhost") + "," +
                                   Engine("www.engine-b.localhost") +
                                   "\r\n[TARGETED]\r\nKEYWORDS2=" + keywords + "\r\nALL=1\r\n");
  }
  // HARVIK_HOME is added to whichever environment is passed, so the program works on the test's
  // folder with a display or without.
  testing::ToolRun Run(const std::vector<std::string>& args, const Env& env = kHeadless) {
    testing::RunOptions options;
    options.workDir = folder.path();
    options.env = env;
    options.env.emplace_back("HARVIK_HOME", folder.str());
    options.timeout = 60s;
    return testing::RunTool(testing::BinPath("harvik"), args, "", options);
  }
  // Sorted by address, so that the expectations do not depend on the order in which links were
  // added.
  std::vector<std::string> Que() {
    RawDb db(folder / "que.dat");
    return db.Column("SELECT URL FROM Que ORDER BY URL");
  }
  std::string EngineStatus(const char* host) const {
    return "Building from: " + std::string(host).substr(4) + ":" + std::to_string(server.Port()) +
           "...\n";
  }

  TempFolder folder;
  HttpServer server;
};

TEST_F(BuildQueCommandTest, BuildsFromTheSettingsFileWithOrWithoutADisplay) {
  WriteSettings("web design,seo");
  // Both runs share one folder and nothing is flushed between them, so the counts must still be 2
  // after the second.
  for (const Env& env : {kHeadless, kDisplay}) {
    const testing::ToolRun run = Run({"/BuildQue"}, env);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    // Compared whole: the 500 from engine B adds no line of its own and does not change the exit
    // status.
    EXPECT_EQ(run.err, EngineStatus("www.engine-a.localhost") +
                           EngineStatus("www.engine-b.localhost") + "Finished building que.\n");
    EXPECT_THAT(run.out, HasSubstr("Que: 2\n"));
    EXPECT_THAT(run.out, HasSubstr("Track: 2\n"));
    EXPECT_THAT(Que(), ElementsAre("http://www.one.com", "http://www.two.com/b.htm"));
  }
  // The second run found both links known.
  EXPECT_EQ(server.RequestsFor("www.engine-a.localhost", "/find?q=%2Bweb+design+%2Bseo").size(),
            2u);
}

TEST_F(BuildQueCommandTest, SwitchesActInOrderAroundTheBuild) {
  WriteSettings("web design,seo");
  // The start-up switches first, then the build.
  const testing::ToolRun run = Run({"/buildque", "/flush:all", "http://www.given.org/"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  // The given address keeps its final slash, while the link found by the engine is stored without
  // it.
  EXPECT_THAT(Que(), ElementsAre("http://www.given.org/", "http://www.one.com",
                                 "http://www.two.com/b.htm"));
  EXPECT_THAT(run.out, HasSubstr("Que: 3\n"));
}

// The headless build keeps https result links when the settings file
// follows https, and only then.
TEST_F(BuildQueCommandTest, HttpsResultLinksAreKeptWithTheSetting) {
  server.Serve("www.engine-a.localhost", "/find?q=%2Bsecure",
               HttpResponse::Page("<a href=\"https://www.three.com/c.htm\">"
                                  "<a href=\"http://www.one.com/\">"));
  // The same page is served in both passes, so only the HTTPS setting can change the result.
  for (const int https : {0, 1}) {
    SCOPED_TRACE(https);
    folder.Write("harvik.ini", "[QUE]\r\nENGINES=" + Engine("www.engine-a.localhost") +
                                   "\r\n[TARGETED]\r\nKEYWORDS2=secure\r\nALL=1\r\n"
                                   "[FOLLOWING]\r\nHTTPS=" +
                                   std::to_string(https) + "\r\n");
    // The flush makes each pass start from empty tables, so links from the pass before cannot
    // count as known.
    const testing::ToolRun run = Run({"/buildque", "/flush:all"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    if (https == 1) {
      EXPECT_THAT(Que(), ElementsAre("http://www.one.com", "https://www.three.com/c.htm"));
    } else {
      EXPECT_THAT(Que(), ElementsAre("http://www.one.com"));
    }
  }
}

TEST_F(BuildQueCommandTest, WithoutKeywordsItSaysSo) {
  WriteSettings("");
  const testing::ToolRun run = Run({"/buildque"});
  // Having nothing to search for is reported on standard error but is not a failed run.
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "You must have keywords specified in the Targeted tab before using this.\n");
  EXPECT_THAT(Que(), IsEmpty());
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(BuildQueCommandTest, TablesThatCannotBeOpenedFailTheRun) {
  WriteSettings("seo");
  // The constructor has created all tables, so this leaves just one of them missing.
  std::filesystem::remove(folder / "track.dat");
  const testing::ToolRun run = Run({"/buildque"});
  EXPECT_EQ(run.status, kExitFailed);
  // The first letter is left out so that the match holds whether the file is named with "t" or
  // "T".
  EXPECT_THAT(run.err, HasSubstr("rack.dat\": cannot open: the file is missing"));
  // The tables are opened before an engine is asked, so a run that cannot store links sends no
  // request.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(BuildQueCommandTest, TheUsageListsTheSwitch) {
  const testing::ToolRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, BuildQueUsageText());
  // The leading line break ties the match to the start of a line.
  EXPECT_THAT(help.out, HasSubstr("\n  /buildque          Build the que from the search engines"));
  // Placed after the switches of the start-up sequence.
  EXPECT_LT(help.out.find("/importque:(file)"), help.out.find("/buildque"));
  EXPECT_LT(help.out.find("/buildque"), help.out.find("Options:"));
  // /? is a switch and not an option, so it takes another way through the program, yet it must
  // print the same text.
  const testing::ToolRun usage = Run({"/?"});
  EXPECT_EQ(usage.out, help.out);
}

}  // namespace
}  // namespace quarvel
