#include "crawl/RobotsRfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crawl/Robots.h"
#include "crawl/RobotsTag.h"

namespace quarvel {
namespace {

constexpr const char* kToken = "Quarvel";

// A file of the common kind: one group for us, one for everybody.
const std::string kTwoGroups =
    "# robots.txt of a shop\n"
    "User-agent: otherbot\n"
    "Disallow: /\n"
    "\n"
    "User-agent: quarvel\n"
    "Disallow: /cart/\n"
    "Allow: /cart/help\n"
    "\n"
    "User-agent: *\n"
    "Disallow: /private/\n";

struct DecideCase {
  const char* what;
  // A std::string and not a C string, because one row carries a NUL byte inside its body and would
  // be cut there otherwise.
  std::string body;
  std::string url;
  bool allowed;
  size_t ruleLine;  // the line of the rule that decided, 0 for none
};

TEST(RobotsRfcRules, DecidesByTheGroupRules) {
  const std::vector<DecideCase> cases = {
      // The group for our token, not the "*" one, and not the other robot's.
      {"our group applies", kTwoGroups, "http://a.com/cart/x", false, 6},
      {"the star group is not merged into ours", kTwoGroups, "http://a.com/private/x", true, 0},
      {"allow inside a disallowed folder", kTwoGroups, "http://a.com/cart/help.htm", true, 7},
      {"the star group when none names us",
       "User-agent: otherbot\nDisallow: /\n\n"
       "User-agent: *\nDisallow: /private/\n",
       "http://a.com/private/x", false, 5},
      {"another robot's group alone does not apply", "User-agent: otherbot\nDisallow: /\n",
       "http://a.com/x", true, 0},
      {"no groups at all", "Disallow: /\nAllow: /x\n", "http://a.com/x", true, 0},
      // "Disallow: /" with "Allow: /public/".
      {"everything closed but one folder", "User-agent: *\nDisallow: /\nAllow: /public/\n",
       "http://a.com/public/page.htm", true, 3},
      {"everything closed", "User-agent: *\nDisallow: /\nAllow: /public/\n",
       "http://a.com/publicity.htm", false, 2},
      {"the host alone is the path /", "User-agent: *\nDisallow: /\n", "http://a.com", false, 2},
      // Wildcards.
      {"*.pdf$ matches the end", "User-agent: *\nDisallow: /*.pdf$\n", "http://a.com/d/x.pdf",
       false, 2},
      {"*.pdf$ not before a query", "User-agent: *\nDisallow: /*.pdf$\n", "http://a.com/x.pdf?v=1",
       true, 0},
      {"*.pdf$ needs the exact case", "User-agent: *\nDisallow: /*.pdf$\n", "http://a.com/x.PDF",
       true, 0},
      {"* inside a pattern", "User-agent: *\nDisallow: /*/private/*.htm\n",
       "http://a.com/a/b/private/c/d.htm", false, 2},
      {"a query rule", "User-agent: *\nDisallow: /*?sessionid=\n",
       "http://a.com/list?page=2&x=1?sessionid=9", false, 2},
      {"$ only at the end is an anchor", "User-agent: *\nDisallow: /a$b\n", "http://a.com/a$bc",
       false, 2},
      {"/$ is the home page alone", "User-agent: *\nAllow: /$\nDisallow: /\n", "http://a.com/",
       true, 2},
      {"/$ leaves the rest closed", "User-agent: *\nAllow: /$\nDisallow: /\n", "http://a.com/x.htm",
       false, 3},
      {"trailing * is the same as none", "User-agent: *\nDisallow: /fish*\n",
       "http://a.com/fishheads/x", false, 2},
      // Longest match and the Allow tie.
      {"the longest match wins over file order", "User-agent: *\nAllow: /p\nDisallow: /page\n",
       "http://a.com/page.htm", false, 3},
      {"the longest match wins, allow longer", "User-agent: *\nDisallow: /fo\nAllow: /foo\n",
       "http://a.com/foo/x", true, 3},
      {"a tie goes to allow", "User-agent: *\nDisallow: /folder\nAllow: /folder\n",
       "http://a.com/folder/page", true, 3},
      {"a tie with wildcards goes to allow", "User-agent: *\nDisallow: /*.htm\nAllow: /page*\n",
       "http://a.com/page.htm", true, 3},
      // Empty Disallow.
      {"an empty disallow allows everything", "User-agent: *\nDisallow:\n", "http://a.com/x", true,
       0},
      {"our group with an empty disallow beats the star group",
       "User-agent: *\nDisallow: /\n\nUser-agent: Quarvel\nDisallow:\n", "http://a.com/x", true, 0},
      // Merged groups, user-agent lines and product tokens.
      {"two groups for us are merged",
       "User-agent: quarvel\nDisallow: /a/\n\nUser-agent: *\nDisallow: /b/\n\n"
       "User-agent: QUARVEL\nDisallow: /c/\n",
       "http://a.com/c/x", false, 8},
      {"several user-agent lines make one group",
       "User-agent: otherbot\n\nUser-agent: quarvel\nDisallow: /shared/\n", "http://a.com/shared/",
       false, 4},
      {"the value's leading token is compared", "User-agent: Quarvel/1.8 (extra)\nDisallow: /x\n",
       "http://a.com/x", false, 2},
      {"a longer token is another robot", "User-agent: quarvel-news\nDisallow: /x\n",
       "http://a.com/x", true, 0},
      {"a rule line ends the agent lines",
       "User-agent: quarvel\nDisallow: /a\nUser-agent: otherbot\nDisallow: /b\n", "http://a.com/b",
       true, 0},
      {"other records keep the group open",
       "User-agent: quarvel\nCrawl-delay: 5\nSitemap: http://a.com/s.xml\nDisallow: /a\n",
       "http://a.com/a", false, 4},
      {"keys in any case, blanks around the colon", "USER-AGENT : *\n  disallow :  /x  \n",
       "http://a.com/x", false, 2},
      {"rules before any user-agent belong to no group", "Disallow: /x\nUser-agent: *\n",
       "http://a.com/x", true, 0},
      // Comments, blank lines and line ends.
      {"comments and blank lines between groups",
       "# first\n\nUser-agent: otherbot # theirs\n\n# between\n\nDisallow: /o # no\n\n\n"
       "User-agent: * # ours\n\n\nDisallow: /p # yes\n",
       "http://a.com/p", false, 13},
      {"a comment cuts the path", "User-agent: *\nDisallow: /a#b\n", "http://a.com/a", false, 2},
      {"CR-only line ends", "User-agent: *\rDisallow: /a\rAllow: /a/b\r", "http://a.com/a/c", false,
       2},
      {"CR LF line ends", "User-agent: *\r\nDisallow: /a\r\nAllow: /a/b\r\n", "http://a.com/a/b",
       true, 3},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n", "http://a.com/x",
       false, 2},
      {"a NUL byte is just an octet",
       "User-agent: *\nDisallow: /a" + std::string(1, '\0') + "b\nDisallow: /c\n", "http://a.com/c",
       false, 3},
      // Percent-encoding.
      {"an escaped unreserved octet is the character", "User-agent: *\nDisallow: /%7Ejoe/\n",
       "http://a.com/~joe/x", false, 2},
      {"and the other way round", "User-agent: *\nDisallow: /~joe/\n", "http://a.com/%7ejoe/x",
       false, 2},
      {"%62%61%7A is baz", "User-agent: *\nDisallow: /foo/bar/%62%61%7A\n",
       "http://a.com/foo/bar/baz", false, 2},
      {"an escaped slash is no slash", "User-agent: *\nDisallow: /a/b\n", "http://a.com/a%2Fb",
       true, 0},
      {"an escaped slash matches itself in any case", "User-agent: *\nDisallow: /a%2fb\n",
       "http://a.com/a%2Fb", false, 2},
      {"a UTF-8 rule matches the escaped URL", "User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n",
       "http://a.com/foo/bar/%E3%83%84", false, 2},
      {"an escaped rule matches the raw URL", "User-agent: *\nDisallow: /foo/bar/%E3%83%84\n",
       "http://a.com/foo/bar/\xE3\x83\x84", false, 2},
      {"an escaped query", "User-agent: *\nDisallow: /foo/bar?baz=https%3A%2F%2Ffoo.bar\n",
       "http://a.com/foo/bar?baz=https%3a%2f%2ffoo.bar", false, 2},
      {"an escaped * in a rule is the character",
       "User-agent: *\nDisallow: /file-with-a-%2A.html\n", "http://a.com/file-with-a-*.html", false,
       2},
      {"an escaped $ in a rule is the character", "User-agent: *\nDisallow: /foo-%24\n",
       "http://a.com/foo-$", false, 2},
      {"a * in the URL is no wildcard", "User-agent: *\nDisallow: /a-%2A\n", "http://a.com/a-b",
       true, 0},
      // The path of the URL.
      {"paths are compared with their case", "User-agent: *\nDisallow: /Private\n",
       "http://a.com/private", true, 0},
      {"the fragment is not matched", "User-agent: *\nDisallow: /a$\n", "http://a.com/a#top", false,
       2},
      {"robots.txt itself is always allowed", "User-agent: *\nDisallow: /\n",
       "http://a.com/robots.txt", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RobotsRfcRules rules = RobotsRfcRules::Parse(c.body, kToken);
    const RobotsRfcDecision decision = rules.Decide(c.url);
    EXPECT_EQ(decision.allowed, c.allowed);
    if (c.ruleLine == 0) {
      EXPECT_FALSE(decision.rule.has_value());
    } else {
      // Ends the whole test on failure, so the optional is not dereferenced while empty; rows
      // after a failing one are then not run.
      ASSERT_TRUE(decision.rule.has_value());
      EXPECT_EQ(rules.Group().rules[*decision.rule].line, c.ruleLine);
    }
  }
}

// Whether `pattern` ("*" any run, "$" at the end the end) matches a prefix of
// `path`, by the set of pattern positions reachable at each path octet.
bool ReferenceMatch(std::string pattern, const std::string& path) {
  // Only a "$" in the last place anchors and is taken off; one further in stays as an ordinary
  // octet. The caller's pattern keeps its full length, which it needs to weigh the rule.
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.pop_back();
  // at[i] says that the first i pattern octets can match the path read so far, so the last slot
  // stands for a complete match. For "/a*b$" on "/aab" the set goes from {0} to {1} after "/", {2,
  // 3} after each "a" and {2, 3, 4} after "b"; slot 4 is set at the end, so the pattern matches.
  std::vector<bool> at(pattern.size() + 1, false);
  // A "*" may stand for nothing, so reaching it also reaches the position after it. Going upwards
  // lets one sweep cross a run of them: in "a**b", slot 1 sets slot 2, which then sets slot 3.
  auto close = [&] {
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (at[i] && pattern[i] == '*') at[i + 1] = true;
    }
  };
  at[0] = true;
  close();
  for (const char c : path) {
    // Without an anchor a matched prefix is enough. An anchored pattern has to go on, because its
    // full match counts only after the last octet.
    if (!anchored && at[pattern.size()]) return true;
    // Built afresh for each octet, so a position reached with this octet cannot use the same octet
    // again.
    std::vector<bool> next(pattern.size() + 1, false);
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (!at[i]) continue;
      if (pattern[i] == '*') next[i] = true;
      if (pattern[i] == c) next[i + 1] = true;
    }
    at = std::move(next);
    close();
  }
  return at[pattern.size()];
}

