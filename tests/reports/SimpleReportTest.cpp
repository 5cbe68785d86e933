#include "reports/SimpleReport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/Installation.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::FakeClock;
using testing::FakeDesktop;
using testing::FakePump;
using testing::TempFolder;

// Session times and the fake clock are in milliseconds, and a session time of 8 * kHour appears as
// 08:00:00.
constexpr long long kSecond = 1000;
constexpr long long kHour = 3600 * kSecond;

// The stamp is the time a FakeClock has when a test leaves it alone, so this text fits only
// reports written without moving the clock. It ends right after the heading row's closing tag,
// where the first session row follows without a line break.
const std::string kHead =
    "<body bgcolor=\"#FFFFFF\" text=\"#000000\" link=\"#000000\" vlink=\"#000000\">\r\n"
    "<html>\r\n<head>\r\n<title>Quarvel - Simple Report</title>\r\n</head>\r\n\r\n<body>\r\n"
    "<p><strong><font face=\"arial\">Quarvel - Simple Report&nbsp;&nbsp;(20/12/2026 - "
    "12:00:00) </font></strong></p>\r\n"
    "<table border=\"0\" cellpadding=\"0\" width=\"100%\">\r\n<tr>\r\n"
    "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
    "size=\"2\"><strong>Session Start</strong></font></td>\r\n"
    "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
    "size=\"2\"><strong>Session Stop</strong></font></td>\r\n"
    "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
    "size=\"2\"><strong>URLs Indexed</strong></font></td>\r\n"
    "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
    "size=\"2\"><strong>URLs Attempted</strong></font></td>\r\n"
    "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
    "size=\"2\"><strong><a href = \"error.html\">Errors</a></strong></font></td>\r\n"
    "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
    "size=\"2\"><strong>Success Rate</strong></font></td>\r\n"
    "</tr>";

const std::string kFoot =
    "</table><p><font face=\"Arial\" size=\"1\">More information will be added in future "
    "versions<br>\r\n<a href=\"http://www.quarvel.example/\">Zanterra</a></font></p>\r\n"
    "</body>\r\n</html>";

// Opens a cell of a session row. Heading cells carry a background colour after the width, so this
// text does not match them, and the row count further down relies on that.
const std::string kCell = "<td width=\"13%\"><font color=\"#000000\" face=\"arial\" size=\"2\">";

// Takes finished text for times and rate, so the tests state the expected rounding and formatting
// themselves and do not repeat the report's arithmetic.
std::string Row(const std::string& start, const std::string& stop, const std::string& indexed,
                const std::string& attempted, const std::string& errors, const std::string& rate) {
  return "<tr>\r\n" + kCell + start + "</font></td>" + kCell + stop + "</font></td>" + kCell +
         indexed + "</td>\r\n" + kCell + attempted + "</td>\r\n" + kCell + errors + "</td>\r\n" +
         kCell + rate + "</td>\r\n</tr>";
}

// Plays a whole crawl in the order flag, session, counts, end. With running set, the stop argument
// is ignored and the flag stays on. The flag belongs to the whole SessionStats and a finished
// session clears it again, so a running session must be added last.
void AddSession(SessionStats& stats, long long start, long long stop, int indexed, int attempted,
                int errors, bool running = false) {
  stats.SetCrawlInProgress(true);
  stats.BeginSession(start);
  for (int i = 0; i < attempted; ++i) stats.AddUrlAttempted();
  for (int i = 0; i < indexed; ++i) stats.AddUrlIndexed();
  for (int i = 0; i < errors; ++i) stats.AddSessionError();
  if (!running) {
    stats.SetCrawlInProgress(false);
    stats.SetSessionStop(stop);
  }
}

class SimpleReportTest : public ::testing::Test {
 protected:
  // Only the report itself may be left in the folder: no temporary files.
  void ExpectOnlyTheReport() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename(), "simple.html");
    }
  }

  TempFolder dir;
  FakeClock clock;
  FakePump pump;
  SessionStats stats;
};

TEST_F(SimpleReportTest, WithoutSessionsHoldsTheHeadingRowOnly) {
  WriteSimpleReport(stats, clock, pump, dir.path());
  EXPECT_EQ(dir.Read("simple.html"), kHead + kFoot);
  // These four pumps belong to the report itself; each session adds two more, one before its row
  // is built and one before it is written.
  EXPECT_EQ(pump.count, 4);
  ExpectOnlyTheReport();
}

