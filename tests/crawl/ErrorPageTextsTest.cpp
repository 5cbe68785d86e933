// Every matching error-page test calls the error log, so that a test whose
// entry could not be written is followed by the next matching test of the
// same page, which tries again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/ErrorCategory.h"
#include "crawl/SaveRules.h"
#include "reports/ErrorLog.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using Texts = std::vector<std::string_view>;

TEST(ErrorPageTexts, EveryMatchingTestInItsOrder) {
  struct Case {
    const char* title;
    const char* meta;
    const char* body;
    Texts errors;
  };
  const Case cases[] = {
      {"Welcome", "", "Tools", {}},
      {"Not Found - Server Error",
       "",
       "",
       {ErrorCategory::FileNotFound, ErrorCategory::ServerError, ErrorCategory::ServerError}},
      {"Forbidden: it has moved", "", "", {ErrorCategory::Unauthorized, ErrorCategory::PageMoved}},
      // A match of the first group ends the tests: the title is not looked at.
      {"Server Error",
       "404 Not Found",
       "404 not found",
       {ErrorCategory::FileNotFound, ErrorCategory::FileNotFound}},
      {"Server Error",
       "",
       "the 404 Object Not Found page",
       {ErrorCategory::FileNotFound, ErrorCategory::ServerError, ErrorCategory::ServerError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(ErrorPageTexts(c.title, c.meta, c.body), c.errors);
    SaveInput in;
    in.page.Title = c.title;
    in.metaDescription = c.meta;
    in.bodyText = c.body;
    in.mayBeSaved = true;
    const SaveDecision d = ApplySaveRules(in, CrawlSettings{}, 2026);
    if (c.errors.empty()) continue;
    EXPECT_EQ(d.errors, c.errors);
    EXPECT_EQ(d.error, c.errors.front());
    EXPECT_FALSE(d.mayBeSaved);
  }
}

// The smallest log that fails once: error.txt is a folder while the first
// matching test writes, so that entry is lost and the flag stays clear; the
// next matching test of the page writes its entry to both files.
TEST(ErrorPageTexts, ATestWhoseEntryFailedIsFollowedByTheNextOne) {
  testing::TempFolder folder;
  SessionStats stats;
  testing::FakeClock clock;
  testing::FakePump pump;
  ErrorLog log(stats, clock, pump, folder.path());
  std::filesystem::create_directory(folder / kErrorTextFile);
  SaveInput in;
  in.page.Title = "Not Found - Server Error";
  in.mayBeSaved = true;
  const SaveDecision d = ApplySaveRules(in, CrawlSettings{}, 2026);
  ASSERT_EQ(d.errors.size(), 3U);
  for (const std::string_view error : d.errors) {
    log.WriteErrorLog(error, "http://a.example/");
    if (log.ErrorLoggedForPage) break;
    std::filesystem::remove(folder / kErrorTextFile);  // the folder: the next write succeeds
  }
  EXPECT_TRUE(log.ErrorLoggedForPage);
  EXPECT_THAT(folder.Read(kErrorTextFile), ::testing::HasSubstr(",Server Error\r\n"));
}

}  // namespace
}  // namespace quarvel
