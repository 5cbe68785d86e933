#include "analysis/PageAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/MemoryLinkTables.h"
#include "support/Fakes.h"

namespace quarvel {
namespace {

using testing::FakePump;
using testing::FakeView;

const std::string kUrl = "http://www.example.com/dir/index.htm";
const std::string kSite = "http://www.example.com";

// The two line ends matter to the expected texts: HTML removal turns each CR into a blank and
// drops the LF, so body texts end in one blank.
std::string Page(const std::string& head, const std::string& body) {
  return "<html><head>" + head + "</head>\r\n<body>" + body + "</body></html>\r\n";
}

struct Analysis {
  CrawlSettings settings;
  MemoryLinkTables tables;
  FakeView view;
  FakePump pump;
  bool stop = false;
  bool mayBeSaved = false;
  std::vector<LinkPass> trace;

  std::string servedFrom;

  PageAnalysisResult operator()(const std::string& page) {
    // The context must refer to this object's settings and mayBeSaved, not to copies: a test
    // changes FollowLinks from inside a pump, and others read mayBeSaved after the run.
    PageAnalysisContext context{page,    kUrl,  kSite,      settings,
                                tables,  view,  mayBeSaved, Interrupt{&pump, &stop},
                                nullptr, &trace};
    context.servedFrom = servedFrom;
    return RunPageAnalysis(context);
  }
};

TEST(PageAnalysis, StepsAndStatusTextsInOrder) {
  Analysis run;
  run.settings.MetaDescriptionFirst = 1;
  run.settings.FollowLinks = 1;
  const std::string page = Page(
      "<TITLE>Home</TITLE><meta name=\"description\" content=\"Short\">"
      "<meta name=\"keywords\" content=\"tools, parts\">",
      "<p>Welcome&nbsp;to our shop</p><a href=\"mailto:shop@example.com\">mail</a>"
      "<a href=\"page2.htm\">next</a>");
  const PageAnalysisResult result = run(page);

  EXPECT_EQ(run.view.statusHistory,
            (std::vector<std::string>{"Getting Title...", "Checking For Meta Description...",
                                      "Checking For Meta Keywords...", "Removing HTML Code...",
                                      "Grabbing URLs..."}));
  // The leading blank is what HTML removal leaves on short texts: " Home" has five characters, and
  // leading blanks are cut only from texts longer than five.
  EXPECT_EQ(result.Title, " Home");
  EXPECT_EQ(run.view.site, " Home");
  EXPECT_EQ(result.MetaDescription, "Short");
  EXPECT_EQ(result.Keywords, "tools, parts");
  // Tags vanish without leaving a blank, so "shop", "mail" and "next" run together, while "&nbsp;"
  // becomes one.
  EXPECT_EQ(result.BodyText, "Welcome to our shopmailnext ");
  EXPECT_EQ(result.Email, "shop@example.com");
  EXPECT_TRUE(run.mayBeSaved);
  EXPECT_TRUE(result.LinksExtracted);
  EXPECT_FALSE(run.trace.empty());
}

TEST(PageAnalysis, OptionsDecideWhichStepsRun) {
  const std::string longMeta = "A description of thirty chars";
  const std::string page =
      Page("<meta name=\"description\" content=\"" + longMeta + "\">", "<p>Body text here</p>");
  struct Case {
    int metaFirst, required;
    bool removesHtml;
  };
  // Only the value 1 switches an option on, so the pair 2, 2 behaves like 0, 0. Either option
  // alone is enough to skip HTML removal for this 29-character description; the five-character
  // "Short" in the test above does not skip it.
  for (const Case c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}, Case{1, 1, false},
                       Case{2, 2, true}}) {
    Analysis run;
    run.settings.MetaDescriptionFirst = c.metaFirst;
    run.settings.DescriptionRequired = c.required;
    const PageAnalysisResult result = run(page);
    const auto& status = run.view.statusHistory;
    const bool removed =
        std::find(status.begin(), status.end(), "Removing HTML Code...") != status.end();
    EXPECT_EQ(removed, c.removesHtml) << c.metaFirst << c.required;
    // When removal is skipped the body text is the raw page, tags included.
    EXPECT_EQ(result.BodyText, c.removesHtml ? "Body text here " : page);
    EXPECT_EQ(result.MetaDescription, c.metaFirst == 1 ? longMeta : "");
    EXPECT_FALSE(result.LinksExtracted);
    EXPECT_EQ(std::count(status.begin(), status.end(), "Grabbing URLs..."), 0);
  }
}