// The one-pass matcher and the prefix tree against the reference on small
// random groups and paths, where leftmost choices of "*" go wrong if anything
// does: the longest matching pattern decides, Allow on a tie.
TEST(RobotsRfcRules, DecisionsMatchTheReference) {
  // The fixed seed gives the same cases on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  const std::string patternOctets = "ab/**";
  // None of these octets is changed by percent-encoding, which the reference knows nothing about.
  // The path cannot become /robots.txt either, which is allowed whatever the rules say.
  const std::string pathOctets = "ab/";
  for (int n = 0; n < 20000; ++n) {
    std::vector<std::pair<bool, std::string>> group;
    std::string body = "User-agent: *\n";
    for (size_t r = 1 + rng() % 4; r > 0; --r) {
      std::string pattern = rng() % 4 ? "/" : "*";
      for (size_t k = rng() % 7; k > 0; --k) pattern += patternOctets[rng() % patternOctets.size()];
      if (rng() % 3 == 0) pattern += '$';
      const bool allow = rng() % 2;
      group.emplace_back(allow, pattern);
      body += std::string(allow ? "Allow: " : "Disallow: ") + pattern + "\n";
    }
    std::string path = "/";
    for (size_t k = rng() % 9; k > 0; --k) path += pathOctets[rng() % pathOctets.size()];

    bool allowed = true;
    size_t best = 0;
    for (const auto& [allow, pattern] : group) {
      if (!ReferenceMatch(pattern, path)) continue;
      if (pattern.size() > best || (pattern.size() == best && allow)) allowed = allow;
      best = std::max(best, pattern.size());
    }
    EXPECT_EQ(RobotsRfcRules::Parse(body, kToken).IsAllowed(path), allowed)
        << body << "path " << path;
  }
}

