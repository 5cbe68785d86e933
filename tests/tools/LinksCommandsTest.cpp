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
            "\"result\": \"added\", \"reason\": \"\"}, "
            "{\"candidate\": \"logo.gif\", \"link\": \"http://www.example.com/dir/logo.gif\", "
            "\"result\": \"rejected\", \"reason\": \"page-extension\"}, "
            "{\"candidate\": \"logo.gif\", \"link\": \"http://www.example.com/dir/logo.gif\", "
            "\"result\": \"rejected\", \"reason\": \"page-extension\"}"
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
            "\"result\": \"rejected\", \"reason\": \"question-mark\"}, "
            "{\"candidate\": \"../x\", \"link\": \"\", \"result\": \"rejected\", "
            "\"reason\": \"pre-test: ../\"}, "
            "{\"candidate\": \"a.htm\", \"link\": \"http://www.example.com/a.htm\", "
            "\"result\": \"added\", \"reason\": \"\"}, "
            "{\"candidate\": \"a.htm\", \"link\": \"http://www.example.com/a.htm\", "
            "\"result\": \"duplicate\", \"reason\": \"already-in-track\"}"
            "], \"may_be_saved\": false}\n");
}

// The domain-extension rule compares the end of the host without its port;
// "reason" says which rule kept a link out.
TEST(LinksCommand, HostsWithAPortAreFollowedAndRefusalsGiveTheirReason) {
  struct Case {
    const char* url;
    const char* href;
    const char* pass;  // the first pass, as printed
  };
  const Case cases[] = {
      {"http://www.example.com:8080/", "/a.htm",
       "{\"candidate\": \"/a.htm\", \"link\": \"http://www.example.com:8080/a.htm\", "
       "\"result\": \"added\", \"reason\": \"\"}"},
      {"http://www.example.com/", "http://www.example.org:81/",
       "{\"candidate\": \"http://www.example.org:81/\", \"link\": \"http://www.example.org:81/\", "
       "\"result\": \"added\", \"reason\": \"\"}"},
      {"http://www.example.de:8080/", "b.htm",
       "{\"candidate\": \"b.htm\", \"link\": \"http://www.example.de:8080/b.htm\", "
       "\"result\": \"rejected\", \"reason\": \"domain-extension\"}"},
      {"http://localhost:8080/", "/c/",
       "{\"candidate\": \"/c/\", \"link\": \"http://localhost:8080/c/\", "
       "\"result\": \"rejected\", \"reason\": \"domain-extension\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Ran ran = Inspect(std::string("links --url '") + c.url + "'",
                            std::string("<a href=\"") + c.href + "\">");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.rfind(std::string("{\"passes\": [") + c.pass, 0), 0u) << ran.out;
  }
}

// The settings file the program ships with follows the most used top-level
// domains, on any port; "localhost" is none of them. It resolves links as
// browsers do: one pass per link.
TEST(LinksCommand, TheShippedSettingsFollowOtherTopLevelDomains) {
  const std::string ini = std::string(QUARVEL_SOURCE_DIR) + "/data/harvik.ini";
  const Ran ran = Inspect(
      "links --url 'http://www.example.de:8080/' --ini '" + ini + "'",
      "<a href=\"/a.htm\"><a href=\"http://www.example.io/\"><a href=\"http://localhost/\">");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "{\"passes\": ["
            "{\"candidate\": \"/a.htm\", \"link\": \"http://www.example.de:8080/a.htm\", "
            "\"result\": \"added\", \"reason\": \"\"}, "
            "{\"candidate\": \"http://www.example.io/\", \"link\": \"http://www.example.io/\", "
            "\"result\": \"added\", \"reason\": \"\"}, "
            "{\"candidate\": \"http://localhost/\", \"link\": \"http://localhost/\", "
            "\"result\": \"rejected\", \"reason\": \"domain-extension\"}"
            "], \"may_be_saved\": true}\n");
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
