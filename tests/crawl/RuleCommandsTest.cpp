// harvik-inspect noindex, robots and page, run as the program they are.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/TempFolder.h"

namespace quarvel {
namespace {

struct ToolRun {
  // Stays -1 when the pipe cannot be opened or the shell does not exit normally. No exit status
  // has that value, so the status checks fail.
  int status = -1;
  std::string out;
  std::string err;
};

class RuleCommandsTest : public ::testing::Test {
 protected:
  // Runs harvik-inspect with `args` (already quoted for the shell) and
  // `input` on standard input.
  ToolRun Inspect(const std::string& args, const std::string& input = "") {
    // popen in "r" mode connects only the output, so the input goes through a file that must exist
    // before the shell opens it.
    folder.Write("stdin.bin", input);
    const std::string command = std::string("'") + QUARVEL_BIN_DIR + "/harvik-inspect' " + args +
                                " <'" + (folder / "stdin.bin").string() + "' 2>'" +
                                (folder / "stderr.txt").string() + "'";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    // pclose waits for the command to end, so stderr.txt is complete when it is read below.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = folder.Read("stderr.txt");
    return run;
  }

  quarvel::testing::TempFolder folder;
};

TEST_F(RuleCommandsTest, NoIndexPrintsTrueOrFalse) {
  ToolRun run = Inspect("noindex", "<html><META NAME=\"robots\" CONTENT=\"NoIndex\"></html>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "true");
  run = Inspect("noindex", "<meta name=robots content=\"noindex\">");
  EXPECT_EQ(run.out, "false");
  EXPECT_EQ(Inspect("noindex --url x").status, 2);
}

TEST_F(RuleCommandsTest, RobotsPrintsTheRulesAndTheMatch) {
  // The body mixes \n, \r\n and \r as line ends, and rules under another agent's name count as
  // well. The first URL differs from the rules in letter case and is still excluded.
  const std::string body = "User-agent: otherbot\nDisallow: /private/\r\nDisallow:  /x\r";
  ToolRun run = Inspect("robots --site http://a.com --url 'http://A.com/Private/x.html'", body);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"rules\": [\"http://a.com/private/\", \"http://a.com\"], \"excluded\": true}\n");

  // The Latin-1 byte E9 is printed as the UTF-8 pair C3 A9. Without --url, excluded is false.
  run = Inspect("robots --site http://b.com", "Disallow: /caf\xE9\n");
  EXPECT_EQ(run.out, "{\"rules\": [\"http://b.com/caf\xC3\xA9\"], \"excluded\": false}\n");

  run = Inspect("robots --site http://a.com --url http://b.com/", body);
  EXPECT_EQ(run.out,
            "{\"rules\": [\"http://a.com/private/\", \"http://a.com\"], \"excluded\": false}\n");

  // A missing --site, a --site without its value and an unknown option each give status 2.
  EXPECT_EQ(Inspect("robots", body).status, 2);
  EXPECT_EQ(Inspect("robots --site", body).status, 2);
  EXPECT_EQ(Inspect("robots --site http://a.com --verbose", body).status, 2);
}

}  // namespace
}  // namespace quarvel