TEST(RobotsRfcRules, NamesTheGroupChosen) {
  RobotsRfcRules rules = RobotsRfcRules::Parse(
      "User-agent: QuarVel\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n\n"
      "User-agent: otherbot\nUser-agent: quarvel\nAllow: /c\nDisallow:\n",
      kToken);
  EXPECT_EQ(rules.GetMode(), RobotsRfcRules::Mode::kRules);
  // The name is reported as the first matching line spells it, not as kToken or the later
  // "quarvel" does.
  EXPECT_EQ(rules.Group().userAgent, "QuarVel");
  EXPECT_EQ(rules.Group().lines, (std::vector<size_t>{1, 8}));
  ASSERT_EQ(rules.Group().rules.size(), 2u);  // the empty Disallow is left out
  EXPECT_FALSE(rules.Group().rules[0].allow);
  EXPECT_EQ(rules.Group().rules[0].pattern, "/a");
  EXPECT_TRUE(rules.Group().rules[1].allow);
  EXPECT_EQ(rules.Group().rules[1].line, 9u);

  rules = RobotsRfcRules::Parse("User-agent: *\nDisallow: /b\n", kToken);
  EXPECT_EQ(rules.Group().userAgent, "*");
  EXPECT_EQ(rules.Group().lines, (std::vector<size_t>{1}));

  rules = RobotsRfcRules::Parse("User-agent: otherbot\nDisallow: /\n", kToken);
  EXPECT_EQ(rules.Group().userAgent, "");
  EXPECT_TRUE(rules.Group().rules.empty());

  // Without a product token only the "*" group can apply.
  rules = RobotsRfcRules::Parse("User-agent: \nDisallow: /a\nUser-agent: *\nDisallow: /b\n", "");
  // The first group has an empty user-agent value. It must not count as equal to the empty token,
  // or "/a" would be closed and the "*" group passed over.
  EXPECT_EQ(rules.Group().userAgent, "*");
  EXPECT_FALSE(rules.IsAllowed("/b"));
  EXPECT_TRUE(rules.IsAllowed("/a"));
}

