#pragma once

// The save decision of a page cycle: the gates over the page's values and the
// settings, with the shaping of the title, description and keywords that is
// interleaved with them. Pure functions; the crawl session logs the error
// text, adds the list row, counts, puts the URL back into the que and appends
// the record itself, from what ApplySaveRules reports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/PageInfo.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

// What the page analysis left for the save decision.
struct SaveInput {
  // Title after HTML removal and before the cut-off; Keywords after HTML
  // removal; URL, LastModified, FileSize and Email as the cycle filled them.
  // Description is chosen by the rules and need not be set.
  PageInfo page;
  // The two description candidates: the META description after HTML removal
  // (empty unless "Try META Tags First" is on) and the body text.
  std::string metaDescription;
  std::string bodyText;
  // MayBeSaved as the analysis and link extraction left it.
  bool mayBeSaved = false;
};

struct SaveDecision {
  // The page's values as the gates that were reached left them: the title
  // cut, the description chosen and cut, the keywords cut. These are what the
  // saved-page list shows; StoredFields gives what the table receives.
  PageInfo page;
  // MayBeSaved at the end of the gates.
  bool mayBeSaved = false;
  // The page passes: the crawl adds the list row, counts it and appends the
  // record unless the URL is stored already.
  bool saved = false;
  // The error text for the log with the page's URL, when a gate found one: an
  // error page, or "Old Document" (which does not keep the page from being
  // saved). At most one per cycle.
  std::optional<std::string_view> error;
  // Every error text the gates found, in the order of their tests: each
  // matching error-page test calls the error log, which keeps the first entry
  // it manages to write for the page. So a test whose entry could not be
  // written (a log file that failed) is followed by the next matching test
  // of the same page, which tries again. `error` is the first of these.
  std::vector<std::string_view> errors;
  // The page has a description longer than 10 characters and a usable title:
  // when Stop was pressed during this cycle (RequeueUrl), the crawl puts the
  // URL back into the que.
  bool reachesRequeueStep = false;
  // When the page is not saved: the first rule that kept it out ("excluded
  // domain", "error page", "no META description", "description too short",
  // "excluded keyword", "targeted keywords missing", "title too short").
  std::string_view notSavedBy;
};

// The error-page tests on the title (after HTML removal, before the cut-off)
// and the two description candidates, without regard to case. The error text
// of the first matching test, or nothing when the page is no error page.
std::optional<std::string_view> CheckErrorPage(std::string_view title,
                                               std::string_view metaDescription,
                                               std::string_view bodyText);
// The error texts of every matching test, in the order of the tests: the
// two tests on "404 not found" first; the others only when neither of those
// matched.
std::vector<std::string_view> ErrorPageTexts(std::string_view title,
                                             std::string_view metaDescription,
                                             std::string_view bodyText);

// True when `lastModified` names a year from `oldestYear` to `currentYear`:
// the year in decimal, or "/", a blank or "-" followed by its last two digits
// (one digit for years below 10). An empty range finds nothing.
bool ContainsYearInRange(std::string_view lastModified, std::int32_t oldestYear,
                         std::int32_t currentYear);

// The date rule: a year in range, or an "Unknown" date when IncludeUnknownDates
// is 1.
bool IsRecentDocument(std::string_view lastModified, const CrawlSettings& settings,
                      std::int32_t currentYear);

// Runs the gates in their order. With JudgeByStatus on, the error-page gate
// reads the title alone (ErrorPageTitleText) instead of the tests above. `currentYear` is the year
// of the local date at the top of the page cycle.
SaveDecision ApplySaveRules(const SaveInput& input, const CrawlSettings& settings,
                            std::int32_t currentYear);

// The write step: every apostrophe removed from Title, Description and
// Keywords, then the blanks at the end and at the start of each. The other
// fields are written as they are.
// With `keepApostrophes` ([OUTPUT] HTMLSTANDARD=1: the tables are written
// with bound parameters) the apostrophes stay.
PageInfo StoredFields(PageInfo page, bool keepApostrophes = false);

}  // namespace quarvel