TEST_F(SimpleReportTest, RowsShowEachSessionAndTheRunningOneInProgress) {
  // 7 of 9 is 77.7 percent and the report shows 77%, so the rate is cut off and not rounded.
  AddSession(stats, 8 * kHour, 9 * kHour + 30 * kSecond, 7, 9, 2);
  AddSession(stats, 10 * kHour, 10 * kHour + 5 * kSecond, 3, 3, 0);
  AddSession(stats, 23 * kHour, 1 * kHour, 0, 4, 4);  // ran past midnight
  // Zero attempts must give 0% and not a division by zero. Its stop time of 0 reads as midnight,
  // 00:00:00, even though a crawl is in progress when the report is written: only the newest
  // session may say "In Progress".
  AddSession(stats, 11 * kHour, 0, 0, 0, 0);          // empty que
  AddSession(stats, 11 * kHour + 59 * kSecond, 0, 1, 2, 1, /*running=*/true);
  WriteSimpleReport(stats, clock, pump, dir.path());
  EXPECT_EQ(dir.Read("simple.html"), kHead + Row("08:00:00", "09:00:30", "7", "9", "2", "77%") +
                                         Row("10:00:00", "10:00:05", "3", "3", "0", "100%") +
                                         Row("23:00:00", "01:00:00", "0", "4", "4", "0%") +
                                         Row("11:00:00", "00:00:00", "0", "0", "0", "0%") +
                                         Row("11:00:59", "In Progress", "1", "2", "1", "50%") +
                                         kFoot);
  EXPECT_EQ(pump.count, 4 + 2 * 5);
}

// Sessions that counted their error-log entries by text get a second table,
// one row per text; a report of sessions that did not stays as it was.
TEST_F(SimpleReportTest, SessionsThatCountErrorKindsListThemBelowTheRows) {
  AddSession(stats, 8 * kHour, 9 * kHour, 1, 3, 0);
  stats.AddErrorKind("Not Found (404)");  // not counted: the session does not count kinds
  stats.BeginSession(10 * kHour);
  stats.CountErrorKinds();
  for (const char* text : {"Not Found (404)", "Connection Refused", "Not Found (404)", "A<b>"}) {
    stats.AddErrorKind(text);
    stats.AddSessionError();
  }
  stats.SetSessionStop(11 * kHour);
  WriteSimpleReport(stats, clock, pump, dir.path());
  const auto kind = [](const std::string& text, const std::string& count) {
    return "<tr>\r\n" + kCell + "10:00:00</font></td>" + kCell + text + "</font></td>" + kCell +
           count + "</font></td>\r\n</tr>";
  };
  const std::string heading =
      "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
      "size=\"2\"><strong>";
  EXPECT_EQ(dir.Read("simple.html"),
            kHead + Row("08:00:00", "09:00:00", "1", "3", "0", "33%") +
                Row("10:00:00", "11:00:00", "0", "0", "4", "0%") +
                "</table><p><strong><font face=\"arial\">Errors by kind</font></strong></p>\r\n"
                "<table border=\"0\" cellpadding=\"0\" width=\"100%\">\r\n<tr>\r\n" +
                heading + "Session Start</strong></font></td>\r\n" + heading +
                "Error</strong></font></td>\r\n" + heading +
                "Entries</strong></font></td>\r\n</tr>" + kind("A&lt;b&gt;", "1") +
                kind("Connection Refused", "1") + kind("Not Found (404)", "2") + kFoot);
  EXPECT_TRUE(stats.ErrorKinds(1).empty());
}