// In these rows letters, digits, "_" and "-" carry the run on, while a blank or "/" ends it.
// Nothing is skipped at the front, so a leading blank gives an empty token, with which Parse can
// choose only the "*" group.
TEST(RobotsProductToken, IsTheLeadingRunOfTokenCharacters) {
  EXPECT_EQ(RobotsProductToken("Quarvel v1.8b Beta 1 (www.example.com)"), "Quarvel");
  EXPECT_EQ(RobotsProductToken("my_bot-2/3.0"), "my_bot-2");
  EXPECT_EQ(RobotsProductToken("Mozilla/5.0 (compatible)"), "Mozilla");
  EXPECT_EQ(RobotsProductToken(" leading blank"), "");
  EXPECT_EQ(RobotsProductToken(""), "");
}

TEST(RobotsMatchPath, MakesPercentEncodingComparable) {
  // An escaped unreserved character is decoded ("%7e" gives "~"), other escapes stay with
  // upper-case digits ("%2f" gives "%2F"), and a "%" without two hex digits after it becomes
  // "%25". A raw "*" or "$" in a URL is escaped, which keeps it from looking like a wildcard and
  // lets a rule's "%2A" match it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://a.com", "/"},
      {"http://a.com?x=1", "/?x=1"},
      {"https://a.com:8080/p/q?r=s#frag", "/p/q?r=s"},
      {"http://a.com/%7e%41%2f%2F%3a", "/~A%2F%2F%3A"},
      {"http://a.com/caf\xC3\xA9 x", "/caf%C3%A9%20x"},
      {"http://a.com/100%", "/100%25"},
      {"http://a.com/%zz", "/%25zz"},
      {"http://a.com/a?u=http://b.com/c", "/a?u=http://b.com/c"},
      {"http://a.com/*$", "/%2A%24"},
      {"/local/path", "/local/path"},
      {"", "/"},
  };
  for (const auto& [url, path] : cases) {
    EXPECT_EQ(RobotsMatchPath(url), path) << url;
  }
}

