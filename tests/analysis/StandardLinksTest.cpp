// Links found and resolved as browsers do (URLSTANDARD on): which values are
// read, how they resolve, and which rule keeps each out.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "analysis/PageAnalysis.h"
#include "analysis/StandardLinks.h"
#include "settings/Settings.h"
#include "support/Fakes.h"

namespace quarvel {
namespace {

CrawlSettings StandardSettings(bool htmlStandard) {
  CrawlSettings s;
  s.DomainExtensions = {".com", ".edu", ".net", ".org"};
  s.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  s.SkipExtensions = DefaultSkipExtensions();
  s.FollowQuestionLinks = 1;
  s.FollowLinks = 1;
  s.FollowHttps = 1;
  s.UrlStandard = 1;
  s.HtmlStandard = htmlStandard ? 1 : 0;
  return s;
}

struct Outcome {
  std::vector<LinkPass> trace;
  MemoryLinkTables tables;
  std::set<std::string> found;
  bool mayBeSaved = true;
};

Outcome Extract(const std::string& page, const std::string& url, const CrawlSettings& settings,
                std::string_view servedFrom = {}) {
  Outcome out;
  testing::FakePump pump;
  LinkContext context{page, url, settings, out.tables, out.mayBeSaved};
  context.servedFrom = servedFrom;
  context.interrupt.pump = &pump;
  context.foundLinks = &out.found;
  context.trace = &out.trace;
  ExtractLinks(context);
  return out;
}

// "link (reason)" per pass, "link" alone when it was added.
std::vector<std::string> Lines(const Outcome& out) {
  std::vector<std::string> lines;
  for (const LinkPass& p : out.trace) {
    lines.push_back(p.link + (p.reason.empty() ? "" : " (" + std::string(p.reason) + ")"));
  }
  return lines;
}

const std::string kPage = "http://www.example.com/dir/index.html";

// Both readers of tags find the same values: a and area href, frame and
// iframe src, in double, single or no quotes, names in any case; nothing
// else (img src, link href, a name) and nothing inside a comment.
TEST(StandardLinks, ValuesOfBothTagReaders) {
  const std::string page =
      "<html><head><link href=\"style.html\"><title>T</title></head><body>\n"
      "<A HREF='single.html'>s</A> <a class=x href=bare.html>b</a>\n"
      "<area shape=rect href=\"area.html\"> <img src=\"pic.html\"><a name=\"n\">\n"
      "<!-- <a href=\"commented.html\"> -->\n"
      "<frame src=\"frame.html\"><iframe src='iframe.html'></iframe>\n"
      "<a title=\"a > b\" href=\"after-gt.html\">t</a><a href=\"amp.html?a=1&amp;b=2\">\n";
  const std::vector<std::string> values = {"single.html",     "bare.html",   "area.html",
                                           "frame.html",      "iframe.html", "after-gt.html",
                                           "amp.html?a=1&b=2"};
  for (const bool html : {false, true}) {
    SCOPED_TRACE(html ? "tokenizer" : "tag reader");
    EXPECT_EQ(FindLinkValues(page, html).links, values);
    const Outcome out = Extract(page, kPage, StandardSettings(html));
    EXPECT_EQ(
        out.tables.que.Sorted(),
        (std::vector<std::string>{
            "http://www.example.com/dir/after-gt.html",
            "http://www.example.com/dir/amp.html?a=1&b=2", "http://www.example.com/dir/area.html",
            "http://www.example.com/dir/bare.html", "http://www.example.com/dir/frame.html",
            "http://www.example.com/dir/iframe.html", "http://www.example.com/dir/single.html"}));
  }
}

// Links are used exactly as resolved: no "www." put before a host, no "/"
// after a path, "../" and fragments resolved rather than refused, blanks
// and line breaks of the value dropped.
TEST(StandardLinks, LinksAreUsedAsResolved) {
  const std::string page =
      "<a href=\"https://github.com/x/y\"><a href=\"/about\"><a href=\"../up.html\">"
      "<a href=\"#top\"><a href=\"page.php\"><a href=\"  /sp\r\nlit.aspx \">"
      "<a href=\"HTTP://Example.NET:80/Index.jsp#x\"><a href=\"mailto:me@example.com\">";
  const Outcome out = Extract(page, kPage, StandardSettings(false));
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "https://github.com/x/y",
                            "http://www.example.com/about",
                            "http://www.example.com/up.html",
                            "http://www.example.com/dir/index.html",
                            "http://www.example.com/dir/page.php",
                            "http://www.example.com/split.aspx",
                            "http://example.net/Index.jsp",
                            "mailto:me@example.com (scheme)",
                        }));
  EXPECT_EQ(out.trace[5].candidate, "/split.aspx");
  EXPECT_TRUE(out.found.contains(kPage + "|/split.aspx"));
}

