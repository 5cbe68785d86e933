// The text commands of harvik-inspect, run as the user runs them: bytes on
// standard input, the result as bytes on standard output, no final newline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using Ran = testing::ToolRun;

using testing::Inspect;

TEST(TextCommands, EachCommandWritesItsResultAsBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string command, input, expected;
  };
  const std::vector<Case> cases = {
      {"page-text", "a\nb\rc\r\nd\0tail"s, "a\r\nb\r\nc\r\nd\r\n"},
      {"page-text", "", ""},
      {"remove-html", "a<!-- x > y -->b", "a y -->b"},
      {"remove-html", "Home", " Home"},
      {"remove-html", "\xC4<b>\xFF</b>&nbsp;\r\nend", "\xC4\xFF end"},
      {"strip-tags", "a<b>c\r\nd<unclosed", "ac d"},
      {"title", "<TITLE>Home</TITLE>", "Home"},
      {"title", "<title>A <b>bold</b> one</title>", "A <b>bold</b> one"},
      {"meta-description", "<meta name=\"description\" content=\"Tools & parts\">",
       "Tools & parts"},
      // The input as given: no cut to the first 10 000 characters.
      {"meta-description", std::string(20000, ' ') + "<meta name=\"description\" content=\"far\">",
       "far"},
      {"meta-keywords", "<META NAME=\"KEYWORDS\" CONTENT=\"a, b\">", "a, b"},
      {"meta-keywords", "<meta name=\"keywords\">x", "<meta name=\"keywords\">x"},
  };
  for (const auto& c : cases) {
    const Ran ran = Inspect(c.command, c.input);
    EXPECT_EQ(ran.status, 0) << c.command;
    EXPECT_EQ(ran.out, c.expected) << c.command << " of \"" << c.input.substr(0, 60) << '"';
  }
}

// With --ini naming a settings file whose HTMLSTANDARD is 1, the page's
// fields are read as HTML does; with it 0 (or no --ini), as before.
TEST(TextCommands, ThePageFieldsFollowTheSettingsFileGiven) {
  testing::TempFolder folder;
  folder.Write("html.ini", "[OUTPUT]\r\nHTMLSTANDARD=1\r\n");
  folder.Write("old.ini", "[OUTPUT]\r\nHTMLSTANDARD=0\r\n");
  const std::string page =
      "<html><head><title>Tom &amp; O'Brien &#8212; notes</title>"
      "<meta content='Tea &lt;hot&gt;' name=description>"
      "<meta name=\"keywords\" content=\"a &amp; b\"></head>"
      "<body><p>Write to <a href=\"mailto:tom@example.org\">Tom</a>.</p></body></html>";
  struct Case {
    std::string command, html, old;
  };
  const std::vector<Case> cases = {
      {"title", "Tom & O'Brien \xE2\x80\x94 notes", "Tom &amp; O'Brien &#8212; notes"},
      {"meta-description", "Tea <hot>", ""},
      {"meta-keywords", "a & b", "a &amp; b"},
      {"contact --site http://www.example.org", "tom@example.org", "tom@example.org"},
  };
  for (const auto& c : cases) {
    const Ran html = Inspect(c.command + " --ini " + (folder / "html.ini").string(), page);
    EXPECT_EQ(html.status, 0) << c.command << html.err;
    EXPECT_EQ(html.out, c.html) << c.command;
    const Ran old = Inspect(c.command + " --ini " + (folder / "old.ini").string(), page);
    EXPECT_EQ(old.out, c.old) << c.command;
    EXPECT_EQ(Inspect(c.command, page).out, c.old) << c.command << " without --ini";
  }
  const Ran text = Inspect("remove-html --ini " + (folder / "html.ini").string(), page);
  EXPECT_EQ(text.out, "Write to Tom.");
}

TEST(TextCommands, BadCommandLinesExitWithTwo) {
  for (const char* command : {"page-text --x", "remove-html extra", "strip-tags --url u",
                              "title -v", "meta-description a", "meta-keywords --keywords"}) {
    const Ran ran = Inspect(command, "<title>x</title>");
    EXPECT_EQ(ran.status, 2) << command;
    EXPECT_EQ(ran.out, "") << command;
  }
}

}  // namespace
}  // namespace quarvel
