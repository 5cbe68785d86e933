/*
 * Checks the simple robots rules, where each Disallow line, whatever group it stands in, becomes a
 * string made of the site and the value, and a URL is excluded when it contains one of these
 * strings in any case. Rules are parsed from a list of lines or a whole body and then handed to
 * IsExcludedByRobots. The helpers that find a URL's site, look it up among those read and scan a
 * page for a noindex tag are checked on their own. Many rows hold odd results as expected
 * behaviour.
 */
#include "crawl/Robots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel {
namespace {

const std::string kSite = "http://a.com";

TEST(ParseRobotsText, TurnsEveryDisallowLineIntoAnAbsoluteRule) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    RobotsRules rules;
  };
  // The value starts at the second character after the colon, whatever the first one is. So
  // "Disallow:/private" loses its slash, and after two blanks the value is empty and the rule is
  // the site alone. With nothing after the colon the skipped character belongs to the line end,
  // which is how a line feed and the next "Disallow:" get into a rule.
  const std::vector<Case> cases = {
      {"group of another robot still counts",
       {"User-agent: otherbot", "Disallow: /private/"},
       {"http://a.com/private/"}},
      {"keyword in any case, value keeps its case",
       {"DISALLOW: /Cgi-Bin/", "disallow: /x"},
       {"http://a.com/Cgi-Bin/", "http://a.com/x"}},
      {"no blank after the colon loses the first character",
       {"Disallow:/private"},
       {"http://a.comprivate"}},
      {"a blank inside the value cuts it", {"Disallow: /a b"}, {"http://a.com/a"}},
      {"two blanks give the site alone", {"Disallow:  /x"}, {"http://a.com"}},
      {"a single slash", {"Disallow: /"}, {"http://a.com/"}},
      {"allow lines and wildcards mean nothing",
       {"Allow: /public", "Disallow: /*.gif$"},
       {"http://a.com/*.gif$"}},
      {"a comment that names disallow counts", {"# disallow: /old"}, {"http://a.com/old"}},
      {"an empty value reaches into the next line",
       {"Disallow:", "Disallow: /x"},
       {"http://a.com\nDisallow:", "http://a.com/x"}},
      {"an empty value on the last line gives nothing",
       {"Disallow: /x", "Disallow:"},
       {"http://a.com/x"}},
      {"one blank and nothing else on the last line gives nothing", {"Disallow: "}, {}},
      {"no disallow lines", {"User-agent: *", "Allow: /"}, {}},
      {"no lines", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseRobotsText(c.lines, kSite), c.rules);
  }
}

TEST(ParseRobotsText, ReadsTheBodyLikeAPageBody) {
  // CR LF, a lone LF and a lone CR all end lines; the last line needs none;
  // a NUL byte ends the text.
  const std::string body = "User-agent: *\r\nDisallow: /a\nDisallow: /b\rDisallow: /c";
  EXPECT_EQ(ParseRobotsBody(body, kSite),
            (RobotsRules{"http://a.com/a", "http://a.com/b", "http://a.com/c"}));
  // The length keeps the string from ending at the NUL: 14 octets, the NUL and 14 more, plus the
  // literal's own closing NUL, make 30.
  const std::string withNul = std::string("Disallow: /a\r\n\0Disallow: /b\r\n", 30);
  EXPECT_EQ(ParseRobotsBody(withNul, kSite), (RobotsRules{"http://a.com/a"}));
  EXPECT_TRUE(ParseRobotsBody("", kSite).empty());
}

TEST(ParseRobotsText, HostileFilesStayCheap) {
  std::vector<std::string> lines(20000, "Disallow: /p");
  EXPECT_EQ(ParseRobotsText(lines, kSite).size(), 20000u);

  // One 2 MB line of repeated Disallows: each would be as long as the rest of
  // the line. Only the short values near its end are kept, and the rule
  // after the line still counts.
  std::string line;
  while (line.size() < (2u << 20)) line += "Disallow:x";
  const RobotsRules rules = ParseRobotsText({line, "Disallow: /private/"}, kSite);
  ASSERT_FALSE(rules.empty());
  // The values grow by 10 octets with each step back from the end of the line, so a limit near
  // 4096 leaves about 410 of the roughly 210000.
  EXPECT_LT(rules.size(), 1000u);
  EXPECT_EQ(rules.back(), "http://a.com/private/");
  EXPECT_TRUE(IsExcludedByRobots(rules, "http://a.com/private/x"));

  // A value longer than any URL the robot follows is dropped.
  EXPECT_EQ(ParseRobotsText({"Disallow: /" + std::string(4095, 'x')}, kSite).size(), 1u);
  EXPECT_TRUE(ParseRobotsText({"Disallow: /" + std::string(4096, 'x')}, kSite).empty());
}