TEST(RobotsOutcomeForStatus, MapsTheResponseToTheSiteRules) {
  using O = RobotsFetchOutcome;
  struct Case {
    int status, redirects;
    bool hasLocation;
    O outcome;
  };
  // The status is weighed together with the redirects already followed: with 4 behind it a
  // redirect is followed as the fifth, with 5 the site counts as having no rules, and so does a
  // redirect without a location. The 4xx rows, 401 and 403 included, open the site, while the 5xx
  // rows, 0, 100 and 600 close it.
  const std::vector<Case> cases = {
      {200, 0, true, O::kParseBody},      {204, 2, true, O::kParseBody},
      {301, 0, true, O::kFollowRedirect}, {302, 4, true, O::kFollowRedirect},
      {307, 5, true, O::kAllowAll},  // the sixth redirect is not followed
      {301, 0, false, O::kAllowAll},      {404, 0, true, O::kAllowAll},
      {401, 0, true, O::kAllowAll},       {403, 0, true, O::kAllowAll},
      {500, 0, true, O::kExcludeAll},     {503, 3, true, O::kExcludeAll},
      {0, 0, true, O::kExcludeAll},  // no response: time-out, refused, abort
      {100, 0, true, O::kExcludeAll},     {600, 0, true, O::kExcludeAll},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RobotsOutcomeForStatus(c.status, c.redirects, c.hasLocation), c.outcome)
        << c.status << " after " << c.redirects;
  }
  EXPECT_EQ(kRobotsMaxRedirects, 5);
  EXPECT_EQ(kRobotsMaxBytes, 512000u);

  EXPECT_TRUE(RobotsRfcRules::AllowAll().IsAllowed("http://a.com/x"));
  // A default-constructed object allows everything, so a caller that must keep a site closed has
  // to use ExcludeAll().
  EXPECT_TRUE(RobotsRfcRules().IsAllowed("http://a.com/x"));
  const RobotsRfcRules excluded = RobotsRfcRules::ExcludeAll();
  EXPECT_EQ(excluded.GetMode(), RobotsRfcRules::Mode::kExcludeAll);
  EXPECT_FALSE(excluded.IsAllowed("http://a.com/"));
  // A refusal of the whole site has no rule to point at, so an empty `rule` alone does not mean
  // allowed.
  EXPECT_FALSE(excluded.Decide("http://a.com/x").rule.has_value());
}