// The base of the links: <base href> (itself relative to the page, or
// absolute; the first one counts, wherever it stands), else the address the
// page was served from after redirects, else the page URL.
TEST(StandardLinks, BaseHrefAndTheServedFromAddress) {
  struct Case {
    const char* name;
    const char* head;
    const char* servedFrom;
    const char* link;  // what "a/b.html" resolves to
  };
  const Case cases[] = {
      {"page url", "", "", "http://www.example.com/dir/a/b.html"},
      {"served from", "", "https://new.example.com/x/y.html", "https://new.example.com/x/a/b.html"},
      {"relative base", "<base href=\"../other/\">", "", "http://www.example.com/other/a/b.html"},
      {"absolute base", "<base href=\"http://cdn.example.org/s/\"><base href=\"/no/\">", "",
       "http://cdn.example.org/s/a/b.html"},
      {"base against served", "<base href=\"/top/\">", "https://new.example.com/x/y.html",
       "https://new.example.com/top/a/b.html"},
      {"base without href", "<base target=\"_blank\">", "", "http://www.example.com/dir/a/b.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool html : {false, true}) {
      const std::string page = std::string("<a href=\"a/b.html\">") + c.head;
      const Outcome out = Extract(page, kPage, StandardSettings(html), c.servedFrom);
      ASSERT_EQ(out.trace.size(), 1U);
      EXPECT_EQ(out.trace[0].link, c.link);
    }
  }
}

