// Web addresses on the command line with and without [FOLLOWING] HTTPS: an
// "https://" argument (in any case) is queued only when the settings follow
// https; "http://" ones are taken either way, exactly as written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Program.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(HttpsArgumentsTest, HttpsAddressesAreQueuedOnlyWithTheSetting) {
  const std::vector<std::string> arguments = {"https://www.a.org/1.htm", "HTTPS://WWW.B.ORG/X",
                                              "http://www.c.org/", "httpsx://www.d.org/",
                                              "https:/www.e.org/"};
  struct Case {
    const char* ini;
    std::vector<std::string> queued;  // in key order
  };
  const std::vector<Case> cases = {
      {"", {"http://www.c.org/"}},
      {"[FOLLOWING]\r\nHTTPS=0\r\n", {"http://www.c.org/"}},
      {"[FOLLOWING]\r\nHTTPS=1\r\n",
       {"HTTPS://WWW.B.ORG/X", "http://www.c.org/", "https://www.a.org/1.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    testing::TempFolder folder;
    CreateProgramTables(folder.path());
    folder.Write("harvik.ini", c.ini);
    testing::FakeView view;
    testing::FakePrompter prompter;
    testing::FakePump pump;
    testing::FakeDesktop desktop;
    testing::FakeClock clock;
    Program program{ProgramPorts{view, prompter, pump, desktop, clock}, folder.path()};
    program.StartUp(arguments);
    EXPECT_THAT(testing::Keys(program.Data().Que()), ElementsAreArray(c.queued));
    EXPECT_THAT(testing::Keys(program.Data().Track()), ElementsAreArray(c.queued));
    EXPECT_THAT(prompter.messages, IsEmpty());
    program.ShutDown();
  }
}

}  // namespace
}  // namespace quarvel
