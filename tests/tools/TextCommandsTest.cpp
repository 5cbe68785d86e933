// The text commands of harvik-inspect, run as the user runs them: bytes on
// standard input, the result as bytes on standard output, no final newline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Subprocess.h"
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