// Hostile files: each is read within the byte limit, in one pass, and gives
// the rules as far as read.
TEST(RobotsRfcRules, StaysBoundedOnHostileFiles) {
  // 50 MB: only the first 500 KiB are read, and the line cut there is dropped.
  {
    std::string body = "User-agent: *\nDisallow: /early\n";
    const std::string filler = "Disallow: /filler/and/more/of/it\n";
    while (body.size() < 50u * 1024 * 1024) body += filler;
    body += "Disallow: /late\n";
    const RobotsRfcRules rules = RobotsRfcRules::Parse(body, kToken);
    EXPECT_FALSE(rules.IsAllowed("/early"));
    EXPECT_TRUE(rules.IsAllowed("/late"));
    // A filler line has 33 octets and 512000 / 33 is 15515, so fewer than 15517 rules may be kept;
    // reading the whole body would give about 1.6 million.
    EXPECT_LT(rules.Group().rules.size(), kRobotsMaxBytes / filler.size() + 2);
    EXPECT_EQ(rules.Group().rules.back().pattern, "/filler/and/more/of/it");
  }
  // One 10 MB line: no line end within the limit, so no rules.
  {
    const std::string body = "User-agent: *\nDisallow: /" + std::string(10u << 20, 'a');
    const RobotsRfcRules rules = RobotsRfcRules::Parse(body, kToken);
    // A rule kept up to the cut would be far longer than "/aaa" and not match it, so the list
    // itself has to be checked as well.
    EXPECT_TRUE(rules.Group().rules.empty());
    EXPECT_TRUE(rules.IsAllowed("/aaa"));
  }
  // A rule of 400 KB of "*" and octets that must be escaped, against a long URL.
  {
    std::string pattern = "/";
    // Two octets per turn make about 200 KB of file, which stays under the read limit; each "\xFF"
    // grows to "%FF" when escaped, which gives the 400 KB.
    for (int i = 0; i < 100000; ++i) pattern += "*\xFF";
    const RobotsRfcRules rules =
        RobotsRfcRules::Parse("User-agent: *\nDisallow: " + pattern + "x\n", kToken);
    std::string url = "/";
    for (int i = 0; i < 100000; ++i) url += "\xFF";
    // The URL has as many "\xFF" octets as the pattern, so the stars match nothing and the final
    // "x" decides: without it there is no match, with it there is.
    EXPECT_TRUE(rules.IsAllowed(url));
    EXPECT_FALSE(rules.IsAllowed(url + "x"));
  }
  // NUL bytes and other control octets everywhere.
  {
    std::string body;
    for (int i = 0; i < 256; ++i) body += static_cast<char>(i);
    body += "\nUser-agent: *\nDisallow: /n";
    body += '\0';
    body += "x\n";
    body += std::string(1000, '\0');
    const RobotsRfcRules rules = RobotsRfcRules::Parse(body, kToken);
    EXPECT_FALSE(rules.IsAllowed(std::string("/n\0x", 4)));
    EXPECT_TRUE(rules.IsAllowed("/nx"));
  }
  // 100,000 groups of other robots around ours, cut at the limit: our group
  // early in the file is found; the rules of the others are not kept.
  {
    std::string body = "User-agent: quarvel\nDisallow: /ours/\n";
    for (int i = 0; i < 100000; ++i) {
      body += "User-agent: bot" + std::to_string(i) + "\nDisallow: /b" + std::to_string(i) + "\n";
    }
    const RobotsRfcRules rules = RobotsRfcRules::Parse(body, kToken);
    EXPECT_EQ(rules.Group().rules.size(), 1u);
    EXPECT_FALSE(rules.IsAllowed("/ours/x"));
    // The rule for "/b1" stands well inside the limit, so the path is open because that group is
    // another robot's and not because of the cut.
    EXPECT_TRUE(rules.IsAllowed("/b1"));
  }
  // Many "*" groups and rules of the kind that makes a backtracking matcher
  // exponential: each decision is still one pass per rule.
  {
    std::string body = "User-agent: *\n";
    for (int i = 0; i < 2000; ++i) body += "Disallow: /*a*a*a*a*a*a*a*a*a*a*a*a*b\n";
    const RobotsRfcRules rules = RobotsRfcRules::Parse(body, kToken);
    // The run of "a" gives the stars a huge number of placements and no "b" to finish with, the
    // costly case for a matcher that backtracks. Adding the "b" lets the same patterns match.
    const std::string url = "/" + std::string(5000, 'a');
    EXPECT_TRUE(rules.IsAllowed(url));
    EXPECT_FALSE(rules.IsAllowed(url + "b"));
  }
}