TEST(PageAnalysis, PagesWithoutTitleOrKeywords) {
  Analysis run;
  // Without a keywords tag the keywords are one blank; without "</title>" the
  // title is "Untitled". A keywords tag without content=" gives the page
  // text of the first 10 000 characters.
  PageAnalysisResult result = run(Page("<title>Broken", "text"));
  EXPECT_EQ(result.Title, "Untitled");
  EXPECT_EQ(run.view.site, "Untitled");
  EXPECT_EQ(result.Keywords, " ");
  EXPECT_EQ(result.Email, "webmaster@example.com");

  const std::string page =
      Page("<meta name=\"keywords\" value=\"x\">", "<p>" + std::string(20000, 'w') + "</p>");
  result = run(page);
  // The cut to 10 000 characters comes before the tags are removed. The run of "w" starts at
  // offset 62, so 10000 - 62 = 9938 of them remain.
  EXPECT_EQ(result.Keywords.size(), 10000 - page.find("ww"));
  EXPECT_EQ(result.Keywords.find_first_not_of('w'), std::string::npos);
}

TEST(PageAnalysis, StopDuringHtmlRemovalLeavesOneBlank) {
  Analysis run;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "<b>word</b>&nbsp;";
  // The status text picks the moment: the title step pumps too, and a stop there would come before
  // the title is complete.
  run.pump.onPump = [&](int) {
    if (run.view.status == "Removing HTML Code...") run.stop = true;
  };
  const PageAnalysisResult result = run(Page("<title>Shop</title>", body));
  EXPECT_EQ(result.Title, " Shop");
  EXPECT_EQ(result.BodyText, " ");
}

TEST(PageAnalysis, FollowLinksIsReadWhenItsStepComes) {
  Analysis run;
  run.settings.FollowLinks = 0;
  // The user ticks Follow Links while the title is taken.
  run.pump.onPump = [&](int) {
    if (run.view.status == "Getting Title...") run.settings.FollowLinks = 1;
  };
  const PageAnalysisResult result = run(Page("<title>Links</title>", "<a href=\"a.htm\">a</a>"));
  EXPECT_TRUE(result.LinksExtracted);
  EXPECT_EQ(run.view.statusHistory.back(), "Grabbing URLs...");
}

TEST(PageAnalysis, LinkExtractionMayClearMayBeSaved) {
  Analysis run;
  run.settings.FollowLinks = 1;
  // This names the page's own domain. The first test, on the same address without this setting,
  // ends with mayBeSaved true.
  run.settings.ExcludeSaveDomains = {"example.com"};
  run(Page("<title>Links</title>", "<a href=\"a.htm\">a</a>"));
  EXPECT_FALSE(run.mayBeSaved);
}

// The address the page was served from reaches link extraction, which uses
// it with secure sites followed.
TEST(PageAnalysis, LinksResolveAgainstTheServedFromAddress) {
  for (const int https : {0, 1}) {
    Analysis run;
    run.settings.FollowLinks = 1;
    run.settings.FollowHttps = https;
    run.settings.DomainExtensions = {".com"};
    run.settings.PageExtensions = {".htm"};
    run.servedFrom = "https://www.example.com/moved/index.htm";
    run(Page("<title>Links</title>", "<a href=\"a.htm\">a</a>"));
    ASSERT_FALSE(run.trace.empty());
    // The relative link "a.htm" takes the folder of its base: /moved/ from servedFrom when
    // FollowHttps is 1, /dir/ from kUrl when it is 0.
    EXPECT_EQ(run.trace[0].link, https == 1 ? "https://www.example.com/moved/a.htm"
                                            : "http://www.example.com/dir/a.htm");
  }
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// [OUTPUT] HTMLSTANDARD: the same page read literally (key off, the fields
// as they always were) and as HTML does (key on).
TEST(PageAnalysis, HtmlStandardReadsThePageAsHtmlDoes) {
  const std::string page =
      "<html><head><title>What&#39;s New &#8212; Docs &amp; More</title>"
      "<meta content=\"O'Brien&#39;s caf\xE9 guide, long enough\" name='description'>"
      "<meta name=keywords content='tea, caf&eacute;'></head>\r\n"
      "<body><pre>&quot;x&quot; &gt; y</pre></body></html>\r\n";
  Analysis off;
  off.settings.MetaDescriptionFirst = 1;
  const PageAnalysisResult literal = off(page);
  EXPECT_EQ(literal.Title, "What&#39;s New &#8212; Docs &amp; More");
  EXPECT_EQ(literal.Email, "webmaster@example.com");
  EXPECT_EQ(literal.MetaDescription, " ");  // not found: the other order

  Analysis on;
  on.settings.MetaDescriptionFirst = 1;
  on.settings.HtmlStandard = 1;
  const PageAnalysisResult read = on(page);
  EXPECT_EQ(read.Title, "What's New \xE2\x80\x94 Docs & More");
  EXPECT_EQ(read.MetaDescription, "O'Brien's caf\xC3\xA9 guide, long enough");  // windows-1252
  EXPECT_EQ(read.Keywords, "tea, caf\xC3\xA9");
  EXPECT_EQ(read.Email, "");  // no address on the page: none made up
  EXPECT_EQ(on.view.statusHistory,
            (std::vector<std::string>{"Getting Title...", "Checking For Meta Description...",
                                      "Checking For Meta Keywords..."}));
  on.settings.MetaDescriptionFirst = 0;
  EXPECT_EQ(on(page).BodyText, "\"x\" > y");
}

}  // namespace
}  // namespace quarvel