TEST(IsExcludedByRobots, MatchesRulesAnywhereWithoutRegardToCase) {
  const RobotsRules rules = ParseRobotsText({"User-agent: otherbot", "Disallow: /private/"}, kSite);
  struct Case {
    const char* url;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"http://a.com/private/x.html", true},
      {"HTTP://A.COM/PRIVATE/", true},
      {"http://a.com/private", false},
      {"http://a.com/", false},
      {"http://b.com/private/", false},
      {"http://b.com/?from=http://a.com/private/", true},  // plain substring test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsExcludedByRobots(rules, c.url), c.excluded);
  }
  EXPECT_FALSE(IsExcludedByRobots({}, "http://a.com/"));
}

TEST(IsExcludedByRobots, OddValuesExcludeEverythingOrNothing) {
  const RobotsRules twoBlanks = ParseRobotsText({"Disallow:  /x"}, kSite);
  EXPECT_TRUE(IsExcludedByRobots(twoBlanks, "http://a.com/any/page.html"));
  EXPECT_TRUE(IsExcludedByRobots(twoBlanks, "http://a.com"));
  const RobotsRules slash = ParseRobotsText({"Disallow: /"}, kSite);
  EXPECT_TRUE(IsExcludedByRobots(slash, "http://a.com/index.html"));
  EXPECT_FALSE(IsExcludedByRobots(slash, "http://a.com"));
  const RobotsRules empty = ParseRobotsText({"Disallow:", "User-agent: *"}, kSite);
  ASSERT_EQ(empty.size(), 1u);
  // The rule is the site, a line feed and "User-agent:", so a URL without a line feed cannot
  // contain it.
  EXPECT_FALSE(IsExcludedByRobots(empty, "http://a.com/"));
  EXPECT_FALSE(IsExcludedByRobots(empty, "http://a.com/User-agent:"));
}

TEST(SiteOf, CutsBeforeTheFirstSlashOfThePath) {
  EXPECT_EQ(SiteOf("http://a.com/x/y.html"), "http://a.com");
  EXPECT_EQ(SiteOf("http://a.com:8080/"), "http://a.com:8080");
  EXPECT_EQ(SiteOf("http://a.com"), "http://a.com");
  EXPECT_EQ(SiteOf("https://a.com/x"), "https://a.com");
  EXPECT_EQ(SiteOf("HTTPS://a.com"), "HTTPS://a.com");
  EXPECT_EQ(SiteOf("ftp://a.com/x"), "ftp://a.com");
  EXPECT_EQ(SiteOf("http:/"), "http:/");
  EXPECT_EQ(SiteOf(""), "");
}

TEST(RobotsSiteAlreadyRead, IsASubstringTestWithoutRegardToCase) {
  EXPECT_FALSE(RobotsSiteAlreadyRead("", "http://a.com"));
  EXPECT_TRUE(RobotsSiteAlreadyRead("http://a.com", "HTTP://A.COM"));
  EXPECT_TRUE(RobotsSiteAlreadyRead("http://a.com.au", "http://a.com"));
  EXPECT_TRUE(RobotsSiteAlreadyRead("http://a.com/page.html", "http://a.com"));
  EXPECT_FALSE(RobotsSiteAlreadyRead("http://a.com", "http://b.com"));
  EXPECT_FALSE(RobotsSiteAlreadyRead("http://a.com", "http://a.com.au"));
}

TEST(HasNoIndexTag, ReadsTheContentOfTheRobotsMetaTag) {
  struct Case {
    const char* text;
    bool noIndex;
  };
  // The tag is found by its exact start, with quotes and a single blank but in any case, and the
  // content is looked for after it. The octet 0xC9 is "I" (0x49) with its top bit set and must not
  // be folded to "i".
  const std::vector<Case> cases = {
      {"<meta name=\"robots\" content=\"noindex,nofollow\">", true},
      {"<META NAME=\"ROBOTS\" CONTENT=\"NoIndex\">", true},
      {"<meta name=\"robots\" content=\"NOINDEX, FOLLOW\">", true},
      {"<meta name=\"robots\" content=\"index,follow\">", false},
      {"<meta name=robots content=\"noindex\">", false},
      {"<meta  name=\"robots\" content=\"noindex\">", false},
      {"<p>noindex</p>", false},
      // No content=" after the tag: the whole page is the value.
      {"<p>noindex</p><meta name=\"robots\">", true},
      {"<meta name=\"robots\"><p>nothing</p>", false},
      // The first content=" after the tag counts, even a later tag's.
      {"<meta name=\"robots\" content=\"index\"><meta name=\"x\" content=\"noindex\">", false},
      {"<meta content=\"noindex\" name=\"robots\">", false},  // marker not found
      {"<meta name=\"robots\" content=\"x>noindex\">", false},
      {"<meta name=\"robots\" content=\"\"noindex\">", false},
      {"<meta name=\"robots\" content=\"noindex", false},   // the value has no end
      {"<meta name=\"robots\" content=\"noindex>", false},  // no closing quote: no value
      {"<meta name=\"robots\" content=\"no\xC9ndex\">", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HasNoIndexTag(c.text), c.noIndex);
  }
}

}  // namespace
}  // namespace quarvel