TEST(ReadXRobotsTag, FindsTheDirectivesThatApplyToUs) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    bool noIndex, noFollow;
  };
  // A scope such as "otherbot:" holds until the next scope or the end of its value, and the next
  // value starts unscoped. With "otherbot: none", "nofollow" and "quarvel: noindex" the first is
  // ignored, the second applies to all robots and the third to us, so both flags are set.
  const std::vector<Case> cases = {
      {"none", {}, false, false},
      {"noindex", {"noindex"}, true, false},
      {"nofollow", {"nofollow"}, false, true},
      {"both in one value", {"noindex, nofollow"}, true, true},
      {"none stands for both", {"none"}, true, true},
      {"mixed case and blanks", {"  NoIndex ,NOFOLLOW  "}, true, true},
      {"other directives", {"noarchive, nosnippet, all"}, false, false},
      {"a word that only contains it", {"noindexing, xnofollow"}, false, false},
      {"scoped to another robot", {"otherbot: noindex"}, false, false},
      {"scoped to us, in any case", {"QUARVEL: noindex"}, true, false},
      {"the scope holds for the rest of the value", {"otherbot: noindex, nofollow"}, false, false},
      {"a new scope in the same value", {"otherbot: noindex, quarvel: nofollow"}, false, true},
      {"unscoped before a scope", {"noindex, otherbot: nofollow"}, true, false},
      {"repeated headers, each with its own scope",
       {"otherbot: none", "nofollow", "quarvel: noindex"},
       true,
       true},
      {"a dated directive is not a scope",
       {"unavailable_after: 25 Jun 2010 15:00:00 PST, noindex"},
       true,
       false},
      {"max-snippet is not a scope", {"max-snippet: 20, nofollow"}, false, true},
      {"empty values and commas", {"", ",,", " , noindex ,"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string_view> views(c.values.begin(), c.values.end());
    const RobotsTagDirectives d = ReadXRobotsTag(views, kToken);
    EXPECT_EQ(d.noIndex, c.noIndex);
    EXPECT_EQ(d.noFollow, c.noFollow);
  }
  // Without a product token no scoped value applies.
  EXPECT_FALSE(ReadXRobotsTag({"quarvel: noindex"}, "").noIndex);
  EXPECT_TRUE(ReadXRobotsTag({"noindex"}, "").noIndex);
}

TEST(ReadXRobotsTag, ReadsHugeHeadersInOnePass) {
  // Repeated 1,000 times, ours last.
  std::vector<std::string> lines = {"HTTP/1.1 200 OK", "Content-Type: text/html"};
  for (int i = 0; i < 1000; ++i) lines.push_back("X-Robots-Tag: otherbot: noindex, nofollow");
  lines.push_back("x-robots-tag:NOINDEX");
  // The result holds views, which own no characters, so `lines` is left unchanged while `values`
  // is in use.
  const std::vector<std::string_view> values = XRobotsTagValues(lines);
  ASSERT_EQ(values.size(), 1001u);
  EXPECT_EQ(values.back(), "NOINDEX");
  EXPECT_TRUE(ReadXRobotsTag(values, kToken).noIndex);
  EXPECT_FALSE(ReadXRobotsTag(values, kToken).noFollow);

  // One value of 1 MB: commas, junk that is no scope, and the directive at
  // its end.
  std::string huge;
  while (huge.size() < (1u << 20)) huge += "noarchive, :y, a b: c, ";
  // Were ":y" or "a b:" read as the scope of another robot, this last directive would not apply to
  // us.
  huge += "nofollow";
  const RobotsTagDirectives d = ReadXRobotsTag({huge}, kToken);
  EXPECT_FALSE(d.noIndex);
  EXPECT_TRUE(d.noFollow);
  const std::string oneWord(1u << 20, 'n');
  EXPECT_FALSE(ReadXRobotsTag({oneWord}, kToken).noIndex);

  // The longer header name starts with the same letters, so the name must match right up to its
  // colon and not just as a prefix.
  EXPECT_TRUE(XRobotsTagValues({"HTTP/1.1 200 OK", "X-Robots-Tagged: noindex"}).empty());
}

TEST(HasNoFollowTag, ReadsTheContentValueLikeHasNoIndexTag) {
  struct Case {
    const char* page;
    bool noFollow;
  };
  // "none" has to be a whole item: "index, None" counts and "nonesuch" does not. Text after the
  // tag is ignored once a content value is found.
  const std::vector<Case> cases = {
      {"<meta name=\"robots\" content=\"noindex,nofollow\">", true},
      {"<META NAME=\"robots\" CONTENT=\"NoFollow\">", true},
      {"<meta name=\"robots\" content=\"none\">", true},
      {"<meta name=\"robots\" content=\"index, None\">", true},
      {"<meta name=\"robots\" content=\"noindex\">", false},
      {"<meta name=\"robots\" content=\"nonesuch\">", false},
      {"<meta name=\"robots\" content=\"index\"> nofollow", false},
      {"<meta name=\"robots\"> nofollow", true},  // no content: the whole text
      {"<meta name=robots content=\"nofollow\">", false},
      {"<a rel=\"nofollow\">", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasNoFollowTag(c.page), c.noFollow) << c.page;
  }
  // HasNoIndexTag is unchanged by it: "none" is no NOINDEX there.
  EXPECT_FALSE(HasNoIndexTag("<meta name=\"robots\" content=\"none\">"));
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Crawl-delay: seconds with decimals, of the group chosen, capped; a value
// that cannot be read is none.
TEST(RobotsRfcCrawlDelay, TheChosenGroupsDelayIsReadAndCapped) {
  struct Case {
    const char* body;
    long long ms;
  };
  const Case cases[] = {
      {"User-agent: *\nCrawl-delay: 5\n", 5000},
      {"User-agent: *\nCrawl-delay: 0.25\nDisallow: /a\n", 250},
      {"User-agent: *\ncrawl-delay: 1.5 # slow\n", 1500},
      {"User-agent: *\nCrawl-delay: .5\n", 500},
      {"User-agent: *\nCrawl-delay: 3600\n", 30000},
      {"User-agent: *\nCrawl-delay: soon\n", 0},
      {"User-agent: *\nCrawl-delay: -2\n", 0},
      {"User-agent: *\nCrawl-delay: 1.2.3\n", 0},
      {"User-agent: other\nCrawl-delay: 9\n\nUser-agent: *\nCrawl-delay: 2\n", 2000},
      {"User-agent: quarvel\nCrawl-delay: 1\n\nUser-agent: *\nCrawl-delay: 7\n", 1000},
      {"Crawl-delay: 4\nUser-agent: *\nDisallow: /\n", 0},
      {"User-agent: *\nDisallow: /\n", 0},
  };
  for (const Case& c : cases) {
    const RobotsRfcRules rules = RobotsRfcRules::Parse(c.body, "Quarvel");
    EXPECT_EQ(rules.CrawlDelay().count(), c.ms) << c.body;
  }
  EXPECT_EQ(RobotsRfcRules::AllowAll().CrawlDelay().count(), 0);
}

}  // namespace
}  // namespace quarvel
