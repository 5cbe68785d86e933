/*
 * Checks the per-session counters. BeginSession appends a session, and the later Add and
 * SetSessionStop calls go to the newest one, while reads take a session number that starts at 1.
 * Numbers without a session read as zero or false, and counts made before the first session are
 * dropped.
 */
#include "reports/SessionStats.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(SessionStats, StartsEmptyAndIgnoresCountsBeforeTheFirstSession) {
  SessionStats stats;
  EXPECT_EQ(stats.SessionCount(), 0);
  EXPECT_FALSE(stats.CrawlInProgress());
  stats.AddUrlIndexed();
  stats.AddUrlAttempted();
  stats.AddSessionError();
  stats.AddRequestFailed();
  stats.SetSessionStop(5);
  EXPECT_EQ(stats.SessionCount(), 0);
  // Covers a negative number, zero, and the first two real numbers, since none of them has a
  // session yet. A count that was kept by mistake would show at 1.
  for (int i : {-1, 0, 1, 2}) {
    EXPECT_EQ(stats.UrlsIndexed(i), 0);
    EXPECT_EQ(stats.UrlsAttempted(i), 0);
    EXPECT_EQ(stats.SessionErrors(i), 0);
    EXPECT_EQ(stats.RequestsFailed(i), 0);
    EXPECT_FALSE(stats.EveryRequestFailed(i));
    EXPECT_EQ(stats.SessionStart(i), 0);
    EXPECT_EQ(stats.SessionStop(i), 0);
  }
}

TEST(SessionStats, CountsGoToTheCurrentSessionOnly) {
  SessionStats stats;
  stats.SetCrawlInProgress(true);
  stats.BeginSession(1000);
  stats.AddUrlAttempted();
  stats.AddUrlAttempted();
  stats.AddUrlIndexed();
  stats.AddSessionError();
  // Failed requests and session errors are separate counters: one call to each leaves both at 1,
  // not one of them at 2.
  stats.AddRequestFailed();
  stats.SetSessionStop(2000);
  stats.SetCrawlInProgress(false);

  stats.BeginSession(3000);
  stats.AddSessionError();
  stats.AddSessionError();

  EXPECT_EQ(stats.SessionCount(), 2);
  EXPECT_EQ(stats.SessionStart(1), 1000);
  EXPECT_EQ(stats.SessionStop(1), 2000);
  EXPECT_EQ(stats.UrlsAttempted(1), 2);
  EXPECT_EQ(stats.UrlsIndexed(1), 1);
  EXPECT_EQ(stats.SessionErrors(1), 1);
  EXPECT_EQ(stats.RequestsFailed(1), 1);
  EXPECT_EQ(stats.SessionStart(2), 3000);
  // The stop time stays 0 until it is set; the 2000 of the first session does not carry over.
  EXPECT_EQ(stats.SessionStop(2), 0);
  EXPECT_EQ(stats.UrlsAttempted(2), 0);
  EXPECT_EQ(stats.UrlsIndexed(2), 0);
  EXPECT_EQ(stats.SessionErrors(2), 2);
  EXPECT_EQ(stats.RequestsFailed(2), 0);
  EXPECT_EQ(stats.SessionErrors(3), 0);
}

// A session reached nothing when it attempted pages and every request failed;
// errors of other kinds (an exclusion, a refused save) do not count.
TEST(SessionStats, EveryRequestFailedNeedsAttemptsThatAllFailed) {
  struct Case {
    int attempted, failed, otherErrors;
    bool everyFailed;
  };
  // With no attempts the answer is false, although 0 failures equal 0 attempts. In {3, 2, 1} the
  // failures and other errors add up to the 3 attempts, and in {2, 0, 2} the errors alone match
  // them, yet both are false because only failed requests count. In {3, 3, 2} the extra errors
  // change nothing.
  const Case cases[] = {
      {0, 0, 0, false}, {0, 0, 3, false}, {1, 1, 0, true},
      {3, 3, 2, true},  {3, 2, 1, false}, {2, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.attempted << " attempted, " << c.failed << " failed");
    SessionStats stats;
    stats.BeginSession(0);
    for (int k = 0; k < c.attempted; ++k) stats.AddUrlAttempted();
    for (int k = 0; k < c.failed; ++k) stats.AddRequestFailed();
    for (int k = 0; k < c.otherErrors; ++k) stats.AddSessionError();
    EXPECT_EQ(stats.RequestsFailed(1), c.failed);
    EXPECT_EQ(stats.EveryRequestFailed(1), c.everyFailed);
  }
}

// Session i gets i attempts and starts at i * 1000, so each value read back tells which session it
// came from. Reading 100, 101 and 105 would expose a fixed table of a hundred entries, or one that
// reuses old places, and 106 lies just past the end.
TEST(SessionStats, KeepsEverySessionBeyondTheHundredth) {
  SessionStats stats;
  for (int i = 1; i <= 105; ++i) {
    stats.BeginSession(i * 1000);
    for (int k = 0; k < i; ++k) stats.AddUrlAttempted();
    stats.SetSessionStop(i * 1000 + 1);
  }
  ASSERT_EQ(stats.SessionCount(), 105);
  EXPECT_EQ(stats.SessionStart(101), 101000);
  EXPECT_EQ(stats.SessionStop(101), 101001);
  EXPECT_EQ(stats.UrlsAttempted(101), 101);
  EXPECT_EQ(stats.UrlsAttempted(105), 105);
  EXPECT_EQ(stats.UrlsAttempted(100), 100);
  EXPECT_EQ(stats.UrlsAttempted(106), 0);
}

}  // namespace
}  // namespace quarvel
