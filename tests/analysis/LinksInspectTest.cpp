// The "links" and "contact" commands of harvik-inspect, run as the user runs
// them: a page on standard input, the result on standard output.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/TempFolder.h"

namespace quarvel {
namespace {

// What one run of the command gave: its standard output and its exit code, or -1 when it could not
// be started or did not exit normally.
struct Ran {
  std::string out;
  int status = -1;
};

// Arguments are passed through the shell in single quotes; the tests use
// none that contain one.
Ran Inspect(const std::string& arguments, const std::string& input,
            const testing::TempFolder& folder) {
  // popen in "r" mode gives the output only, so the page goes in through a file that the shell
  // redirects to standard input.
  folder.Write("input.txt", input);
  const std::string command = std::string("'") + QUARVEL_BIN_DIR + "/harvik-inspect' " + arguments +
                              " < '" + (folder / "input.txt").string() + "' 2>/dev/null";
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, n);
  // Called after the output has been read to its end, as closing earlier could cut the command off
  // while it still writes.
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Two links give three passes, because the closing pass handles "logo.gif" again. The query link
// is added since its link gains a final "/", while ".gif" is no page extension.
TEST(LinksCommand, ShowsEveryPassWithDefaultSettings) {
  testing::TempFolder folder;
  const Ran ran = Inspect("links --url 'http://www.example.com/dir/index.htm'",
                          "<a href=\"go/?q=1\">\r\n<img src=\"logo.gif\">\r\n", folder);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "{\"passes\": ["
            "{\"candidate\": \"go/?q=1\", \"link\": \"http://www.example.com/dir/go/?q=1/\", "
            "\"result\": \"added\"}, "
            "{\"candidate\": \"logo.gif\", \"link\": \"http://www.example.com/dir/logo.gif\", "
            "\"result\": \"rejected\"}, "
            "{\"candidate\": \"logo.gif\", \"link\": \"http://www.example.com/dir/logo.gif\", "
            "\"result\": \"rejected\"}"
            "], \"may_be_saved\": true}\n");
}

// QUESTION=0 turns "go/?q=1" away, and "../x" fails before a link is built, so its link is empty.
// DOMAINS1 matches the page's host without regard to case, which makes may_be_saved false.
TEST(LinksCommand, ReadsTheSettingsFile) {
  testing::TempFolder folder;
  folder.Write("harvik.ini", "[FOLLOWING]\r\nQUESTION=0\r\n[FILTER2]\r\nDOMAINS1=EXAMPLE.COM\r\n");
  const Ran ran = Inspect(
      "links --url 'http://www.example.com/' --ini '" + (folder / "harvik.ini").string() + "'",
      "<a href=\"go/?q=1\"><a href=\"../x\"><a href=\"a.htm\">", folder);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "{\"passes\": ["
            "{\"candidate\": \"go/?q=1\", \"link\": \"http://www.example.com/go/?q=1/\", "
            "\"result\": \"rejected\"}, "
            "{\"candidate\": \"../x\", \"link\": \"\", \"result\": \"rejected\"}, "
            "{\"candidate\": \"a.htm\", \"link\": \"http://www.example.com/a.htm\", "
            "\"result\": \"added\"}, "
            "{\"candidate\": \"a.htm\", \"link\": \"http://www.example.com/a.htm\", "
            "\"result\": \"duplicate\"}"
            "], \"may_be_saved\": false}\n");
}

// The single byte E9 is read as code point U+00E9 and written as the two UTF-8 bytes C3 A9, so the
// output stays valid JSON text.
TEST(LinksCommand, BytesAboveAsciiComeOutAsTheirCodePoints) {
  testing::TempFolder folder;
  const Ran ran = Inspect("links --url 'http://h.com/'", "href=\"\xE9.htm\">", folder);
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\"candidate\": \"\xC3\xA9.htm\""), std::string::npos) << ran.out;
}

// The whole output is compared, so even a final newline would fail the test.
TEST(ContactCommand, WritesTheAddressAlone) {
  testing::TempFolder folder;
  EXPECT_EQ(Inspect("contact --site 'http://www.example.com'",
                    "<a href=\"mailto:Jo@Example.com?subject=Hi\">", folder)
                .out,
            "Jo@Example.com?subject=Hi");
  EXPECT_EQ(Inspect("contact --site 'http://www.example.com:8080'", "no mail here\r\n", folder).out,
            "webmaster@example.com:8080");
}

// In turn: no address option, an option without its value, an option the command does not take, no
// site, and an extra argument.
TEST(LinkCommands, BadCommandLinesExitWithTwo) {
  testing::TempFolder folder;
  EXPECT_EQ(Inspect("links", "", folder).status, 2);
  EXPECT_EQ(Inspect("links --url", "", folder).status, 2);
  EXPECT_EQ(Inspect("links --url x --depth 2", "", folder).status, 2);
  EXPECT_EQ(Inspect("contact", "", folder).status, 2);
  EXPECT_EQ(Inspect("contact --site x extra", "", folder).status, 2);
}

}  // namespace
}  // namespace quarvel
