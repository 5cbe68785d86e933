#include "analysis/Links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LiteralLinks.h"
#include "analysis/MemoryLinkTables.h"
#include "settings/Settings.h"
#include "support/Fakes.h"

namespace quarvel {
namespace {

using Result = LinkPass::Result;

const std::string kPageUrl = "http://www.example.com/dir/index.htm";

// The record LoadSettings gives without a settings file, as far as links care.
CrawlSettings DefaultSettings() {
  // Returned by value, so a test can alter single fields without touching what other tests start
  // from.
  CrawlSettings s;
  s.DomainExtensions = {".com", ".edu", ".net", ".org"};
  s.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  s.FollowQuestionLinks = 1;
  s.FollowLinks = 1;
  return s;
}

// Everything one scan leaves behind. A test may fill the tables before calling Extract; the scan
// then sees those links as known. Use a fresh Outcome for each run, since links added by one run
// would be duplicates in the next.
struct Outcome {
  std::vector<LinkPass> trace;
  MemoryLinkTables tables;
  std::set<std::string> found;
  // Starts true and is only turned false by a match with the save-domain list, so a scan that
  // never makes that test leaves it true.
  bool mayBeSaved = true;
  int pumps = 0;
};

// Runs one page through either implementation with an identical context, which is what makes their
// outcomes comparable. Results are written straight into `out`, except the pump count, which is
// copied at the end.
void Extract(Outcome& out, const std::string& page, const std::string& url,
             const CrawlSettings& settings, bool literalScan = false,
             std::string_view servedFrom = {}) {
  // Local to the call, so its count has to be copied to `out` before it goes out of scope.
  testing::FakePump pump;
  LinkContext context{page, url, settings, out.tables, out.mayBeSaved};
  context.servedFrom = servedFrom;
  context.interrupt.pump = &pump;
  context.foundLinks = &out.found;
  context.trace = &out.trace;
  if (literalScan) {
    testing::LiteralExtractLinks(context);
  } else {
    ExtractLinks(context);
  }
  out.pumps = pump.count;
}

std::string Describe(const std::vector<LinkPass>& trace) {
  std::string s;
  for (const auto& p : trace) {
    s += "[" + p.candidate + "] -> [" + p.link + "] " +
         (p.result == Result::Added       ? "added"
          : p.result == Result::Duplicate ? "duplicate"
                                          : "rejected") +
         (p.reason.empty() ? "" : " (" + std::string(p.reason) + ")") + "\n";
  }
  return s;
}

// One link on the page: the first pass takes it, the closing pass (all finds
// failing) processes the same candidate again.
struct SingleCase {
  const char* page;
  const char* candidate;
  // Empty when the candidate was turned away before a link was built from it.
  const char* link;
  Result result;
  // When false, FollowQuestionLinks is set to 0 for the row.
  bool questionLinks = true;
};

TEST(ExtractLinks, OneLinkOnTheExamplePage) {
  const SingleCase cases[] = {
      {"<a href=\"page2.htm\">", "page2.htm", "http://www.example.com/dir/page2.htm",
       Result::Added},
      {"<a HREF=\"/about/\">", "/about/", "http://www.example.com/about/", Result::Added},
      {"<a href=./x.html>", "./x.html", "http://www.example.com/dir/x.html", Result::Added},
      {"<a href=\"../up.htm\">", "../up.htm", "", Result::Rejected},
      {"<a href=\"https://secure.example.com/\">", "https://secure.example.com/", "",
       Result::Rejected},
      {"<a href=\"HTTPS://secure.example.com/\">", "HTTPS://secure.example.com/", "",
       Result::Rejected},
      {"<a href=\"http://example.org/a/b\">", "http://example.org/a/b",
       "http://www.example.org/a/b/", Result::Added},
      {"<a href=\"http://example.org\">", "http://example.org", "http://example.org/",
       Result::Added},
      {"<a href=\"page.htm#top\">", "page.htm#top", "http://www.example.com/dir/page.htm#top",
       Result::Rejected},
      {"<a href=\"search.asp?q=1\">", "search.asp?q=1", "http://www.example.com/dir/search.asp?q=1",
       Result::Rejected, false},
      // The page-extension rule looks at the very end, so a query needs a "/".
      {"<a href=\"search.asp?q=1\">", "search.asp?q=1", "http://www.example.com/dir/search.asp?q=1",
       Result::Rejected, true},
      {"<a href=\"go/?q=1\">", "go/?q=1", "http://www.example.com/dir/go/?q=1/", Result::Added,
       true},
      {"<a href=\"go/?q=1\">", "go/?q=1", "http://www.example.com/dir/go/?q=1/", Result::Rejected,
       false},
      {"<a href=\"doc.pdf\">", "doc.pdf", "http://www.example.com/dir/doc.pdf", Result::Rejected},
      {"<a href=\"mailto:a\">", "mailto:a", "http://www.example.com/dir/mailto:a/",
       Result::Rejected},
      {"<a href=\"http://www.example.test/\">", "http://www.example.test/",
       "http://www.example.test/", Result::Rejected},
      {"<a href=\"/cgi/go?u=http://www.example.net/\">", "/cgi/go?u=http://www.example.net/",
       "http://www.example.net/", Result::Added, false},
      // Case is kept; the extension rules compare without it.
      {"<a href=\"HTTP://WWW.EXAMPLE.COM/PAGE.HTM\">", "HTTP://WWW.EXAMPLE.COM/PAGE.HTM",
       "HTTP://WWW.EXAMPLE.COM/PAGE.HTM", Result::Added},
      // Single quotes are not understood and stay in the link.
      {"<a href='a.htm'>", "'a.htm'", "http://www.example.com/dir/'a.htm'", Result::Rejected},
      // An unquoted value ends at the first blank; a quoted one at its quote.
      {"<a href=b.htm target=x>", "b.htm", "http://www.example.com/dir/b.htm", Result::Added},
      {"<a href=\"c.htm\"title=x>", "c.htm", "http://www.example.com/dir/c.htm", Result::Added},
      {"<a href=>", "", "http://www.example.com/dir/", Result::Added},
      // A folder gets its trailing slash; a last part with a dot does not.
      {"<a href=\"sub\">", "sub", "http://www.example.com/dir/sub/", Result::Added},
      {"<a href=\"/a.b/c\">", "/a.b/c", "http://www.example.com/a.b/c/", Result::Added},
      // "\/" is removed in one pass.
      {"<a href=\"/a\\/b.htm\">", "/a\\/b.htm", "http://www.example.com/ab.htm", Result::Added},
      {"<a href=\"/x\\\\//y.htm\">", "/x\\\\//y.htm", "http://www.example.com/x\\/y.htm",
       Result::Added},
      // Three dots in the host: no "www."; no dot at all: none either.
      {"<a href=\"http://a.b.example.com/\">", "http://a.b.example.com/", "http://a.b.example.com/",
       Result::Added},
      {"<img src=\"logo.gif\">", "logo.gif", "http://www.example.com/dir/logo.gif",
       Result::Rejected},
      {"<meta http-equiv=\"refresh\" content=\"0; url=next.htm\">", "next.htm",
       "http://www.example.com/dir/next.htm", Result::Added},
      // url= keeps an opening quote; the quote goes with the removal of quotes.
      {"<p style=x url=\"q.htm\">", "\"q.htm", "http://www.example.com/dir/q.htm", Result::Added},
      // src= values are not shaped: blanks stay, CR and LF are removed later.
      {"<img src=\"a b.htm\r\n\">", "a b.htm\r\n", "http://www.example.com/dir/a b.htm",
       Result::Added},
      {"<a href=\"file:x.htm\">", "file:x.htm", "http://www.example.com/dir/file:x.htm",
       Result::Rejected},
      {"<a href=\"a+b.htm\">", "a+b.htm", "http://www.example.com/dir/a+b.htm", Result::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    CrawlSettings settings = DefaultSettings();
    settings.FollowQuestionLinks = c.questionLinks ? 1 : 0;
    Outcome out;
    Extract(out, c.page, kPageUrl, settings);
    // One pass for the link and one closing pass. An assert, because both entries are indexed
    // below.
    ASSERT_EQ(out.trace.size(), 2u) << Describe(out.trace);
    EXPECT_EQ(out.trace[0].candidate, c.candidate);
    EXPECT_EQ(out.trace[0].link, c.link);
    EXPECT_EQ(out.trace[0].result, c.result);
    // The closing pass sees the same link again.
    EXPECT_EQ(out.trace[1].link, c.link);
    // An added link is known by the second pass and so becomes a duplicate; a rejection does not
    // depend on the tables and repeats unchanged.
    EXPECT_EQ(out.trace[1].result, c.result == Result::Added ? Result::Duplicate : c.result);
    if (c.result == Result::Added) {
      // The que and track tables must each hold the link exactly once, and the closing pass must
      // not refresh the displayed que count a second time.
      EXPECT_EQ(out.tables.que.Sorted(), (std::vector<std::string>{c.link}));
      EXPECT_EQ(out.tables.track.Sorted(), out.tables.que.Sorted());
      EXPECT_EQ(out.tables.showQueCountCalls, 1);
    } else {
      EXPECT_TRUE(out.tables.que.empty());
    }
  }
}

// With no marker found, only the closing pass runs, on an empty candidate. That resolves to the
// page's own directory, which passes the rules and is added, and the found line ends right after
// its "|".
TEST(ExtractLinks, PagesWithoutMarkersProcessTheirDirectoryOnce) {
  Outcome out;
  Extract(out, "plain text\r\n", kPageUrl, DefaultSettings());
  ASSERT_EQ(out.trace.size(), 1u);
  EXPECT_EQ(out.trace[0].candidate, "");
  EXPECT_EQ(out.trace[0].link, "http://www.example.com/dir/");
  EXPECT_EQ(out.trace[0].result, Result::Added);
  EXPECT_EQ(out.pumps, 1);
  EXPECT_EQ(out.found, (std::set<std::string>{kPageUrl + "|"}));
}

// The markers are scanned by kind and not by position: "b.htm" and "a.htm" come before "x.htm",
// although "x.htm" stands between them on the page.
TEST(ExtractLinks, ScansHrefThenSrcThenUrl) {
  const std::string page =
      "<a href=\"b.htm\"><img src=\"x.htm\">url=u.htm\" <a href=\"a.htm\">"
      "<img SRC=\"y.htm\">\r\n";
  Outcome out;
  Extract(out, page, kPageUrl, DefaultSettings());
  std::vector<std::string> candidates;
  for (const auto& p : out.trace) candidates.push_back(p.candidate);
  // href, href; src, src; then each url pass first steps past the next src.
  EXPECT_EQ(candidates,
            (std::vector<std::string>{"b.htm", "a.htm", "x.htm", "y.htm", "u.htm", "y.htm"}))
      << Describe(out.trace);
  // The pump runs once per pass: five links and the closing pass.
  EXPECT_EQ(out.pumps, 6);
}

// "two.htm" never becomes a candidate, since stepping past the later src= also skips it. The exact
// order is expected here, so a simpler scan that found every url= value would fail this test.
// "p.gif" shows up twice because the closing pass ends on it again.
TEST(ExtractLinks, UrlBetweenEarlierUrlAndLaterSrcIsPassedOver) {
  const std::string page = "url=one.htm\" url=two.htm\" <img src=\"p.gif\">\r\n";
  Outcome out;
  Extract(out, page, kPageUrl, DefaultSettings());
  std::vector<std::string> candidates;
  for (const auto& p : out.trace) candidates.push_back(p.candidate);
  EXPECT_EQ(candidates, (std::vector<std::string>{"p.gif", "one.htm", "p.gif"}));
  EXPECT_FALSE(out.tables.que.contains("http://www.example.com/dir/two.htm"));
  EXPECT_TRUE(out.tables.que.contains("http://www.example.com/dir/one.htm"));
}

TEST(ExtractLinks, RulesThatDependOnSettings) {
  struct Case {
    const char* name;
    // A plain function pointer, which is enough because the lambdas in the table capture nothing.
    void (*adjust)(CrawlSettings&);
    const char* url;
    const char* href;
    Result result;
  };
  const Case cases[] = {
      {"depth 3 over 2", [](CrawlSettings& s) { s.MaxDepth = 2; }, kPageUrl.c_str(), "/a/b/",
       Result::Rejected},
      {"depth 2 within 2", [](CrawlSettings& s) { s.MaxDepth = 2; }, kPageUrl.c_str(), "/a/x.htm",
       Result::Added},
      {"depth 1 within 1", [](CrawlSettings& s) { s.MaxDepth = 1; }, kPageUrl.c_str(), "/x.htm",
       Result::Added},
      {"negative depth refuses all", [](CrawlSettings& s) { s.MaxDepth = -1; }, kPageUrl.c_str(),
       "/x.htm", Result::Rejected},
      {"internal, same site", [](CrawlSettings& s) { s.InternalOnly = 1; }, kPageUrl.c_str(),
       "http://WWW.Example.com/x.htm", Result::Added},
      {"internal, other site", [](CrawlSettings& s) { s.InternalOnly = 1; }, kPageUrl.c_str(),
       "http://www.example.net/", Result::Rejected},
      // "www." is put before a one-dot host, so the page's own links fail.
      {"internal, page without www", [](CrawlSettings& s) { s.InternalOnly = 1; },
       "http://example.com/", "/a.htm", Result::Rejected},
      {"no-follow in host", [](CrawlSettings& s) { s.NoFollowDomains = {"Example.ORG"}; },
       kPageUrl.c_str(), "http://www.example.org/", Result::Rejected},
      {"no-follow in path", [](CrawlSettings& s) { s.NoFollowDomains = {"private"}; },
       kPageUrl.c_str(), "/private/", Result::Rejected},
      {"no-follow elsewhere", [](CrawlSettings& s) { s.NoFollowDomains = {"private"}; },
       kPageUrl.c_str(), "/public/", Result::Added},
      {"own domain list", [](CrawlSettings& s) { s.DomainExtensions = {".TEST"}; },
       kPageUrl.c_str(), "http://www.example.test/", Result::Added},
      {"own page list", [](CrawlSettings& s) { s.PageExtensions = {".PDF"}; }, kPageUrl.c_str(),
       "doc.pdf", Result::Added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's change does not carry over to the next.
    CrawlSettings settings = DefaultSettings();
    c.adjust(settings);
    Outcome out;
    Extract(out, std::string("<a href=\"") + c.href + "\">", c.url, settings);
    ASSERT_FALSE(out.trace.empty());
    EXPECT_EQ(out.trace[0].result, c.result) << Describe(out.trace);
  }
}

// The settings file the program ships with: its domain-extension list.
CrawlSettings ShippedSettings() {
  CrawlSettings s = DefaultSettings();
  LoadSettings(s, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  // The shipped lists under the rules these tests are about; the links read
  // as browsers read them have tests of their own (StandardLinksTest).
  s.UrlStandard = 0;
  return s;
}

// The domain-extension rule looks at the end of the host without its port;
// case and the rest of the host are compared as before. The shipped list
// holds the most used top-level domains; without a file there are four.
TEST(ExtractLinks, DomainExtensionRuleIgnoresThePort) {
  struct Case {
    const char* url;
    const char* href;
    const char* link;
    // The result expected with the four built-in extensions; the next field is the one expected
    // with the shipped list.
    Result withDefaults;
    Result withShipped;
  };
  const CrawlSettings shipped = ShippedSettings();
  // Checked before the rows, since those that expect ".de", ".io" and ".co.uk" hosts to be added
  // rest on the shipped list having been read. A change in the length of that list needs a change
  // here.
  ASSERT_EQ(shipped.DomainExtensions.size(), 100u);
  // Links resolved against this page keep its port, so the port has to be ignored for relative
  // links as well.
  const std::string portPage = "http://www.example.com:8080/dir/index.htm";
  constexpr Result kAdded = Result::Added;
  constexpr Result kRejected = Result::Rejected;
  const Case cases[] = {
      {kPageUrl.c_str(), "http://www.example.com:8080/a.htm", "http://www.example.com:8080/a.htm",
       kAdded, kAdded},
      {kPageUrl.c_str(), "http://Example.ORG:81", "http://Example.ORG:81/", kAdded, kAdded},
      {kPageUrl.c_str(), "http://www.example.net:/", "http://www.example.net:/", kAdded, kAdded},
      {portPage.c_str(), "b.htm", "http://www.example.com:8080/dir/b.htm", kAdded, kAdded},
      {portPage.c_str(), "/c/", "http://www.example.com:8080/c/", kAdded, kAdded},
      // Only digits make a port; other colons stay part of the host.
      {kPageUrl.c_str(), "http://www.example.com:80x/", "http://www.example.com:80x/", kRejected,
       kRejected},
      {kPageUrl.c_str(), "http://user:pw@www.example.com/", "http://user:pw@www.example.com/",
       kAdded, kAdded},
      {kPageUrl.c_str(), "http://www.example.test:8080/", "http://www.example.test:8080/",
       kRejected, kRejected},
      {kPageUrl.c_str(), "http://www.example.de/", "http://www.example.de/", kRejected, kAdded},
      {kPageUrl.c_str(), "http://WWW.EXAMPLE.DE:8080/", "http://WWW.EXAMPLE.DE:8080/", kRejected,
       kAdded},
      {kPageUrl.c_str(), "http://www.example.io:443/", "http://www.example.io:443/", kRejected,
       kAdded},
      {kPageUrl.c_str(), "http://www.example.co.uk/", "http://www.example.co.uk/", kRejected,
       kAdded},
      {kPageUrl.c_str(), "http://localhost:8080/", "http://localhost:8080/", kRejected, kRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.href);
    // The link text must be the same under both lists, as they decide only about acceptance. The
    // Outcome is made inside the loop; otherwise the first run's link would be a duplicate in the
    // second.
    for (const bool withShipped : {false, true}) {
      Outcome out;
      Extract(out, std::string("<a href=\"") + c.href + "\">", c.url,
              withShipped ? shipped : DefaultSettings());
      ASSERT_FALSE(out.trace.empty());
      EXPECT_EQ(out.trace[0].link, c.link);
      EXPECT_EQ(out.trace[0].result, withShipped ? c.withShipped : c.withDefaults)
          << (withShipped ? "shipped list: " : "default list: ") << Describe(out.trace);
    }
  }

  // A list written for the rule that compared the port keeps working.
  CrawlSettings settings = DefaultSettings();
  // ".test" alone is in neither list, so the link can only pass by matching the host together with
  // its port, again without regard to case.
  settings.DomainExtensions = {".TEST:8080"};
  Outcome out;
  Extract(out, "<a href=\"http://www.example.test:8080/\">", kPageUrl, settings);
  ASSERT_FALSE(out.trace.empty());
  EXPECT_EQ(out.trace[0].result, Result::Added);
}

// Each pass names the first rule, in the order they are applied, that kept
// its link out of the que; an added link has no reason.
TEST(ExtractLinks, ReasonNamesTheFirstRuleThatFailed) {
  // Several rows break more than one rule, which pins the order. "go/?q=1#x" with question links
  // off is stopped by the question mark before the "#" is looked at, "a(1)#top/" names "(" before
  // "#", and "x#mailto:a" names "#" before "mailto:". Reordering the rules would change the reason
  // even where the link is still rejected.
  struct Case {
    void (*adjust)(CrawlSettings&);
    const char* href;
    const char* reason;
  };
  auto none = [](CrawlSettings&) {};
  const Case cases[] = {
      {none, "a.htm", ""},
      {none, "../a.htm", "pre-test: ../"},
      {none, "HTTPS://www.example.com/", "pre-test: https://"},
      {none, "doc.pdf", "page-extension"},
      // Both the page and the domain extension fail: the first rule is named.
      {none, "http://www.example.test/doc.pdf", "page-extension"},
      {[](CrawlSettings& s) { s.MaxDepth = 1; }, "/a/b.htm", "depth"},
      {none, "http://www.example.test/", "domain-extension"},
      {[](CrawlSettings& s) { s.NoFollowDomains = {"private"}; }, "/private/", "no-follow-domain"},
      {[](CrawlSettings& s) { s.FollowQuestionLinks = 0; }, "go/?q=1#x", "question-mark"},
      {none, "a(1)#top/", "excluded-text: ("},
      {none, "x#mailto:a", "excluded-text: #"},
      {none, "MailTo:a#", "excluded-text: mailto:"},
      {[](CrawlSettings& s) { s.InternalOnly = 1; }, "http://www.example.net/", "internal-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    CrawlSettings settings = DefaultSettings();
    c.adjust(settings);
    Outcome out;
    Extract(out, std::string("<a href=\"") + c.href + "\">", kPageUrl, settings);
    ASSERT_EQ(out.trace.size(), 2u);
    EXPECT_EQ(out.trace[0].reason, c.reason) << Describe(out.trace);
    // The tables start empty, so the first pass cannot be a duplicate here: it is rejected exactly
    // when a reason is expected.
    EXPECT_EQ(out.trace[0].result == Result::Rejected, *c.reason != '\0');
  }

  // A known link names the first table, in the order they are asked, that
  // knows it; a candidate too long to read is named as such.
  const std::string link = "http://www.example.com/dir/a.htm";
  // Round 0 puts the link in all three tables, round 1 in que and database, round 2 in the
  // database only. The reasons expected are therefore track, que and database, which shows the
  // order in which the tables are asked.
  for (int known = 0; known < 3; ++known) {
    Outcome out;
    out.tables.database.insert(link);
    if (known < 2) out.tables.que.insert(link);
    if (known < 1) out.tables.track.insert(link);
    Extract(out, "<a href=\"a.htm\">", kPageUrl, DefaultSettings());
    ASSERT_FALSE(out.trace.empty());
    EXPECT_EQ(out.trace[0].result, Result::Duplicate);
    EXPECT_EQ(out.trace[0].reason, known == 0   ? "already-in-track"
                                   : known == 1 ? "already-in-que"
                                                : "already-in-database");
  }
  Outcome overlong;
  // 5,000 characters before the ">" exceed the limit of 4,096 for a candidate.
  Extract(overlong, "href=" + std::string(5000, 'a') + ">", kPageUrl, DefaultSettings());
  ASSERT_FALSE(overlong.trace.empty());
  EXPECT_EQ(overlong.trace[0].reason, "too-long");
}

// Without a path the host itself serves as both directory and root, so "a.htm" and "/b.htm"
// resolve alike, and the "/" that the page URL lacks is supplied.
TEST(ExtractLinks, PageUrlWithoutPath) {
  Outcome out;
  Extract(out, "<a href=\"a.htm\"><a href=\"/b.htm\">", "http://www.example.com",
          DefaultSettings());
  ASSERT_GE(out.trace.size(), 2u);
  EXPECT_EQ(out.trace[0].link, "http://www.example.com/a.htm");
  EXPECT_EQ(out.trace[1].link, "http://www.example.com/b.htm");
}

// An https page: its root and site end after the host, as for http, so that
// "Internal Only" compares links with "https://host" and not with "https:/".
TEST(ExtractLinks, HttpsPageUrlKeepsItsHost) {
  // InternalOnly makes the site comparison matter: a site cut off too early, at "https:/", would
  // be a prefix shared with foreign hosts.
  CrawlSettings settings = DefaultSettings();
  settings.InternalOnly = 1;
  Outcome out;
  Extract(out, "<a href=\"/b.htm\"><a href=\"http://www.other.com/c.htm\">",
          "https://www.example.com/dir/a.htm", settings);
  ASSERT_GE(out.trace.size(), 2u);
  EXPECT_EQ(out.trace[0].link, "https://www.example.com/b.htm");
  EXPECT_EQ(out.trace[1].result, Result::Rejected);  // another host
  // The same page goes through the literal scan, so both implementations must treat the https root
  // alike.
  Outcome literal;
  Extract(literal, "<a href=\"/b.htm\"><a href=\"http://www.other.com/c.htm\">",
          "https://www.example.com/dir/a.htm", settings, true);
  EXPECT_EQ(Describe(out.trace), Describe(literal.trace));
}

// Secure sites (FollowHttps): https links pass the same rules as http ones,
// and with the setting on links resolve against the address the page was
// served from. With it off, https links are turned away as before and the
// served-from address is not used.
TEST(ExtractLinks, HttpsLinksFollowTheHttpRulesWhenTheSettingIsOn) {
  // Most rows come in contrast to another: the same link with the setting on and off, or the same
  // page with and without a served-from address.
  struct Case {
    const char* name;
    const char* url;
    // The address the page came from after a redirect, say; empty when there is none, and then
    // links resolve against `url`.
    const char* servedFrom;
    bool https;
    void (*adjust)(CrawlSettings&);
    const char* href;
    const char* link;    // "" when a pre-test rejected the candidate
    const char* reason;  // "" when added
  };
  auto none = [](CrawlSettings&) {};
  auto internal = [](CrawlSettings& s) { s.InternalOnly = 1; };
  const char* page = kPageUrl.c_str();
  const char* httpsPage = "https://www.example.com/dir/index.htm";
  const char* moved = "https://www.example.com/new/index.htm";
  const Case cases[] = {
      {"https link", page, "", true, none, "https://secure.example.com/",
       "https://secure.example.com/", ""},
      {"https link, off", page, "", false, none, "https://secure.example.com/", "",
       "pre-test: https://"},
      {"case kept", page, "", true, none, "HTTPS://Secure.Example.COM/a.htm",
       "HTTPS://Secure.Example.COM/a.htm", ""},
      {"www. after https://", page, "", true, none, "https://example.org/a/b",
       "https://www.example.org/a/b/", ""},
      {"no www. without a path", page, "", true, none, "https://example.org",
       "https://example.org/", ""},
      {"embedded https cut", page, "", true, none, "/cgi/go?u=https://www.example.net/",
       "https://www.example.net/", ""},
      {"embedded https, off", page, "", false, none, "/cgi/go?u=https://www.example.net/", "",
       "pre-test: https://"},
      {"embedded http in https", page, "", true, none,
       "https://a.example.com/go?u=http://b.example.com/", "http://b.example.com/", ""},
      {"embedded https in http", page, "", true, none,
       "http://a.example.com/go?u=https://b.example.com/", "https://b.example.com/", ""},
      {"LinkSite with a port", page, "", true, none, "https://www.example.com:8443/a.htm",
       "https://www.example.com:8443/a.htm", ""},
      {"LinkSite end", page, "", true, none, "https://www.example.test/",
       "https://www.example.test/", "domain-extension"},
      {"relative on an https page", httpsPage, "", true, none, "page2.htm",
       "https://www.example.com/dir/page2.htm", ""},
      {"rooted on an https page", httpsPage, "", true, none, "/about/",
       "https://www.example.com/about/", ""},
      {"depth 1 within 1", page, "", true, [](CrawlSettings& s) { s.MaxDepth = 1; },
       "https://www.example.com/x.htm", "https://www.example.com/x.htm", ""},
      {"depth 2 over 1", page, "", true, [](CrawlSettings& s) { s.MaxDepth = 1; },
       "https://www.example.com/a/x.htm", "https://www.example.com/a/x.htm", "depth"},
      {"depth 3 over 2", page, "", true, [](CrawlSettings& s) { s.MaxDepth = 2; },
       "https://www.example.com/a/b/", "https://www.example.com/a/b/", "depth"},
      {"relative to the served address", page, moved, true, none, "page2.htm",
       "https://www.example.com/new/page2.htm", ""},
      {"rooted to the served address", page, moved, true, none, "/about/",
       "https://www.example.com/about/", ""},
      {"served address unused when off", page, moved, false, none, "page2.htm",
       "http://www.example.com/dir/page2.htm", ""},
      {"served address that is no web address", page, "ftp://www.example.com/x/", true, none,
       "page2.htm", "http://www.example.com/dir/page2.htm", ""},
      {"internal: served site", page, moved, true, internal, "https://www.example.com/x.htm",
       "https://www.example.com/x.htm", ""},
      {"internal: http is another site", page, moved, true, internal,
       "http://www.example.com/x.htm", "http://www.example.com/x.htm", "internal-only"},
      {"internal: page URL when off", page, moved, false, internal, "http://www.example.com/x.htm",
       "http://www.example.com/x.htm", ""},
      {"internal: https page, http link", httpsPage, "", true, internal,
       "http://www.example.com/x.htm", "http://www.example.com/x.htm", "internal-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrawlSettings settings = DefaultSettings();
    settings.FollowHttps = c.https ? 1 : 0;
    c.adjust(settings);
    // Page text and URL are held in named strings so that they live as long as the context built
    // on them.
    const std::string pageText = std::string("<a href=\"") + c.href + "\">";
    const std::string url = c.url;
    Outcome out;
    LinkContext context{pageText, url, settings, out.tables, out.mayBeSaved};
    context.trace = &out.trace;
    context.servedFrom = c.servedFrom;
    ExtractLinks(context);
    ASSERT_EQ(out.trace.size(), 2u) << Describe(out.trace);
    EXPECT_EQ(out.trace[0].link, c.link);
    EXPECT_EQ(out.trace[0].reason, c.reason) << Describe(out.trace);
    // The que must hold the link exactly when no reason is expected. For a pre-test rejection the
    // link is empty, and then this also checks that no empty entry was added.
    EXPECT_EQ(out.tables.que.contains(c.link), *c.reason == '\0');
  }
}

// The served-from address changes only what links resolve against: the
// found-links lines and the save-domain test keep the page URL, which is
// the address the page is saved under.
TEST(ExtractLinks, ServedFromLeavesTheFoundLinesAndTheSaveTestToThePageUrl) {
  CrawlSettings settings = DefaultSettings();
  settings.FollowHttps = 1;
  // "old.example" occurs in the page URL but not in the served address, so the flag turning false
  // in both rounds shows that the page URL was tested.
  settings.ExcludeSaveDomains = {"old.example"};
  const std::string pageText = "<a href=\"a.htm\">";
  const std::string url = "http://www.old.example.com/index.htm";
  for (const char* servedFrom : {"", "https://www.new.example.com/index.htm"}) {
    SCOPED_TRACE(servedFrom);
    Outcome out;
    LinkContext context{pageText, url, settings, out.tables, out.mayBeSaved};
    context.foundLinks = &out.found;
    context.servedFrom = servedFrom;
    ExtractLinks(context);
    EXPECT_FALSE(out.mayBeSaved);
    // The line starts with the page URL in both rounds, even though the second one resolves
    // "a.htm" against the new host.
    EXPECT_EQ(out.found, (std::set<std::string>{url + "|a.htm"}));
  }
}

TEST(ExtractLinks, EmbeddedAddressCutKeepsCountingInTheShortenedText) {
  // The restart position is not moved back after the cut, so the second
  // "http://" of the shortened candidate is skipped; the link is cut later.
  Outcome out;
  Extract(out, "<a href=\"12345678http://http://z.com/\">", kPageUrl, DefaultSettings());
  ASSERT_EQ(out.trace.size(), 2u);
  EXPECT_EQ(out.trace[0].link, "http://www.z.com/");
  EXPECT_EQ(out.trace[0].result, Result::Added);
  // The closing pass processes the candidate as the pre-tests left it.
  EXPECT_EQ(out.trace[1].candidate, "http://http://z.com/");
  EXPECT_EQ(out.trace[1].result, Result::Duplicate);

  // An "http://" right at the restart position is found.
  Outcome second;
  // Here the two characters "xy" move the second address to index 9 of the shortened text, exactly
  // where the search goes on, so the candidate itself is cut again.
  Extract(second, "<a href=\"12345678http://xyhttp://z.com/\">", kPageUrl, DefaultSettings());
  ASSERT_EQ(second.trace.size(), 2u);
  EXPECT_EQ(second.trace[1].candidate, "http://z.com/");
}

// The first link is known to one table at a time, track, que or database, and each alone must be
// enough to keep it from being added.
TEST(ExtractLinks, KnownLinksAreNotAddedAgain) {
  const std::string link = "http://www.example.com/dir/a.htm";
  for (int table = 0; table < 3; ++table) {
    SCOPED_TRACE(table);
    Outcome out;
    auto& known = table == 0 ? out.tables.track : table == 1 ? out.tables.que : out.tables.database;
    known.insert(link);
    Extract(out, "<a href=\"a.htm\"><a href=\"b.htm\">", kPageUrl, DefaultSettings());
    ASSERT_EQ(out.trace.size(), 3u);
    EXPECT_EQ(out.trace[0].result, Result::Duplicate);
    EXPECT_EQ(out.trace[1].result, Result::Added);
    // The known link may be only in the table it was put in; finding it in the database, say, must
    // not copy it to the que.
    EXPECT_EQ(out.tables.que.contains(link), table == 1);
    EXPECT_EQ(out.tables.track.contains(link), table == 0);
    // Only "b.htm" is new, so the displayed count is refreshed once over three passes.
    EXPECT_EQ(out.tables.showQueCountCalls, 1);
    // Every accepted candidate refreshes before its lookups.
    EXPECT_EQ(out.tables.refreshCount, 3);
  }
}

// The save test is made once a candidate is past the pre-tests, whether or not its link is
// accepted afterwards.
TEST(ExtractLinks, SaveDomainTestIgnoresCaseAndNeedsACandidateThatGetsThere) {
  CrawlSettings settings = DefaultSettings();
  // One match in the list is enough: "nothere" does not fit, "EXAMPLE.com" does.
  settings.ExcludeSaveDomains = {"nothere", "EXAMPLE.com"};
  {
    Outcome out;
    // "doc.pdf" is rejected for its extension, yet it passes the pre-tests, so the flag is still
    // cleared.
    Extract(out, "<a href=\"doc.pdf\">", kPageUrl, settings);
    EXPECT_FALSE(out.mayBeSaved);
  }
  {
    Outcome out;  // only pre-test rejections: the test is never made
    Extract(out, "<a href=\"../x.htm\">", kPageUrl, settings);
    EXPECT_TRUE(out.mayBeSaved);
  }
  {
    settings.ExcludeSaveDomains = {"example.org"};
    Outcome out;  // PageRoot is the page's root, not the links'
    Extract(out, "<a href=\"http://www.example.org/\">", kPageUrl, settings);
    EXPECT_TRUE(out.mayBeSaved);
  }
}

TEST(ExtractLinks, FoundLinksHoldEachCandidateAsCut) {
  Outcome out;
  // Candidates are noted as they were cut from the page, hence "./b.htm" with its "./". The extra
  // "c.htm" comes from the closing pass, which starts from the last candidate with "./" already
  // removed, and the repeated "a.htm" merges in the set.
  Extract(out, "<a href=\"./b.htm\"><a href=\"a.htm\"><a href=\"a.htm\"><a href=\"./c.htm\">",
          kPageUrl, DefaultSettings());
  EXPECT_EQ(out.found, (std::set<std::string>{kPageUrl + "|./b.htm", kPageUrl + "|./c.htm",
                                              kPageUrl + "|a.htm", kPageUrl + "|c.htm"}));
}

TEST(ExtractLinks, FailedAppendIsIgnoredAndTheScanGoesOn) {
  Outcome out;
  // The result says "added" once the rules and lookups are passed, even though the que then
  // refuses the link. The track append and the count display come after the que append, so neither
  // happens, and the scan still reaches "b.htm" and the closing pass.
  out.tables.failQueAppend = true;
  Extract(out, "<a href=\"a.htm\"><a href=\"b.htm\">", kPageUrl, DefaultSettings());
  ASSERT_EQ(out.trace.size(), 3u);
  EXPECT_EQ(out.trace[1].result, Result::Added);
  EXPECT_TRUE(out.tables.track.empty());
  EXPECT_EQ(out.tables.showQueCountCalls, 0);

  Outcome second;
  // Now the que append has already succeeded and is not undone when the track append fails; only
  // the count display is skipped.
  second.tables.failTrackAppend = true;
  Extract(second, "<a href=\"a.htm\">", kPageUrl, DefaultSettings());
  EXPECT_EQ(second.tables.que.size(), 1u);
  EXPECT_EQ(second.tables.showQueCountCalls, 0);
}

// The flag is raised in the pump call of the second pass. That pass still finishes, so "a.htm" and
// "b.htm" are in the que, while "c.htm" and the closing pass are never reached.
TEST(ExtractLinks, StopEndsTheLoopAfterThePassInWhichItCame) {
  CrawlSettings settings = DefaultSettings();
  const std::string page = "<a href=\"a.htm\"><a href=\"b.htm\"><a href=\"c.htm\">";
  MemoryLinkTables tables;
  bool mayBeSaved = true;
  bool stop = false;
  testing::FakePump pump;
  // The callback receives the running number of the pump call, counted from 1.
  pump.onPump = [&](int n) {
    if (n == 2) stop = true;
  };
  std::vector<LinkPass> trace;
  LinkContext context{page, kPageUrl, settings, tables, mayBeSaved};
  context.interrupt = {&pump, &stop};
  context.trace = &trace;
  ExtractLinks(context);
  EXPECT_EQ(trace.size(), 2u);
  EXPECT_EQ(tables.que.size(), 2u);

  // A stop already set before the call: nothing is scanned.
  trace.clear();
  // `stop` is still true from the first run, and the trace was cleared, so an empty trace means
  // that no pass began.
  ExtractLinks(context);
  EXPECT_TRUE(trace.empty());
}

// The scan has to read the settings afresh for each candidate and not copy them at the start. The
// second pump call comes before the second candidate is judged, so "b/?x" is rejected although
// "a/?x" was added under the same context.
TEST(ExtractLinks, SettingsChangedDuringTheScanApplyToTheNextCandidate) {
  CrawlSettings settings = DefaultSettings();
  const std::string page = "<a href=\"a/?x\"><a href=\"b/?x\">";
  MemoryLinkTables tables;
  bool mayBeSaved = true;
  testing::FakePump pump;
  pump.onPump = [&](int n) {
    if (n == 2) settings.FollowQuestionLinks = 0;
  };
  std::vector<LinkPass> trace;
  LinkContext context{page, kPageUrl, settings, tables, mayBeSaved};
  context.interrupt.pump = &pump;
  context.trace = &trace;
  ExtractLinks(context);
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0].result, Result::Added);
  EXPECT_EQ(trace[1].result, Result::Rejected);
}

// Cut-off markers, unclosed quotes and incomplete page URLs, each page with each URL and with
// InternalOnly off and on. No results are written down; the test demands that both scans agree,
// and reading outside the text would show up best under a memory checker.
TEST(ExtractLinks, DegenerateInputsStayInsideTheText) {
  const char* pages[] = {"href=",         "href=href=href=",
                         "href=\"",       "x href=\">",
                         "src=\"",        "url=",
                         "url=\"",        "href=>href=>",
                         "src=\"\"",      "url=x",
                         "href=\"\"\">",  "HREF=\" \">",
                         "src=\"http://", "href=http://>",
                         "href=./>",      ""};
  const char* urls[] = {"", "h", "http://", "http://a", "http:///", "x/y/z", kPageUrl.c_str()};
  for (const char* page : pages) {
    for (const char* url : urls) {
      SCOPED_TRACE(std::string(page) + " @ " + url);
      for (int internal = 0; internal < 2; ++internal) {
        CrawlSettings settings = DefaultSettings();
        settings.InternalOnly = internal;
        // A single letter that occurs in some of the URLs and not in others, so that the save flag
        // is compared in both states.
        settings.ExcludeSaveDomains = {"a"};
        // Each scan gets its own tables, since shared ones would make the second scan see the
        // first one's links as duplicates.
        Outcome fast, literal;
        Extract(fast, page, url, settings);
        Extract(literal, page, url, settings, true);
        EXPECT_EQ(Describe(fast.trace), Describe(literal.trace));
        EXPECT_EQ(fast.tables.que.Sorted(), literal.tables.que.Sorted());
        EXPECT_EQ(fast.mayBeSaved, literal.mayBeSaved);
        EXPECT_EQ(fast.found, literal.found);
      }
    }
  }
}

// Pages made of the pieces the scan reacts to, in mixed case.
// A candidate over 4,096 characters is rejected unread, so that a page of
// "href=" repeated before one distant ">" costs time linear in its size
// instead of copying the rest of the page on every pass.
TEST(ExtractLinks, OverlongCandidatesAreRejectedUnread) {
  const std::string url = "http://www.example.com/dir/index.htm";
  Outcome fits;
  // 4,092 letters and ".htm" make exactly 4,096 characters, the longest candidate still read. The
  // ".htm" lets it pass the page-extension rule, so length alone separates this case from the
  // next.
  Extract(fits, "href=" + std::string(4096 - 4, 'a') + ".htm>", url, DefaultSettings());
  ASSERT_FALSE(fits.trace.empty());
  EXPECT_EQ(fits.trace[0].candidate.size(), 4096u);
  EXPECT_EQ(fits.trace[0].result, Result::Added);

  Outcome tooLong;
  // One letter more gives 4,097. The candidate is then reported as empty, and neither the que nor
  // the found lines receive anything, in the closing pass as well.
  Extract(tooLong, "href=" + std::string(4097 - 4, 'a') + ".htm>", url, DefaultSettings());
  ASSERT_FALSE(tooLong.trace.empty());
  EXPECT_EQ(tooLong.trace[0].candidate, "");
  EXPECT_EQ(tooLong.trace[0].result, Result::Rejected);
  EXPECT_TRUE(tooLong.tables.que.empty());
  EXPECT_TRUE(tooLong.found.empty());

  // The million characters of markers share one ">" at the end, so the first candidate would run
  // to 999,995 characters. Copying every such candidate would move about 10^11 characters in all;
  // with the limit, only those of at most 819 remaining markers, 4,095 characters, are read.
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "href=";
  hostile += ">";
  Outcome flood;
  Extract(flood, hostile, url, DefaultSettings());
  // One pass for each of the 200,000 markers and the closing pass, so rejected candidates do not
  // end the scan early.
  ASSERT_EQ(flood.trace.size(), 200001u);
  // Only the passes near the end, whose candidate fits, are looked at.
  EXPECT_EQ(flood.trace[0].result, Result::Rejected);
  EXPECT_EQ(flood.trace[0].candidate, "");
}

// Joins up to 60 random pieces, possibly none. Quotes, ">", "/" and "." are listed more than once
// to be drawn more often, which gives more candidates that are properly closed. Pieces such as
// "ile:" and "=" produce near misses of the real markers and schemes.
std::string RandomPage(std::mt19937& rng) {
  static const char* pieces[] = {
      "href=", "HREF=",   "hReF=",   "src=\"",  "SRC=\"",   "url=", "URL=",  "\"",   "\"",  ">",
      ">",     " ",       "http://", "HTTP://", "https://", "./",   "../",   "?",    "#",   "/",
      "/",     "/",       ".",       ".",       "\r\n",     "\r",   "\n",    "a",    "b",   "x",
      "www.",  "example", ".com",    ".htm",    ".HTML",    ".org", ".test", "'",    "\\/", "+",
      ":8080", ":",       "mailto:", "(",       "page",     "<a ",  "<img ", "\xC4", "Z",   "FTP:",
      "file:", "Telnet:", "gopher:", "}",       ":",        "=",    "ile:"};
  constexpr size_t n = sizeof pieces / sizeof pieces[0];
  // The bounds of this distribution are inclusive, hence n - 1.
  std::uniform_int_distribution<size_t> pick(0, n - 1);
  std::uniform_int_distribution<int> length(0, 60);
  std::string page;
  for (int i = length(rng); i > 0; --i) page += pieces[pick(rng)];
  return page;
}

// Compares the two scans on 4,000 random pages with random settings, including the counts of table
// refreshes, count displays and pump calls. An optimised scan therefore has to keep the number and
// order of its side effects, not just the links it finds.
TEST(ExtractLinks, MatchesTheLiteralScanOnRandomPages) {
  // The fixed seed makes a failing round repeatable with the same standard library. Adding or
  // removing a draw shifts all later rounds.
  std::mt19937 rng(20240611);
  const char* urls[] = {"http://www.example.com/dir/index.htm",
                        "http://example.com/",
                        "http://www.example.com",
                        "HTTP://Example.COM/a/b/",
                        "example.com",
                        "http://a.b/c.htm?x=1",
                        "http://www.example.com:8080/a/"};
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> depth(0, 3);
  std::uniform_int_distribution<size_t> whichUrl(0, std::size(urls) - 1);
  for (int round = 0; round < 4000; ++round) {
    const std::string page = RandomPage(rng);
    const std::string url = urls[whichUrl(rng)];
    CrawlSettings settings = DefaultSettings();
    settings.FollowQuestionLinks = coin(rng);
    settings.InternalOnly = coin(rng);
    settings.MaxDepth = depth(rng);
    // Optional lists are set in about half of the rounds, so rules are tried both with and without
    // entries.
    if (coin(rng)) settings.NoFollowDomains = {"EXAMPLE.org", "b/"};
    if (coin(rng)) settings.ExcludeSaveDomains = {"Example"};
    if (coin(rng)) settings.PageExtensions.push_back("/");

    Outcome fast, literal;
    // This is the directory of the first page URL, to which an empty candidate resolves, so random
    // pages also reach the duplicate branch. It goes into both track tables to keep the starting
    // points equal.
    const std::string known = "http://www.example.com/dir/";
    fast.tables.track.insert(known);
    literal.tables.track.insert(known);
    Extract(fast, page, url, settings);
    Extract(literal, page, url, settings, true);
    // Page and URL are printed with a failure, so that the case can be copied into a test of its
    // own.
    SCOPED_TRACE("page: " + page + " url: " + url);
    // Asserts end the test at the first round that differs, instead of repeating the message for
    // the rounds that follow.
    ASSERT_EQ(Describe(fast.trace), Describe(literal.trace));
    ASSERT_EQ(fast.tables.que.Sorted(), literal.tables.que.Sorted());
    ASSERT_EQ(fast.tables.track.Sorted(), literal.tables.track.Sorted());
    ASSERT_EQ(fast.tables.refreshCount, literal.tables.refreshCount);
    ASSERT_EQ(fast.tables.showQueCountCalls, literal.tables.showQueCountCalls);
    ASSERT_EQ(fast.found, literal.found);
    ASSERT_EQ(fast.mayBeSaved, literal.mayBeSaved);
    ASSERT_EQ(fast.pumps, literal.pumps);
  }
}

// The same with secure sites followed, on pages that mix http and https and
// with a served-from address that may differ from the page URL.
TEST(ExtractLinks, MatchesTheLiteralScanWithHttpsOnRandomPages) {
  std::mt19937 rng(20261221);
  const char* urls[] = {"http://www.example.com/dir/index.htm",
                        "https://example.com/",
                        "HTTPS://www.Example.COM/a/b/",
                        "http://example.com",
                        "example.com",
                        "https://www.example.com:8443/a/"};
  // The empty address is listed twice so that pages without a served-from address come up more
  // often. The others cover an http and an https address, one without a path, and some that are
  // not proper web addresses.
  const char* served[] = {"",
                          "",
                          "https://www.example.com/new/x.htm",
                          "https://example.org",
                          "HTTP://www.example.com/",
                          "ftp://x/",
                          "https:/x/"};
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> depth(0, 3);
  std::uniform_int_distribution<size_t> whichUrl(0, std::size(urls) - 1);
  std::uniform_int_distribution<size_t> whichServed(0, std::size(served) - 1);
  for (int round = 0; round < 3000; ++round) {
    // Two random pages joined, up to 120 pieces, give more chances for several links and embedded
    // addresses of mixed schemes on one page.
    const std::string page = RandomPage(rng) + RandomPage(rng);
    const std::string url = urls[whichUrl(rng)];
    const std::string servedFrom = served[whichServed(rng)];
    CrawlSettings settings = DefaultSettings();
    settings.FollowHttps = 1;
    settings.FollowQuestionLinks = coin(rng);
    settings.InternalOnly = coin(rng);
    settings.MaxDepth = depth(rng);
    if (coin(rng)) settings.ExcludeSaveDomains = {"Example.com"};

    Outcome fast, literal;
    Extract(fast, page, url, settings, false, servedFrom);
    Extract(literal, page, url, settings, true, servedFrom);
    SCOPED_TRACE("page: " + page + " url: " + url + " served from: " + servedFrom);
    ASSERT_EQ(Describe(fast.trace), Describe(literal.trace));
    ASSERT_EQ(fast.tables.que.Sorted(), literal.tables.que.Sorted());
    ASSERT_EQ(fast.found, literal.found);
    ASSERT_EQ(fast.mayBeSaved, literal.mayBeSaved);
  }
}

// The in-memory tables rest on this set, so the test covers what the link checks need: insert
// tells whether the text was new, lookups are exact, and equality goes by members.
TEST(UrlSet, KeepsEveryTextOnceAndComparesByMembers) {
  UrlSet a, b;
  EXPECT_FALSE(a.contains(""));
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(a.insert("http://h/" + std::to_string(i)));
  // Filled in the opposite order, so that the comparison below would fail if it depended on the
  // order of insertion.
  for (int i = 4999; i >= 0; --i) b.insert("http://h/" + std::to_string(i));
  EXPECT_FALSE(a.insert("http://h/17"));
  // The empty text is an ordinary member: absent at first, then new, then found. It must not be
  // mistaken for an unused place in the set.
  EXPECT_TRUE(a.insert(""));
  EXPECT_TRUE(a.contains(""));
  EXPECT_TRUE(a.contains("http://h/4999"));
  EXPECT_FALSE(a.contains("http://h/5000"));
  EXPECT_FALSE(a.contains("HTTP://h/1"));  // exact match only
  EXPECT_EQ(a.size(), 5001u);
  // `b` still lacks the empty text, so one member is enough to make the sets differ.
  EXPECT_FALSE(a == b);
  b.insert("");
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.Sorted().front(), "");
  EXPECT_EQ(a.Sorted()[1], "http://h/0");
}

}  // namespace
}  // namespace quarvel
