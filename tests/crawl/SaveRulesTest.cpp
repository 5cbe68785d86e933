#include "crawl/SaveRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "crawl/ErrorCategory.h"

namespace quarvel {
namespace {

// A page that passes every gate with the settings below.
SaveInput GoodPage() {
  SaveInput in;
  // The leading blank survives the decision and counts towards the length limits. StoredFields is
  // what trims it.
  in.page.Title = " Quarvel Tools";
  in.page.Keywords = " tools, parts";
  in.page.URL = "http://a.com/tools.html";
  in.page.LastModified = "Mon, 01 Jan 2001 10:00:00 GMT";
  in.page.FileSize = "1234";
  in.page.Email = "webmaster@a.com";
  in.bodyText = " Tools and parts for every workshop";
  // Carries the verdict of the earlier steps. When it is false, the error-page and date tests log
  // nothing.
  in.mayBeSaved = true;
  return in;
}

CrawlSettings Settings() {
  // Both limits leave GoodPage unchanged: its title has 14 characters, far below 70, and its date
  // names 2001, which lies in 1998 to 2001. Settings not named here keep their defaults.
  CrawlSettings s;
  s.TitleCutOff = 70;
  s.OldestYear = 1998;
  return s;
}

// Passed in as the current year, so the results do not depend on the clock of the machine.
constexpr std::int32_t kYear = 2001;

TEST(CheckErrorPage, FirstMatchingTestGivesTheErrorText) {
  struct Case {
    const char* title;
    const char* meta;
    const char* body;
    std::optional<std::string_view> error;
  };
  // The rows fix both the phrases and their order. " 400 Bad Request" is an error while " Bad
  // Request" alone is not. " Page Not Found Error" gives FileNotFound although " Errors and
  // omissions" gives ServerError, so the more specific test has to come first.
  const std::vector<Case> cases = {
      {" Welcome", "", " Our products", std::nullopt},
      {" 404 NOT FOUND", "", "", ErrorCategory::FileNotFound},
      {" Welcome", "Sorry: 404 Not Found", "", ErrorCategory::FileNotFound},
      {" Welcome", "", "<h1>404 not found</h1>", ErrorCategory::FileNotFound},
      {" 401 Authorization Required", "", "", ErrorCategory::Unauthorized},
      {" 400 Bad Request", "", "", ErrorCategory::BadRequest},
      {" Bad Request", "", "", std::nullopt},
      {" Page Not Found Error", "", "", ErrorCategory::FileNotFound},
      {" Welcome", "", "HTTP 404 Object Not Found", ErrorCategory::FileNotFound},
      {" Internal Server Error", "", "", ErrorCategory::ServerError},
      {" Unauthorized", "", "", ErrorCategory::Unauthorized},
      {" Redirecting you", "", "", ErrorCategory::PageMoved},
      {" 403 Forbidden error", "", "", ErrorCategory::Unauthorized},
      {" Access Denied", "", "", ErrorCategory::Unauthorized},
      {" 302 Moved", "", "", ErrorCategory::PageMoved},
      {" Errors and omissions", "", "", ErrorCategory::ServerError},
      {" This page has moved", "", "", ErrorCategory::PageMoved},
      // The body's "404 object not found" comes before the title's "server error".
      {" Server Error", "", "404 object not found", ErrorCategory::FileNotFound},
      // Only A to Z fold: these are no matches.
      {" \xC9RROR", "", "", std::nullopt},
      {" Moved", "", "not found", std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows share the same EXPECT line, so the trace is what names the failing row.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(CheckErrorPage(c.title, c.meta, c.body), c.error);
  }
}

TEST(ApplySaveRules, SavesAPageThatPassesEveryGate) {
  const SaveDecision d = ApplySaveRules(GoodPage(), Settings(), kYear);
  EXPECT_TRUE(d.saved);
  EXPECT_TRUE(d.mayBeSaved);
  EXPECT_TRUE(d.reachesRequeueStep);
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_EQ(d.page.Title, " Quarvel Tools");
  EXPECT_EQ(d.page.Description, " Tools and parts for every workshop");
  EXPECT_EQ(d.page.URL, "http://a.com/tools.html");
}

TEST(ApplySaveRules, ErrorPagesAreLoggedAndRefused) {
  SaveInput in = GoodPage();
  in.page.Title = " 404 Not Found";
  SaveDecision d = ApplySaveRules(in, Settings(), kYear);
  EXPECT_FALSE(d.saved);
  // An error text clears the flag instead of returning early, which is why saved is false while
  // the requeue step is still reached.
  EXPECT_FALSE(d.mayBeSaved);
  EXPECT_EQ(d.error, ErrorCategory::FileNotFound);
  // The later gates still shape the page, and it still reaches the requeue step.
  EXPECT_TRUE(d.reachesRequeueStep);

  // A page refused already (by link extraction) is not tested and not logged.
  in.mayBeSaved = false;
  // For a page that may be saved, this date would be logged as OldDocument under these settings.
  // No error here shows that the date test is skipped too.
  in.page.LastModified = "Unknown";
  d = ApplySaveRules(in, Settings(), kYear);
  EXPECT_FALSE(d.saved);
  EXPECT_EQ(d.error, std::nullopt);
}

TEST(ApplySaveRules, ErrorTestsSeeTheTitleBeforeItsCut) {
  SaveInput in = GoodPage();
  in.page.Title = " Our catalogue, page not found";
  CrawlSettings s = Settings();
  // The first 10 characters are " Our catal", so "page not found" lies behind the cut. Cutting
  // before the error test would let this page through.
  s.TitleCutOff = 10;
  const SaveDecision d = ApplySaveRules(in, s, kYear);
  EXPECT_EQ(d.error, ErrorCategory::FileNotFound);
  EXPECT_EQ(d.page.Title, " Our catal...");
}

TEST(ApplySaveRules, TitleCutOff) {
  struct Case {
    std::int32_t cutOff;
    const char* title;
    const char* shaped;
    bool saved;
  };
  // A title longer than the limit is cut to it and gets "...", and the result needs at least 5
  // characters, dots and leading blank included. With limit 2, "Nine char" becomes "Ni..." (5,
  // saved); with 1 it becomes "N..." (4, refused). A negative limit acts like 0, so the comparison
  // must be signed: taken as unsigned, -5 would be a huge limit and cut nothing. Even an empty
  // title is longer than INT32_MIN and becomes "...".
  const std::vector<Case> cases = {
      {70, "Nine char", "Nine char", true},
      {9, "Nine char", "Nine char", true},
      {2, "Nine char", "Ni...", true},
      {1, "Nine char", "N...", false},  // 4 characters: no usable title
      {0, "Nine char", "...", false},
      {-5, "Nine char", "...", false},
      {INT32_MAX, "Nine char", "Nine char", true},
      {INT32_MIN, "", "...", false},
      {70, "Abcd", "Abcd", false},
      {70, " Home", " Home", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cutOff) + " " + c.title);
    SaveInput in = GoodPage();
    in.page.Title = c.title;
    CrawlSettings s = Settings();
    s.TitleCutOff = c.cutOff;
    const SaveDecision d = ApplySaveRules(in, s, kYear);
    EXPECT_EQ(d.page.Title, c.shaped);
    EXPECT_EQ(d.saved, c.saved);
    // Unlike an error page, a page without a usable title ends before the requeue step, so the two
    // flags agree in every row.
    EXPECT_EQ(d.reachesRequeueStep, c.saved);
  }
}

TEST(ApplySaveRules, DescriptionChoiceAndRequiredMetaDescription) {
  const std::string body = " Tools and parts for every workshop";
  struct Case {
    const char* what;
    std::int32_t metaFirst;
    std::int32_t required;
    std::string meta;
    std::string description;
    bool saved;
  };
  // Both settings are numbers of which only 1 is shown to switch the rule on; 2 for metaFirst
  // falls back to the body text. A required META description needs 15 characters, more than the 11
  // that are enough when it is merely preferred.
  const std::vector<Case> cases = {
      {"meta first, 30 characters", 1, 0, "Precision tools for the trade.",
       "Precision tools for the trade.", true},
      {"meta first, 5 characters: body", 1, 0, "Tools", body, true},
      {"meta first, 11 characters", 1, 0, "Tools: best", "Tools: best", true},
      {"meta first, exactly 10 characters: none", 1, 0, "Tools, ten", "", false},
      {"meta first off: body", 0, 0, "Precision tools for the trade.", body, true},
      {"flag values other than 1 are off", 2, 0, "Precision tools for the trade.", body, true},
      {"required without meta first refuses every page", 0, 1, "", body, false},
      {"required, 14 characters", 1, 1, "Fourteen chars", "Fourteen chars", false},
      {"required, 15 characters", 1, 1, "Fifteen chars!!", "Fifteen chars!!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveInput in = GoodPage();
    in.metaDescription = c.meta;
    CrawlSettings s = Settings();
    s.MetaDescriptionFirst = c.metaFirst;
    s.DescriptionRequired = c.required;
    const SaveDecision d = ApplySaveRules(in, s, kYear);
    // The chosen description is filled in for refused pages too, and a refusal over the
    // description logs no error text.
    EXPECT_EQ(d.page.Description, c.description);
    EXPECT_EQ(d.saved, c.saved);
    EXPECT_EQ(d.error, std::nullopt);
  }
}

TEST(ApplySaveRules, ShortDescriptionEndsTheDecisionBeforeLaterGates) {
  SaveInput in = GoodPage();
  in.bodyText = " 123456789";  // 10 characters
  // Longer than the 250 characters kept by the keyword cut. The unchanged size below proves that
  // the decision ended before that step.
  in.page.Keywords = std::string(300, 'k');
  in.page.LastModified = "Mon, 01 Jan 1990 10:00:00 GMT";
  const SaveDecision d = ApplySaveRules(in, Settings(), kYear);
  EXPECT_FALSE(d.saved);
  EXPECT_FALSE(d.reachesRequeueStep);
  EXPECT_EQ(d.error, std::nullopt);  // the date is never looked at
  EXPECT_EQ(d.page.Keywords.size(), 300u);

  // A page that was never analysed (NOINDEX) ends here without effect.
  SaveInput none;
  // Only the URL is set, so the empty body text gives an empty description, which fails the same
  // length gate.
  none.page.URL = "http://a.com/";
  const SaveDecision n = ApplySaveRules(none, Settings(), kYear);
  EXPECT_FALSE(n.saved);
  EXPECT_FALSE(n.reachesRequeueStep);
  EXPECT_EQ(n.error, std::nullopt);
}

TEST(ApplySaveRules, CutsKeywordsAndDescriptionAfterTheKeywordRules) {
  SaveInput in = GoodPage();
  // 252 characters: the cut keeps 250, that is the 249 k's and the "x". Unlike the title cut, it
  // adds no dots.
  in.page.Keywords = std::string(249, 'k') + "xyz";
  in.bodyText = " Tools and parts for every workshop, made of STEEL";
  CrawlSettings s = Settings();
  s.DescriptionLength = 12;
  SaveDecision d = ApplySaveRules(in, s, kYear);
  EXPECT_TRUE(d.saved);
  EXPECT_EQ(d.page.Keywords, std::string(249, 'k') + "x");
  EXPECT_EQ(d.page.Description, " Tools and p");

  // The keyword rules must search the full description. After the cut to 12 characters only "
  // Tools and p" is left, and the page would be saved.
  s.ExcludeKeywords = {"steel"};  // past the cut, in another case
  d = ApplySaveRules(in, s, kYear);
  EXPECT_FALSE(d.saved);
  // A keyword refusal only marks the page, so the cuts still happen and the requeue step is
  // reached.
  EXPECT_TRUE(d.reachesRequeueStep);
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_EQ(d.page.Description, " Tools and p");

  s.ExcludeKeywords = {};
  s.DescriptionLength = -3;  // not above 0: no cut
  d = ApplySaveRules(in, s, kYear);
  EXPECT_EQ(d.page.Description, in.bodyText);
}

TEST(ApplySaveRules, KeywordRules) {
  struct Case {
    const char* what;
    std::vector<std::string> exclude;
    std::vector<std::string> targeted;
    // Has three meanings: 1 asks for all targeted words, 0 for at least one, and the other values
    // tried leave the list unused.
    std::int32_t requireAll;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"exclude in lower case, description in upper", {"steel"}, {}, 0, false},
      {"exclude not present", {"wood"}, {}, 0, true},
      {"exclude, second entry", {"wood", "Workshop"}, {}, 0, false},
      {"only A to Z fold", {"\xE9t\xE9"}, {}, 0, true},
      {"all targeted, one present", {}, {"tools", "hammers"}, 1, false},
      {"all targeted, both present", {}, {"TOOLS", "steel"}, 1, true},
      {"any targeted, one present", {}, {"tools", "hammers"}, 0, true},
      {"any targeted, none present", {}, {"wood", "hammers"}, 0, false},
      {"other values do not apply the list", {}, {"wood"}, 2, true},
      {"negative values do not apply the list", {}, {"wood"}, -1, true},
      {"excluded first, targeted cannot bring it back", {"steel"}, {"tools"}, 0, false},
      {"empty entries are skipped", {""}, {"", "tools"}, 1, true},
      {"only empty entries apply nothing", {}, {""}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveInput in = GoodPage();
    // In the row with accents, t matches T but the byte E9 does not match C9, so the word is not
    // found and the page is saved. An empty exclude entry has to be skipped because an empty
    // string is found in every text.
    in.bodyText = " Tools and parts for every WORKSHOP, made of STEEL \xC9T\xC9";
    CrawlSettings s = Settings();
    s.ExcludeKeywords = c.exclude;
    s.TargetedKeywords = c.targeted;
    s.RequireAllTargeted = c.requireAll;
    const SaveDecision d = ApplySaveRules(in, s, kYear);
    EXPECT_EQ(d.saved, c.saved);
    EXPECT_EQ(d.error, std::nullopt);
  }
}

TEST(ApplySaveRules, OldDocumentsAreLoggedAndStillSaved) {
  struct Case {
    const char* lastModified;
    std::int32_t include;
    bool old;
  };
  // With IncludeUnknownDates at 1 only the exact spelling "Unknown" is let through; "unknown" and
  // an empty date still count as old. The 1997 date holds no ending from 98 to 01 after a blank: "
  // 03" and " 09" are outside the range, and the ":00" of the time does not count after a colon.
  const std::vector<Case> cases = {
      {"Mon, 01 Jan 2001 10:00:00 GMT", 0, false},
      {"Unknown", 0, true},
      {"Unknown", 1, false},
      {"unknown", 1, true},
      {"", 1, true},
      {"Tue, 03 Mar 1997 09:30:00 GMT", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastModified);
    SaveInput in = GoodPage();
    in.page.LastModified = c.lastModified;
    CrawlSettings s = Settings();
    s.IncludeUnknownDates = c.include;
    const SaveDecision d = ApplySaveRules(in, s, kYear);
    EXPECT_TRUE(d.saved);
    // OldDocument is a note for the log and not a refusal, so error and saved are set together
    // here.
    EXPECT_EQ(d.error, c.old ? std::optional(ErrorCategory::OldDocument) : std::nullopt);
  }

  // The date is tested before the title: an old page with no usable title is
  // logged although it is not saved.
  SaveInput in = GoodPage();
  in.page.Title = "Abc";
  in.page.LastModified = "Unknown";
  const SaveDecision d = ApplySaveRules(in, Settings(), kYear);
  EXPECT_FALSE(d.saved);
  EXPECT_EQ(d.error, ErrorCategory::OldDocument);
}

TEST(ContainsYearInRange, YearsAndTheirLastTwoDigits) {
  struct Case {
    const char* text;
    std::int32_t oldest;
    std::int32_t current;
    bool found;
  };
  // A year matches when its decimal form stands anywhere in the text, or when its last two digits
  // follow a blank, "/" or "-". So " 06", the day of the month, matches 2006 and makes the 1994
  // date pass for 1995 to 2006, but not for 1995 to 2004. Both ends of the range are included. A
  // negative year takes its ending from its digits without the sign: INT32_MIN ends in 48. The
  // full int32 range must finish without the year counter overflowing after INT32_MAX.
  const std::vector<Case> cases = {
      {"Mon, 01 Jan 2001 10:00:00 GMT", 1998, 2001, true},
      {"1999", 1999, 1999, true},
      {"1999", 2000, 2001, false},
      // " 12" of the time is the ending of 2012.
      {"Sun, 06 Nov 1994 12:00:00 GMT", 2010, 2025, true},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 1995, 2004, false},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 1995, 2006, true},
      {"01/02/99", 1999, 2000, true},
      {"01-02-00", 1999, 2000, true},
      {"A99", 1999, 1999, false},
      {":49", 2049, 2049, false},
      {"x 05", 2005, 2005, true},
      {"x05", 2005, 2005, false},
      {"x/5", 5, 5, true},   // below 10: one digit
      {"x7", 7, 7, true},    // and the decimal year is that digit
      {"x 05", 5, 5, true},  // the "5" of "05"
      {"x0", 0, 0, true},
      {"x-0", -1, -1, false},
      {"x -1", -1, -1, true},
      {"2001", 2002, 2001, false},  // empty range
      {"", 0, 2001, false},
      {"Unknown", INT32_MIN, INT32_MAX, false},
      {"Unknown 7", INT32_MIN, INT32_MAX, true},
      {"2147483647", INT32_MAX, INT32_MAX, true},
      {"2147483648", INT32_MAX, INT32_MAX, false},
      {"-2147483648", INT32_MIN, INT32_MIN, true},
      {"x 48", INT32_MIN, INT32_MIN, true},
      {"x 47", INT32_MIN, INT32_MIN, false},
  };
  for (const auto& c : cases) {
    // The same text occurs with several ranges, so the trace needs the range as well.
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.oldest) + ".." +
                 std::to_string(c.current));
    EXPECT_EQ(ContainsYearInRange(c.text, c.oldest, c.current), c.found);
  }
}