// Each rule on the resolved link, with the reason that names it.
TEST(StandardLinks, FollowRulesOnTheResolvedLink) {
  struct Case {
    const char* name;
    void (*change)(CrawlSettings&);
    const char* href;
    const char* line;
  };
  const auto none = [](CrawlSettings&) {};
  const Case cases[] = {
      {"picture", none, "/logo.PNG", "http://www.example.com/logo.PNG (skipped-extension)"},
      {"archive", none, "/x.tar.gz?v=2", "http://www.example.com/x.tar.gz?v=2 (skipped-extension)"},
      {"script", none, "app.js", "http://www.example.com/dir/app.js (skipped-extension)"},
      {"style sheet", none, "s.css#a", "http://www.example.com/dir/s.css (skipped-extension)"},
      {"document", none, "/a.pdf", "http://www.example.com/a.pdf (skipped-extension)"},
      {"font", none, "/f.woff2", "http://www.example.com/f.woff2 (skipped-extension)"},
      {"media", none, "/v.mp4", "http://www.example.com/v.mp4 (skipped-extension)"},
      {"extension in the query only", none, "/get?f=a.pdf", "http://www.example.com/get?f=a.pdf"},
      {"extension in a folder", none, "/a.png/b", "http://www.example.com/a.png/b"},
      {"own list", [](CrawlSettings& s) { s.SkipExtensions = {".php"}; }, "p.php",
       "http://www.example.com/dir/p.php (skipped-extension)"},
      {"empty list", [](CrawlSettings& s) { s.SkipExtensions = {}; }, "/a.pdf",
       "http://www.example.com/a.pdf"},
      {"depth", [](CrawlSettings& s) { s.MaxDepth = 2; }, "/a/b/c",
       "http://www.example.com/a/b/c (depth)"},
      {"depth within", [](CrawlSettings& s) { s.MaxDepth = 2; }, "/a/b?x=/y/z",
       "http://www.example.com/a/b?x=/y/z"},
      {"domain extension", none, "http://example.de/", "http://example.de/ (domain-extension)"},
      {"domain with port", none, "http://example.org:8080/", "http://example.org:8080/"},
      {"login is no host", none, "http://a.com@example.de/",
       "http://a.com@example.de/ (domain-extension)"},
      {"no-follow", [](CrawlSettings& s) { s.NoFollowDomains = {"EXAMPLE.NET"}; },
       "http://www.Example.net/", "http://www.example.net/ (no-follow-domain)"},
      {"question mark", [](CrawlSettings& s) { s.FollowQuestionLinks = 0; }, "?q=1",
       "http://www.example.com/dir/index.html?q=1 (question-mark)"},
      {"excluded text", none, "/a+b.html", "http://www.example.com/a+b.html (excluded-text: +)"},
      {"internal only", [](CrawlSettings& s) { s.InternalOnly = 1; },
       "http://www.example.com.evil.org/", "http://www.example.com.evil.org/ (internal-only)"},
      {"internal only, same site", [](CrawlSettings& s) { s.InternalOnly = 1; },
       "HTTP://WWW.EXAMPLE.COM:80/x", "http://www.example.com/x"},
      {"https off", [](CrawlSettings& s) { s.FollowHttps = 0; }, "https://www.example.com/",
       "https://www.example.com/ (pre-test: https://)"},
      {"other scheme", none, "ftp://example.com/f", "ftp://example.com/f (scheme)"},
      {"unresolvable", none, "http://exa mple.com/", " (unresolvable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrawlSettings s = StandardSettings(false);
    c.change(s);
    const Outcome out = Extract(std::string("<a href=\"") + c.href + "\">", kPage, s);
    ASSERT_EQ(out.trace.size(), 1U);
    EXPECT_EQ(Lines(out)[0], c.line);
  }
}

// Read as HTML does, links come from the page converted to UTF-8: an 8-bit
// page's letters are encoded as their UTF-8 bytes, and a UTF-16 page's links
// are found at all (its text as a C string ends at its first NUL byte).
TEST(StandardLinks, ReadAsHtmlDoesLinksComeFromThePageInUtf8) {
  const std::string latin = "<a href=\"caf\xe9.html\">x</a>";
  std::string utf16 = "\xff\xfe";
  for (const char ch : std::string("<a href=\"u16.html\">x</a>")) {
    utf16 += ch;
    utf16 += '\0';
  }
  struct Case {
    const char* name;
    std::string body;
    const char* contentType;
    const char* link;
  };
  const Case cases[] = {
      {"windows-1252", latin, "text/html; charset=windows-1252",
       "http://www.example.com/dir/caf%C3%A9.html"},
      {"UTF-16", utf16, "text/html", "http://www.example.com/dir/u16.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pageText = c.body.substr(0, c.body.find('\0'));
    const std::string site = "http://www.example.com";
    MemoryLinkTables tables;
    testing::FakeView view;
    bool mayBeSaved = true;
    std::vector<LinkPass> trace;
    const CrawlSettings settings = StandardSettings(true);
    PageAnalysisContext context{pageText, kPage, site, settings, tables, view, mayBeSaved};
    context.linkTrace = &trace;
    context.contentType = c.contentType;
    context.rawBody = c.body;
    RunPageAnalysis(context);
    ASSERT_EQ(trace.size(), 1U);
    EXPECT_EQ(trace[0].link, c.link);
  }
}

// Read as HTML does, with the link values found ahead and, when given,
// resolved ahead too (as the crawl's helper threads do).
Outcome ExtractPrepared(const std::string& page, const std::string& url,
                        const CrawlSettings& settings, std::string_view servedFrom,
                        const ResolvedLinks* resolved) {
  Outcome out;
  testing::FakePump pump;
  const PageLinkValues values = FindLinkValues(page, true);
  LinkContext context{page, url, settings, out.tables, out.mayBeSaved};
  context.servedFrom = servedFrom;
  context.utf8Page = page;
  context.preparedLinks = &values;
  context.preparedResolved = resolved;
  context.interrupt.pump = &pump;
  context.foundLinks = &out.found;
  context.trace = &out.trace;
  ExtractLinks(context);
  return out;
}

// Every field of every pass: "candidate -> link (reason) result".
std::vector<std::string> Passes(const Outcome& out) {
  std::vector<std::string> lines;
  for (const LinkPass& p : out.trace) {
    lines.push_back(p.candidate + " -> " + p.link + " (" + std::string(p.reason) + ") " +
                    std::to_string(static_cast<int>(p.result)));
  }
  return lines;
}

// A page whose links meet every rule: a <base href>, each follow rule, a
// value too long to read, duplicates, and links that are added.
const std::string kManyLinks =
    "<base href=\"sub/\"><a href=\"a.html\"><a href=\" /b.html \"><a href=\"a.html#top\">"
    "<a href=\"/logo.png\"><a href=\"/x/y/z/w.html\"><a href=\"http://example.de/\">"
    "<a href=\"http://www.example.net/\"><a href=\"?q=1\"><a href=\"/a+b.html\">"
    "<a href=\"http://other.example.org/\"><a href=\"https://www.example.com/s\">"
    "<a href=\"ftp://example.com/f\"><a href=\"http://exa mple.com/\"><area href=\"/c.htm\">"
    "<iframe src=\"//www.example.com/d.html\"></iframe><a href=\"/" +
    std::string(kMaxCandidateLength + 1, 'x') + "\">";

// The links resolved ahead give what resolving them here gives: every pass,
// the found-links lines, the que and the track table, whatever the rules.
TEST(StandardLinks, LinksResolvedAheadGiveWhatResolvingHereGives) {
  struct Case {
    const char* name;
    void (*change)(CrawlSettings&);
    const char* servedFrom;
  };
  const auto none = [](CrawlSettings&) {};
  const Case cases[] = {
      {"starting rules", none, ""},
      {"served from elsewhere", none, "https://www.example.com/moved/"},
      {"strict rules",
       [](CrawlSettings& s) {
         s.MaxDepth = 3;
         s.NoFollowDomains = {"EXAMPLE.NET"};
         s.FollowQuestionLinks = 0;
         s.InternalOnly = 1;
         s.FollowHttps = 0;
         s.SkipExtensions = {"", ".HTM"};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrawlSettings s = StandardSettings(true);
    c.change(s);
    const Outcome here = ExtractPrepared(kManyLinks, kPage, s, c.servedFrom, nullptr);
    const ResolvedLinks ahead =
        ResolveLinkValues(FindLinkValues(kManyLinks, true), kPage, c.servedFrom,
                          std::make_shared<const LinkRules>(LinkRulesOf(s)));
    const Outcome taken = ExtractPrepared(kManyLinks, kPage, s, c.servedFrom, &ahead);
    ASSERT_EQ(here.trace.size(), 16U);
    EXPECT_EQ(Passes(taken), Passes(here));
    EXPECT_EQ(taken.found, here.found);
    EXPECT_EQ(taken.tables.que, here.tables.que);
    EXPECT_EQ(taken.tables.track, here.tables.track);
  }
}

// Links resolved ahead serve only the page address, the address it was
// served from and the follow rules they were resolved for: for any other
// (the rules changed since, a redirect) the page's links are resolved here.
TEST(StandardLinks, LinksResolvedAheadServeOnlyWhatTheyWereResolvedFor) {
  const std::string page = "<a href=\"a.html\">";
  CrawlSettings s = StandardSettings(true);
  s.NoFollowDomains = {"Example.NET"};
  s.SkipExtensions.insert(s.SkipExtensions.begin(), {"", ".ZIP"});
  CrawlSettings internal = s;
  internal.InternalOnly = 1;
  CrawlSettings otherCase = s;  // the same rules written in other case
  otherCase.NoFollowDomains = {"example.net"};
  otherCase.SkipExtensions[1] = ".zip";
  CrawlSettings skip = s;
  skip.SkipExtensions.pop_back();
  CrawlSettings noFollow = s;
  noFollow.NoFollowDomains.push_back("example.org");
  CrawlSettings depth = s;
  depth.MaxDepth = 4;
  CrawlSettings domains = s;
  domains.DomainExtensions.pop_back();
  struct Case {
    const char* name;
    std::string pageUrl;  // resolved for
    const char* servedFrom;
    const CrawlSettings* rules;
    bool taken;
  };
  const Case cases[] = {
      {"the same", kPage, "", &s, true},
      {"served from the page itself", kPage, kPage.c_str(), &s, true},
      {"the same rules in other case", kPage, "", &otherCase, true},
      {"internal only", kPage, "", &internal, false},
      {"a skipped extension fewer", kPage, "", &skip, false},
      {"a no-follow domain more", kPage, "", &noFollow, false},
      {"a depth", kPage, "", &depth, false},
      {"a domain extension fewer", kPage, "", &domains, false},
      {"other page", "http://www.example.com/other.html", "", &s, false},
      {"other served-from address", kPage, "http://www.example.com/moved/", &s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedLinks ahead =
        ResolveLinkValues(FindLinkValues(page, true), c.pageUrl, c.servedFrom,
                          std::make_shared<const LinkRules>(LinkRulesOf(*c.rules)));
    ASSERT_EQ(ahead.links.size(), 1U);
    // Marked, to tell which was used.
    ahead.links[0].link = "http://www.example.com/marked.html";
    const Outcome out = ExtractPrepared(page, kPage, s, {}, &ahead);
    EXPECT_EQ(Lines(out),
              (std::vector<std::string>{c.taken ? "http://www.example.com/marked.html"
                                                : "http://www.example.com/dir/a.html"}));
  }
}

TEST(StandardLinks, DuplicatesOverlongValuesAndTheSaveDomainTest) {
  CrawlSettings s = StandardSettings(false);
  s.ExcludeSaveDomains = {"Example.COM"};
  const std::string page = "<a href=\"/a.html\"><a href=\"/a.html#x\"><a href=\"/" +
                           std::string(kMaxCandidateLength, 'x') + "\">";
  const Outcome out = Extract(page, kPage, s);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "http://www.example.com/a.html",
                            "http://www.example.com/a.html (already-in-track)", " (too-long)"}));
  EXPECT_FALSE(out.mayBeSaved);
  // The save-domain test needs no link on the page, and looks at the site
  // the page is saved under: where redirects led.
  EXPECT_FALSE(Extract("no links", kPage, s).mayBeSaved);
  EXPECT_TRUE(Extract("no links", kPage, StandardSettings(false)).mayBeSaved);
  EXPECT_FALSE(Extract("", "http://www.a.net/", s, "http://www.example.com/x").mayBeSaved);
  EXPECT_TRUE(Extract("", kPage, s, "http://www.a.net/x").mayBeSaved);
}

}  // namespace
}  // namespace quarvel
