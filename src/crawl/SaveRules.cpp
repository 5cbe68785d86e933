#include "crawl/SaveRules.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/TextSearch.h"
#include "base/Utf8Text.h"
#include "crawl/ErrorCategory.h"
#include "crawl/FailureText.h"

namespace quarvel {

using text::Pos;

namespace {

struct ErrorPageTest {
  enum class Field { Title, MetaDescription, BodyText };
  Field field;
  std::string_view pattern;  // lower case
  std::string_view error;
};

// In the order in which they are tried; the first match gives the error
// text that the log keeps. The first two form a group of their own.
constexpr size_t kFirstGroupSize = 2;
constexpr std::array<ErrorPageTest, 14> kErrorPageTests = {{
    {ErrorPageTest::Field::MetaDescription, "404 not found", ErrorCategory::FileNotFound},
    {ErrorPageTest::Field::BodyText, "404 not found", ErrorCategory::FileNotFound},
    {ErrorPageTest::Field::Title, "401 authorization", ErrorCategory::Unauthorized},
    {ErrorPageTest::Field::Title, "400 bad request", ErrorCategory::BadRequest},
    {ErrorPageTest::Field::Title, "not found", ErrorCategory::FileNotFound},
    {ErrorPageTest::Field::BodyText, "404 object not found", ErrorCategory::FileNotFound},
    {ErrorPageTest::Field::Title, "server error", ErrorCategory::ServerError},
    {ErrorPageTest::Field::Title, "unauthorized", ErrorCategory::Unauthorized},
    {ErrorPageTest::Field::Title, "redirect", ErrorCategory::PageMoved},
    {ErrorPageTest::Field::Title, "forbidden", ErrorCategory::Unauthorized},
    {ErrorPageTest::Field::Title, "access denied", ErrorCategory::Unauthorized},
    {ErrorPageTest::Field::Title, "302 moved", ErrorCategory::PageMoved},
    {ErrorPageTest::Field::Title, "error", ErrorCategory::ServerError},
    {ErrorPageTest::Field::Title, "has moved", ErrorCategory::PageMoved},
}};

Pos Length(std::string_view text) {
  return static_cast<Pos>(text.size());
}

bool ContainsNoCase(std::string_view loweredText, std::string_view entry) {
  return text::FindExact(loweredText, text::LowerAZ(entry)) > 0;
}

// Marks the last-two-digit forms of every year whose absolute value lies in
// [from, to] (both at least 0): two digits for values of 10 and more, one
// digit below 10. A range of 100 values or more covers every two-digit form,
// so the loop never runs more than 100 times whatever the range.
void MarkYearEndings(std::int64_t from, std::int64_t to, std::array<bool, 100>& twoDigits,
                     std::array<bool, 10>& oneDigit) {
  if (from > to) return;
  for (std::int64_t y = from; y <= std::min<std::int64_t>(to, 9); ++y) oneDigit[y] = true;
  const std::int64_t start = std::max<std::int64_t>(from, 10);
  if (start > to) return;
  if (to - start + 1 >= 100) {
    twoDigits.fill(true);
    return;
  }
  for (std::int64_t y = start; y <= to; ++y) twoDigits[y % 100] = true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::vector<std::string_view> ErrorPageTexts(std::string_view title,
                                             std::string_view metaDescription,
                                             std::string_view bodyText) {
  const std::string loweredTitle = text::LowerAZ(title);
  const std::string loweredMeta = text::LowerAZ(metaDescription);
  const std::string loweredBody = text::LowerAZ(bodyText);
  std::vector<std::string_view> errors;
  for (size_t i = 0; i < kErrorPageTests.size(); ++i) {
    // The tests after the first group run only while the page may still be
    // saved, that is when no test of that group matched.
    if (i == kFirstGroupSize && !errors.empty()) break;
    const ErrorPageTest& test = kErrorPageTests[i];
    const std::string& searched = test.field == ErrorPageTest::Field::Title ? loweredTitle
                                  : test.field == ErrorPageTest::Field::MetaDescription
                                      ? loweredMeta
                                      : loweredBody;
    if (text::FindExact(searched, test.pattern) > 0) errors.push_back(test.error);
  }
  return errors;
}

std::optional<std::string_view> CheckErrorPage(std::string_view title,
                                               std::string_view metaDescription,
                                               std::string_view bodyText) {
  const std::vector<std::string_view> errors = ErrorPageTexts(title, metaDescription, bodyText);
  if (errors.empty()) return std::nullopt;
  return errors.front();
}

bool ContainsYearInRange(std::string_view lastModified, std::int32_t oldestYear,
                         std::int32_t currentYear) {
  // The rule reads as a loop over every year of the range with four searches
  // each. A hand-edited settings file can make that range billions of years
  // long, so the text is scanned instead: once for the numbers it contains,
  // once for the year endings after "/", " " and "-". The result is the same.
  const std::int64_t lo = oldestYear;
  const std::int64_t hi = currentYear;
  if (lo > hi) return false;
  const size_t n = lastModified.size();

  // A year in decimal: a number written without leading zeros ("-" in front
  // for a negative year) whose value lies in the range. Years fit in 32 bits,
  // so no such text is longer than 11 characters.
  for (size_t i = 0; i < n; ++i) {
    const bool negative = lastModified[i] == '-';
    const size_t first = negative ? i + 1 : i;
    if (first >= n || !IsDigit(lastModified[first])) continue;
    std::int64_t value = 0;
    for (size_t j = first; j < n && j < first + 10 && IsDigit(lastModified[j]); ++j) {
      value = value * 10 + (lastModified[j] - '0');
      if (lastModified[first] == '0' && j > first) break;  // "0" only, never "05"
      const std::int64_t year = negative ? -value : value;
      if (negative && value == 0) break;  // "-0" is no year's decimal form
      if (year >= lo && year <= hi) return true;
    }
  }

  // The last two digits of every year of the range, by absolute value.
  std::array<bool, 100> twoDigits{};
  std::array<bool, 10> oneDigit{};
  if (hi >= 0) MarkYearEndings(std::max<std::int64_t>(lo, 0), hi, twoDigits, oneDigit);
  if (lo < 0) MarkYearEndings(-std::min<std::int64_t>(hi, -1), -lo, twoDigits, oneDigit);

  for (size_t i = 0; i + 1 < n; ++i) {
    const char c = lastModified[i];
    if (c != '/' && c != ' ' && c != '-') continue;
    if (!IsDigit(lastModified[i + 1])) continue;
    const int d1 = lastModified[i + 1] - '0';
    if (oneDigit[d1]) return true;
    if (i + 2 < n && IsDigit(lastModified[i + 2]) &&
        twoDigits[d1 * 10 + (lastModified[i + 2] - '0')])
      return true;
  }
  return false;
}

bool IsRecentDocument(std::string_view lastModified, const CrawlSettings& settings,
                      std::int32_t currentYear) {
  if (settings.IncludeUnknownDates == 1 && lastModified == "Unknown") return true;
  return ContainsYearInRange(lastModified, settings.OldestYear, currentYear);
}

namespace {

// Judged by the status code, a page that arrives here was answered below
// 400, and only a title that reads as an error message makes it an error
// page; else the title, the META description and the text are looked at.
void JudgeErrorPage(SaveDecision& d, const SaveInput& input, const CrawlSettings& settings) {
  if (settings.JudgeByStatus == 1) {
    if (const auto error = ErrorPageTitleText(d.page.Title)) d.errors.push_back(*error);
  } else {
    d.errors = ErrorPageTexts(d.page.Title, input.metaDescription, input.bodyText);
  }
  if (!d.errors.empty()) {
    d.error = d.errors.front();
    d.mayBeSaved = false;
    d.notSavedBy = "error page";
  }
}

// The excluded and targeted keywords, read in the whole description.
void ApplyKeywordRules(SaveDecision& d, const std::string& loweredDescription,
                       const CrawlSettings& settings) {
  for (const auto& entry : settings.ExcludeKeywords) {
    if (!entry.empty() && ContainsNoCase(loweredDescription, entry) && d.mayBeSaved) {
      d.mayBeSaved = false;
      d.notSavedBy = "excluded keyword";
    }
  }
  std::int64_t targeted = 0;
  std::int64_t found = 0;
  for (const auto& entry : settings.TargetedKeywords) {
    if (entry.empty()) continue;
    ++targeted;
    if (ContainsNoCase(loweredDescription, entry)) ++found;
  }
  if (targeted > 0 && d.mayBeSaved) {
    if (settings.RequireAllTargeted == 1) {
      d.mayBeSaved = found == targeted;
    } else if (settings.RequireAllTargeted == 0) {
      d.mayBeSaved = found > 0;
    }
    // Any other value: the targeted list is not applied.
    if (!d.mayBeSaved) d.notSavedBy = "targeted keywords missing";
  }
}

}  // namespace

SaveDecision ApplySaveRules(const SaveInput& input, const CrawlSettings& settings,
                            std::int32_t currentYear) {
  SaveDecision d;
  d.page = input.page;
  d.mayBeSaved = input.mayBeSaved;
  if (!d.mayBeSaved) d.notSavedBy = "excluded domain";
  PageInfo& page = d.page;

  // 1. Error pages, on the uncut title.
  if (d.mayBeSaved) JudgeErrorPage(d, input, settings);

  // With HTMLSTANDARD the fields are UTF-8: the cuts count characters.
  const bool utf8 = settings.HtmlStandard == 1;
  const auto length = [utf8](std::string_view t) {
    return utf8 ? static_cast<Pos>(text::Utf8Length(t)) : Length(t);
  };
  const auto cut = [utf8](std::string_view t, Pos count) {
    return utf8 ? text::Utf8Prefix(t, static_cast<std::size_t>(std::max<Pos>(count, 0)))
                : text::Copy(t, 1, count);
  };
  // 2. Title cut-off. A cut-off of 0 or below leaves only "...".
  if (length(page.Title) > settings.TitleCutOff) {
    page.Title = cut(page.Title, settings.TitleCutOff) + "...";
  }

  // 3. META description required.
  const Pos metaLength = Length(input.metaDescription);
  if (settings.DescriptionRequired == 1 && metaLength < 15 && d.mayBeSaved) {
    d.mayBeSaved = false;
    d.notSavedBy = "no META description";
  }

  // 4. Description choice. "On" is the value 1 throughout, as the analysis
  // reads it, so that the body text is used here exactly when the analysis
  // has stripped it. A META description of exactly 10 characters gives no
  // description; step 5 refuses such a page either way.
  const bool metaFirst = settings.MetaDescriptionFirst == 1;
  if (!metaFirst || metaLength < 10) {
    page.Description = input.bodyText;
  } else if (metaLength > 10) {
    page.Description = input.metaDescription;
  } else {
    page.Description.clear();
  }

  // 5. A description of 10 characters or fewer ends the decision.
  if (Length(page.Description) <= 10) {
    if (d.notSavedBy.empty()) d.notSavedBy = "description too short";
    return d;
  }

  // 6. Keywords cut.
  if (length(page.Keywords) > 250) page.Keywords = cut(page.Keywords, 250);

  // 7. and 8. The keyword rules read the whole description. Empty entries
  // (which the settings file never yields) are no keywords and are skipped.
  ApplyKeywordRules(d, text::LowerAZ(page.Description), settings);

  // 9. Date: an old document is logged and still saved.
  if (d.mayBeSaved && !IsRecentDocument(page.LastModified, settings, currentYear)) {
    d.error = ErrorCategory::OldDocument;
    d.errors.push_back(ErrorCategory::OldDocument);
  }

  // 10. Description cut.
  if (settings.DescriptionLength > 0 && length(page.Description) > settings.DescriptionLength) {
    page.Description = cut(page.Description, settings.DescriptionLength);
  }

  // 11. A title of 4 characters or fewer ends the decision.
  if (Length(page.Title) <= 4) {
    if (d.notSavedBy.empty()) d.notSavedBy = "title too short";
    return d;
  }

  // 12. and 13.
  d.reachesRequeueStep = true;
  d.saved = d.mayBeSaved;
  return d;
}

PageInfo StoredFields(PageInfo page, bool keepApostrophes) {
  for (std::string* field : {&page.Title, &page.Description, &page.Keywords}) {
    if (!keepApostrophes) *field = text::ReplaceAll(*field, "'", "");
    *field = text::TrimLeftBlanks(text::TrimRightBlanks(*field));
  }
  return page;
}

}  // namespace quarvel
