#include "reports/SessionStats.h"

#include <gtest/gtest.h>

#include <vector>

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

// The reason of a session's end: the first one given stays, a failure
// outweighs the others, a session given none ran its que empty; the note
// says the counts and the time, also across midnight.
TEST(SessionStats, SessionEndKeepsTheFirstReasonUnlessAFailureFollows) {
  SessionStats stats;
  stats.SetSessionEnd(SessionEnd::Stopped);  // no session yet: nothing
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::QueEmpty);

  const struct {
    std::vector<SessionEnd> given;
    SessionEnd kept;
  } cases[] = {
      {{}, SessionEnd::QueEmpty},
      {{SessionEnd::Stopped}, SessionEnd::Stopped},
      {{SessionEnd::LostConnection, SessionEnd::Stopped}, SessionEnd::LostConnection},
      {{SessionEnd::PageLimit, SessionEnd::StopFile}, SessionEnd::PageLimit},
      {{SessionEnd::StopFile, SessionEnd::Failed}, SessionEnd::Failed},
      {{SessionEnd::Failed, SessionEnd::Stopped}, SessionEnd::Failed},
  };
  for (const auto& c : cases) {
    stats.BeginSession(0);
    for (SessionEnd end : c.given) stats.SetSessionEnd(end);
    EXPECT_EQ(stats.LastSessionEnd(), c.kept) << stats.SessionCount();
  }
  // A new session starts without a reason.
  stats.BeginSession(0);
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::QueEmpty);
}

TEST(SessionStats, SummarySaysTheCountsTheTimeAndTheReason) {
  SessionStats stats;
  stats.BeginSession(1000);
  for (int i = 0; i < 1234; ++i) stats.AddUrlAttempted();
  stats.AddUrlIndexed();
  stats.AddSessionError();
  stats.SetSessionEnd(SessionEnd::StopFile);
  stats.SetSessionStop(13'950);
  // Begun at 23:59:50, ended at 00:03:15 the next day.
  stats.BeginSession(24LL * 3600 * 1000 - 10'000);
  stats.AddUrlAttempted();
  stats.SetSessionStop(195'000);

  const SessionSummary first = stats.Summary(1);
  EXPECT_EQ(first.done, 1234);
  EXPECT_EQ(first.saved, 1);
  EXPECT_EQ(first.errors, 1);
  EXPECT_EQ(first.milliseconds, 12'950);
  EXPECT_EQ(first.reason, "stop.txt was found");
  EXPECT_EQ(first.text,
            "Session 1 ended: stop.txt was found. 1,234 pages done, 1 saved, 1 error, in 13.0 s.");
  const SessionSummary second = stats.Summary(2);
  EXPECT_EQ(second.milliseconds, 205'000);
  EXPECT_EQ(second.text,
            "Session 2 ended: the que is empty. 1 page done, 0 saved, 0 errors, in 3 min 25 s.");
  EXPECT_EQ(stats.Summary(3).text, "");
}

}  // namespace
}  // namespace quarvel