TEST(StoredFields, RemovesApostrophesThenTrimsBlanks) {
  PageInfo page;
  page.Title = " It's Bob's  ";
  page.Description = "  don' t ";
  page.Keywords = " ";
  page.URL = "http://a.com/it's";
  page.LastModified = " Unknown ";
  page.FileSize = "12";
  page.Email = "o'neil@a.com";
  // Only outer blanks go: "  don' t " loses its apostrophe and its ends but keeps the inner blank,
  // and keywords made of one blank become empty.
  const PageInfo stored = StoredFields(page);
  EXPECT_EQ(stored.Title, "Its Bobs");
  EXPECT_EQ(stored.Description, "don t");
  EXPECT_EQ(stored.Keywords, "");
  // URL, date and e-mail address stay byte for byte, with their apostrophes and outer blanks.
  // Changing the URL would make it name another page.
  EXPECT_EQ(stored.URL, page.URL);
  EXPECT_EQ(stored.LastModified, page.LastModified);
  EXPECT_EQ(stored.Email, page.Email);
  // A blank freed by the removal is trimmed too.
  page.Title = "' Title '";
  EXPECT_EQ(StoredFields(page).Title, "Title");
}

TEST(ApplySaveRules, APageNotSavedNamesTheFirstRuleThatKeptItOut) {
  struct Case {
    const char* what;
    void (*change)(SaveInput&, CrawlSettings&);
    std::string_view rule;
  };
  const Case cases[] = {
      {"saved", [](SaveInput&, CrawlSettings&) {}, ""},
      {"link rules", [](SaveInput& in, CrawlSettings&) { in.mayBeSaved = false; },
       "excluded domain"},
      {"error page", [](SaveInput& in, CrawlSettings&) { in.page.Title = " 404 Not Found"; },
       "error page"},
      {"meta required", [](SaveInput&, CrawlSettings& s) { s.DescriptionRequired = 1; },
       "no META description"},
      {"short text", [](SaveInput& in, CrawlSettings&) { in.bodyText = " Tools"; },
       "description too short"},
      {"excluded keyword", [](SaveInput&, CrawlSettings& s) { s.ExcludeKeywords = {"parts"}; },
       "excluded keyword"},
      {"targeted keyword", [](SaveInput&, CrawlSettings& s) { s.TargetedKeywords = {"boats"}; },
       "targeted keywords missing"},
      {"short title", [](SaveInput& in, CrawlSettings&) { in.page.Title = " Qu"; },
       "title too short"},
      // The first rule wins: an excluded domain with a short text.
      {"first rule",
       [](SaveInput& in, CrawlSettings&) {
         in.mayBeSaved = false;
         in.bodyText = " Tools";
       },
       "excluded domain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveInput in = GoodPage();
    CrawlSettings s = Settings();
    c.change(in, s);
    const SaveDecision d = ApplySaveRules(in, s, kYear);
    EXPECT_EQ(d.saved, c.rule.empty());
    EXPECT_EQ(d.notSavedBy, c.rule);
  }
}

}  // namespace
}  // namespace quarvel
