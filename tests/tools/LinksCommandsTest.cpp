// The "links" and "contact" commands of harvik-inspect, run as the user runs
// them: a page on standard input, the result on standard output.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using Ran = testing::ToolRun;

using testing::Inspect;

// Every test here starts the real program through Inspect and judges it by its exit status or by
// what it printed. For links the output is one line of JSON in which a pass holds one candidate
// from the page, the full link made from it, the result and the reason; for contact it is a bare
// address. The page's address comes from --url or --site, since the page arrives on standard input
// and has none of its own. Settings are the built-in defaults unless --ini names a file, so what a
// test expects follows from that choice.
TEST(LinksCommand, ShowsEveryPassWithDefaultSettings) {
  // The page address ends in a file name, so relative links are expected to resolve against /dir/
  // with index.htm dropped.
  const Ran ran = Inspect("links --url 'http://www.example.com/dir/index.htm'",
                          "<a href=\"go/?q=1\">\r\n<img src=\"logo.gif\">\r\n");
  EXPECT_EQ(ran.status, 0);
  // A link with a query gets a closing slash too: go/?q=1 becomes .../dir/go/?q=1/. The last
  // candidate of the page is reported twice although the page names it once, so two links give
  // three passes.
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
  // The pre-test refuses ../x before a full link is built, hence the empty "link". The repeated
  // last candidate comes out as a duplicate here because its first pass had already added it.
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
  // The defaults accept .com, .edu, .net and .org. With the port left on, example.com:8080 would
  // end in none of these and the first two cases would be refused; the last two must be refused
  // with or without a port.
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
    // rfind with position 0 can match at the very start alone, so this is a prefix test. The rest
    // of the line, with the repeated last pass, is left out of the comparison.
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

// With links resolved as browsers do, every example of the generic URI
// syntax's reference resolution (normal and abnormal), against its base
// "http://a/b/c/d;p?q". Fragments are dropped, and an empty path of an http
// address is "/".
TEST(LinksCommand, ResolvesTheReferenceExamplesOfTheUriSyntax) {
  const std::pair<const char*, const char*> examples[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // The abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "http:g"},  // the strict reading
  };
  testing::TempFolder folder;
  folder.Write("harvik.ini", "[FOLLOWING]\r\nURLSTANDARD=1\r\nHTTPS=1\r\nEXT1=.org\r\n");
  std::string page;
  for (const auto& [reference, resolved] : examples) {
    page += std::string("<a href=\"") + reference + "\">\n";
  }
  const Ran ran = Inspect(
      "links --url 'http://a/b/c/d;p?q' --ini '" + (folder / "harvik.ini").string() + "'", page);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::vector<std::string> links;
  const std::string key = "\"link\": \"";
  for (size_t at = ran.out.find(key); at != std::string::npos; at = ran.out.find(key, at + 1)) {
    const size_t from = at + key.size();
    links.push_back(ran.out.substr(from, ran.out.find('"', from) - from));
  }
  ASSERT_EQ(links.size(), std::size(examples)) << ran.out;
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i], examples[i].second) << "reference \"" << examples[i].first << "\"";
  }
}

// The resolved link and the reason of each pass, with links resolved as
// browsers do.
TEST(LinksCommand, GivesTheResolvedLinkAndTheReasonWithUrlStandard) {
  testing::TempFolder folder;
  folder.Write("harvik.ini", "[FOLLOWING]\r\nURLSTANDARD=1\r\n");
  const Ran ran = Inspect(
      "links --url 'http://www.example.com/dir/' --ini '" + (folder / "harvik.ini").string() + "'",
      "<a href=' ../about '><A HREF=logo.png><a href=\"https://www.example.com/\">");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "{\"passes\": ["
            "{\"candidate\": \"../about\", \"link\": \"http://www.example.com/about\", "
            "\"result\": \"added\", \"reason\": \"\"}, "
            "{\"candidate\": \"logo.png\", \"link\": \"http://www.example.com/dir/logo.png\", "
            "\"result\": \"rejected\", \"reason\": \"skipped-extension\"}, "
            "{\"candidate\": \"https://www.example.com/\", \"link\": \"https://www.example.com/\", "
            "\"result\": \"rejected\", \"reason\": \"pre-test: https://\"}"
            "], \"may_be_saved\": true}\n");
}

TEST(LinksCommand, BytesAboveAsciiComeOutAsTheirCodePoints) {
  // The page's byte E9 is read as code point U+00E9 and printed in UTF-8 as C3 A9. The candidate
  // is found although no tag is opened before href.
  const Ran ran = Inspect("links --url 'http://h.com/'", "href=\"\xE9.htm\">");
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\"candidate\": \"\xC3\xA9.htm\""), std::string::npos) << ran.out;
}

TEST(ContactCommand, WritesTheAddressAlone) {
  // The text after mailto: is kept as it stands, capitals and subject included. No line end
  // follows it, so the whole output can be compared.
  EXPECT_EQ(Inspect("contact --site 'http://www.example.com'",
                    "<a href=\"mailto:Jo@Example.com?subject=Hi\">")
                .out,
            "Jo@Example.com?subject=Hi");
  EXPECT_EQ(Inspect("contact --site 'http://www.example.com:8080'", "no mail here\r\n").out,
            "webmaster@example.com:8080");
}

TEST(LinkCommands, BadCommandLinesExitWithTwo) {
  // Covers a missing option, an option without its value, an unknown option and a stray word.
  // Status 2 is kept for the command line itself.
  EXPECT_EQ(Inspect("links", "").status, 2);
  EXPECT_EQ(Inspect("links --url", "").status, 2);
  EXPECT_EQ(Inspect("links --url x --depth 2", "").status, 2);
  EXPECT_EQ(Inspect("contact", "").status, 2);
  EXPECT_EQ(Inspect("contact --site x extra", "").status, 2);
}

}  // namespace
}  // namespace quarvel