TEST_F(SimpleReportTest, ListsSessionsBeyondTheHundredth) {
  // Session 101 indexes 101 % 3 = 2 of 3 pages, which gives 66%. It starts at 101 seconds,
  // 00:01:41, and stops one millisecond later, so both times look the same.
  for (int i = 1; i <= 101; ++i) AddSession(stats, i * kSecond, i * kSecond + 1, i % 3, 3, 0);
  WriteSimpleReport(stats, clock, pump, dir.path());
  const std::string report = dir.Read("simple.html");
  size_t rows = 0;
  for (size_t at = report.find("<tr>\r\n" + kCell); at != std::string::npos;
       at = report.find("<tr>\r\n" + kCell, at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 101u);
  EXPECT_EQ(report.substr(report.size() - kFoot.size()), kFoot);
  // The last row must stand directly before the foot, which also shows that the sessions come out
  // in order.
  EXPECT_NE(report.find(Row("00:01:41", "00:01:41", "2", "3", "0", "66%") + kFoot),
            std::string::npos);
}

TEST_F(SimpleReportTest, EachRowShowsTheCountersAsTheyAreWhenItIsBuilt) {
  AddSession(stats, 8 * kHour, 9 * kHour, 1, 1, 0);
  // Starts with zero counts. A report that read all the counters at the beginning would show this
  // row as "In Progress" with 0%, not as finished with 1 of 1.
  AddSession(stats, 9 * kHour, 0, 0, 0, 0, /*running=*/true);
  // Pumps 1 and 2 come before the head is written, 3 before row 1 is built and
  // 4 before it is written; the running session advances and ends there,
  // before row 2 is built.
  pump.onPump = [&](int n) {
    if (n == 4) {
      stats.AddUrlAttempted();
      stats.AddUrlIndexed();
      stats.SetCrawlInProgress(false);
      stats.SetSessionStop(9 * kHour + 10 * kSecond);
    }
  };
  WriteSimpleReport(stats, clock, pump, dir.path());
  EXPECT_EQ(dir.Read("simple.html"), kHead + Row("08:00:00", "09:00:00", "1", "1", "0", "100%") +
                                         Row("09:00:00", "09:00:10", "1", "1", "0", "100%") +
                                         kFoot);
}

TEST_F(SimpleReportTest, RewritesAnOldReportWhole) {
  // Longer than the new report, so any tail left by writing over the old bytes would break the
  // comparison. The existing spelling of the name must survive as well, with no simple.html beside
  // it.
  dir.Write("Simple.HTML", std::string(20000, 'x'));  // matched without regard to case
  AddSession(stats, 8 * kHour, 9 * kHour, 0, 0, 0);
  WriteSimpleReport(stats, clock, pump, dir.path());
  EXPECT_EQ(dir.Read("Simple.HTML"),
            kHead + Row("08:00:00", "09:00:00", "0", "0", "0", "0%") + kFoot);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "Simple.HTML");
  }
}

TEST_F(SimpleReportTest, TheMakersHomePageIsLinkedFromTheFoot) {
  EXPECT_EQ(MakerHomePage(), std::string("http://") + kMakerHost + "/");
  // The last argument replaces the address in the foot; the link text stays the same.
  WriteSimpleReport(stats, clock, pump, dir.path(), "http://127.0.0.1/home");
  const std::string report = dir.Read("simple.html");
  EXPECT_NE(report.find("<a href=\"http://127.0.0.1/home\">Zanterra</a>"), std::string::npos);
}

TEST_F(SimpleReportTest, ShowWritesTheReportAndOpensIt) {
  FakeDesktop desktop;
  AddSession(stats, 8 * kHour, 9 * kHour, 2, 4, 1);
  ShowSimpleReport(stats, clock, pump, desktop, dir.path());
  EXPECT_EQ(dir.Read("simple.html"),
            kHead + Row("08:00:00", "09:00:00", "2", "4", "1", "50%") + kFoot);
  ASSERT_EQ(desktop.documents.size(), 1u);
  EXPECT_EQ(desktop.documents[0], (dir / "simple.html").string());
  // Four for the report, two for its single row and one for opening it.
  EXPECT_EQ(pump.count, 4 + 2 + 1);
}

TEST_F(SimpleReportTest, AReportThatCannotBeWrittenIsStillOpenedAndLeavesNoLitter) {
  // The directory stands where the report should go, so the write fails. ShowSimpleReport must
  // neither throw nor stop before the desktop call.
  std::filesystem::create_directory(dir / "simple.html");
  FakeDesktop desktop;
  AddSession(stats, 8 * kHour, 9 * kHour, 2, 4, 1);
  ShowSimpleReport(stats, clock, pump, desktop, dir.path());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "simple.html"));
  EXPECT_EQ(desktop.documents.size(), 1u);
  // Compares names only, so the blocking directory passes and a leftover temporary file would not.
  ExpectOnlyTheReport();
}

TEST_F(SimpleReportTest, TwoReportsInARowDifferOnlyInTheHead) {
  AddSession(stats, 8 * kHour, 9 * kHour, 2, 4, 1);
  WriteSimpleReport(stats, clock, pump, dir.path());
  const std::string first = dir.Read("simple.html");
  // 61 seconds after 12:00:00 is 12:01:01, which changes both the minutes and the seconds of the
  // stamp.
  clock.now += 61 * kSecond;
  clock.shortDate = "21/12/2026";
  WriteSimpleReport(stats, clock, pump, dir.path());
  std::string second = dir.Read("simple.html");
  const std::string newStamp = "(21/12/2026 - 12:01:01)";
  const size_t at = second.find(newStamp);
  // Has to stop the test here, because replace() with npos as its position would throw.
  ASSERT_NE(at, std::string::npos);
  // Puts the first report's stamp back. If the texts are then equal, nothing else depends on the
  // clock or on an earlier run.
  second.replace(at, newStamp.size(), "(20/12/2026 - 12:00:00)");
  EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace quarvel
