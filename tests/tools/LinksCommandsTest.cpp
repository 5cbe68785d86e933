// The "links" and "contact" commands of harvik-inspect, run as the user runs
// them: a page on standard input, the result on standard output.

#include <gtest/gtest.h>

#include <string>

#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using Ran = testing::ToolRun;

using testing::Inspect;

TEST(LinksCommand, ShowsEveryPassWithDefaultSettings) {
  const Ran ran = Inspect("links --url 'http://www.example.com/dir/index.htm'",
                          "<a href=\"go/?q=1\">\r\n<img src=\"logo.gif\">\r\n");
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

TEST(LinksCommand, ReadsTheSettingsFile) {
  testing::TempFolder folder;
  folder.Write("harvik.ini", "[FOLLOWING]\r\nQUESTION=0\r\n[FILTER2]\r\nDOMAINS1=EXAMPLE.COM\r\n");
  const Ran ran = Inspect(
      "links --url 'http://www.example.com/' --ini '" + (folder / "harvik.ini").string() + "'",
      "<a href=\"go/?q=1\"><a href=\"../x\"><a href=\"a.htm\">");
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

TEST(LinksCommand, BytesAboveAsciiComeOutAsTheirCodePoints) {
  const Ran ran = Inspect("links --url 'http://h.com/'", "href=\"\xE9.htm\">");
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\"candidate\": \"\xC3\xA9.htm\""), std::string::npos) << ran.out;
}

TEST(ContactCommand, WritesTheAddressAlone) {
  EXPECT_EQ(Inspect("contact --site 'http://www.example.com'",
                    "<a href=\"mailto:Jo@Example.com?subject=Hi\">")
                .out,
            "Jo@Example.com?subject=Hi");
  EXPECT_EQ(Inspect("contact --site 'http://www.example.com:8080'", "no mail here\r\n").out,
            "webmaster@example.com:8080");
}

TEST(LinkCommands, BadCommandLinesExitWithTwo) {
  EXPECT_EQ(Inspect("links", "").status, 2);
  EXPECT_EQ(Inspect("links --url", "").status, 2);
  EXPECT_EQ(Inspect("links --url x --depth 2", "").status, 2);
  EXPECT_EQ(Inspect("contact", "").status, 2);
  EXPECT_EQ(Inspect("contact --site x extra", "").status, 2);
}

}  // namespace
}  // namespace quarvel
