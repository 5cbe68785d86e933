/*
 * Checks the error log against real files in a temporary folder, with a fake clock, pump and
 * desktop in place of the real ones. An entry passes through fixed stages: the HTML file, the text
 * file, one pump, then the session's error count and the flag ErrorLoggedForPage. A failure at one
 * stage stops the later ones, and a set flag turns further calls into no-ops until the caller
 * clears it. The later tests cover clearing and showing the log, which are free functions that
 * find the files by folder.
 */
#include "reports/ErrorLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::FakeClock;
using testing::FakeDesktop;
using testing::FakePump;
using testing::TempFolder;

class ErrorLogTest : public ::testing::Test {
 protected:
  // The log member is already built when this body runs, yet the tests see the time set here in
  // its entries, so the log must read the clock at each write and not keep a copy from
  // construction.
  ErrorLogTest() {
    clock.shortDate = "20/12/2026";
    clock.now = (9 * 3600 + 5 * 60 + 7) * 1000LL;  // 09:05:07
    // Opens session 1. Without it the counters would ignore each error and SessionErrors(1) would
    // stay 0.
    stats.BeginSession(0);
  }

  TempFolder dir;
  FakeClock clock;
  FakePump pump;
  SessionStats stats;
  // Declared last because members are built in declaration order and this one takes the four above
  // it. Moving it up would hand it objects that do not exist yet.
  ErrorLog log{stats, clock, pump, dir.path()};
};

TEST_F(ErrorLogTest, FirstEntryCreatesBothFilesAndLaterEntriesAppend) {
  log.WriteErrorLog("Server Error", "http://a.example/x,y");
  EXPECT_EQ(dir.Read("error.html"),
            "<font face=\"verdana,arial\" size=\"2\">20/12/2026 09:05:07<br><b>URL:</b> "
            "<a href=\"http://a.example/x,y\">http://a.example/x,y</a><br><b>Error:</b> Server "
            "Error</font><br><br>\r\n");
  // The comma inside the URL is not quoted: the line holds five fields.
  EXPECT_EQ(dir.Read("error.txt"), "20/12/2026,09:05:07,http://a.example/x,y,Server Error\r\n");
  EXPECT_TRUE(log.ErrorLoggedForPage);
  EXPECT_EQ(stats.SessionErrors(1), 1);

  // A second failure in the same page cycle writes and counts nothing.
  log.WriteErrorLog("Timed Out", "http://a.example/other");
  // Only the count is checked here. That nothing was written shows in the whole-file comparisons
  // below, which have no entry for this URL.
  EXPECT_EQ(stats.SessionErrors(1), 1);

  // The next page cycle clears the flag; its entry goes after the first.
  log.ErrorLoggedForPage = false;
  // The clock counts milliseconds, so 1000 moves the stamp from 09:05:07 to 09:05:08.
  clock.now += 1000;
  log.WriteErrorLog("File Not Found", "http://b.example/");
  EXPECT_EQ(dir.Read("error.html"),
            "<font face=\"verdana,arial\" size=\"2\">20/12/2026 09:05:07<br><b>URL:</b> "
            "<a href=\"http://a.example/x,y\">http://a.example/x,y</a><br><b>Error:</b> Server "
            "Error</font><br><br>\r\n"
            "<font face=\"verdana,arial\" size=\"2\">20/12/2026 09:05:08<br><b>URL:</b> "
            "<a href=\"http://b.example/\">http://b.example/</a><br><b>Error:</b> File Not "
            "Found</font><br><br>\r\n");
  EXPECT_EQ(dir.Read("error.txt"),
            "20/12/2026,09:05:07,http://a.example/x,y,Server Error\r\n"
            "20/12/2026,09:05:08,http://b.example/,File Not Found\r\n");
  EXPECT_EQ(stats.SessionErrors(1), 2);
}

TEST_F(ErrorLogTest, EntriesGoAfterWhatTheFilesAlreadyHold) {
  dir.Write("error.html", "old html\r\n");
  dir.Write("ERROR.TXT", "old text\r\n");  // matched without regard to case
  log.WriteErrorLog("Old Document", "http://c.example/");
  // Ten characters are the eight of "old html" plus the line end, so this proves that the old
  // content still comes first.
  EXPECT_EQ(dir.Read("error.html").substr(0, 10), "old html\r\n");
  EXPECT_EQ(dir.Read("ERROR.TXT"),
            "old text\r\n20/12/2026,09:05:07,http://c.example/,Old Document\r\n");
  // Guards against a second file beside ERROR.TXT. It needs a file system that tells upper from
  // lower case; elsewhere both names would reach the same file.
  EXPECT_FALSE(std::filesystem::exists(dir / "error.txt"));
}

TEST_F(ErrorLogTest, HostileUrlIsEscapedInTheHtmlLogOnly) {
  // Holds the double quote, both angle brackets and the ampersand, which the HTML log must replace
  // in the link target as well as in the visible text. The single quotes stay as they are.
  const std::string url = "http://host/\"><script>alert('x&y')</script>";
  log.WriteErrorLog("Page Moved", url);
  const std::string escaped = "http://host/&quot;&gt;&lt;script&gt;alert('x&amp;y')&lt;/script&gt;";
  EXPECT_EQ(
      dir.Read("error.html"),
      "<font face=\"verdana,arial\" size=\"2\">20/12/2026 09:05:07<br><b>URL:</b> <a href=\"" +
          escaped + "\">" + escaped + "</a><br><b>Error:</b> Page Moved</font><br><br>\r\n");
  EXPECT_EQ(dir.Read("error.txt"), "20/12/2026,09:05:07," + url + ",Page Moved\r\n");
}

TEST_F(ErrorLogTest, PumpsAfterBothFilesAndCountsAfterThePump) {
  // Runs inside WriteErrorLog and looks at the state halfway: both entries can already be read
  // back from disk, while the count and the flag are still untouched.
  pump.onPump = [&](int) {
    EXPECT_FALSE(dir.Read("error.html").empty());
    EXPECT_FALSE(dir.Read("error.txt").empty());
    EXPECT_EQ(stats.SessionErrors(1), 0);
    EXPECT_FALSE(log.ErrorLoggedForPage);
  };
  log.WriteErrorLog("Unauthorized", "http://d.example/");
  EXPECT_EQ(pump.count, 1);
  EXPECT_EQ(stats.SessionErrors(1), 1);
  log.WriteErrorLog("Unauthorized", "http://d.example/");
  // The flag is set by now, so the repeated call returns before it reaches the pump.
  EXPECT_EQ(pump.count, 1);
}

TEST_F(ErrorLogTest, TextFileThatCannotBeOpenedCostsTheCountAndKeepsTheFlagClear) {
  // A directory with the file's name makes the open fail whatever rights the test runs with.
  std::filesystem::create_directory(dir / "error.txt");
  log.WriteErrorLog("Bad Request", "http://e.example/");
  EXPECT_FALSE(log.ErrorLoggedForPage);
  EXPECT_EQ(stats.SessionErrors(1), 0);
  EXPECT_EQ(pump.count, 0);
  // The same page cycle tries again and writes another HTML entry.
  log.WriteErrorLog("Server Error", "http://e.example/");
  // The HTML entry is written before the text file is opened, so each failed try leaves one
  // behind. Because the flag stayed clear, both messages are found.
  const std::string html = dir.Read("error.html");
  EXPECT_NE(html.find("Bad Request"), std::string::npos);
  EXPECT_NE(html.find("Server Error"), std::string::npos);
  EXPECT_EQ(stats.SessionErrors(1), 0);
}

TEST_F(ErrorLogTest, HtmlFileThatCannotBeOpenedWritesNothing) {
  std::filesystem::create_directory(dir / "error.html");
  log.WriteErrorLog("In Robots.txt", "http://f.example/");
  // The HTML file is opened first, and its failure ends the call before the text file is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "error.txt"));
  EXPECT_FALSE(log.ErrorLoggedForPage);
  EXPECT_EQ(stats.SessionErrors(1), 0);
}

TEST_F(ErrorLogTest, ClearMakesTwoEmptyFilesAndKeepsTheCounters) {
  // A pump of its own keeps the pumps of clearing apart from the one that WriteErrorLog makes on
  // the fixture's pump.
  FakePump clearPump;
  ClearErrorLog(clearPump, dir.path());  // no files yet
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "error.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "error.txt"));
  EXPECT_EQ(dir.Read("error.html"), "");
  EXPECT_EQ(dir.Read("error.txt"), "");

  log.WriteErrorLog("URL Corrupt", "");
  // Makes sure there is something to remove; otherwise the checks after the second clear would
  // pass on files that were empty anyway.
  ASSERT_FALSE(dir.Read("error.txt").empty());
  ClearErrorLog(clearPump, dir.path());
  EXPECT_EQ(dir.Read("error.html"), "");
  EXPECT_EQ(dir.Read("error.txt"), "");
  EXPECT_EQ(stats.SessionErrors(1), 1);
  // One pump for each of the two calls, whether or not the files existed before.
  EXPECT_EQ(clearPump.count, 2);
}

TEST_F(ErrorLogTest, ClearThatCannotCreateTheHtmlFileThrowsAndLeavesTheTextFile) {
  std::filesystem::create_directory(dir / "error.html");
  dir.Write("error.txt", "kept\r\n");
  FakePump clearPump;
  // The HTML file comes first here too, so the exception leaves before the text file is emptied
  // and before the pump runs.
  EXPECT_THROW(ClearErrorLog(clearPump, dir.path()), std::system_error);
  EXPECT_EQ(dir.Read("error.txt"), "kept\r\n");
  EXPECT_EQ(clearPump.count, 0);
}

TEST_F(ErrorLogTest, ShowOpensTheHtmlLogWhetherOrNotItExists) {
  FakeDesktop desktop;
  FakePump showPump;
  // No entry has been written yet, so the path is handed to the desktop without a check that the
  // file exists.
  ShowErrorLog(desktop, showPump, dir.path());
  log.WriteErrorLog("Server Error", "http://g.example/");
  ShowErrorLog(desktop, showPump, dir.path());
  ASSERT_EQ(desktop.documents.size(), 2u);
  EXPECT_EQ(desktop.documents[0], (dir / "error.html").string());
  EXPECT_EQ(desktop.documents[1], (dir / "error.html").string());
  EXPECT_EQ(showPump.count, 2);
}

// Restores the current directory at the end of a test that moves it.
class InFolder {
 public:
  // The old directory is saved before the move. If the move throws, the object was never built,
  // its destructor does not run, and the current directory is still the old one.
  explicit InFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ErrorLogFolder, BareNamesLieInTheCurrentDirectory) {
  TempFolder dir;
  FakeClock clock;
  FakePump pump;
  FakeDesktop desktop;
  SessionStats stats;
  stats.BeginSession(0);
  // Declared after dir so that it is destroyed first: the process leaves the folder before the
  // TempFolder goes away.
  InFolder here(dir.path());
  ErrorLog log(stats, clock, pump);
  log.WriteErrorLog("Timed Out", "http://h.example/");
  EXPECT_EQ(dir.Read("error.txt"), "20/12/2026,12:00:00,http://h.example/,Timed Out\r\n");
  ShowErrorLog(desktop, pump);
  ASSERT_EQ(desktop.documents.size(), 1u);
  // Compared with the current directory and not with dir.path(), since the two can be spelled
  // differently when the temporary folder is reached through a symbolic link.
  EXPECT_EQ(std::filesystem::path(desktop.documents[0]),
            std::filesystem::current_path() / "error.html");
  ClearErrorLog(pump);
  EXPECT_EQ(dir.Read("error.txt"), "");
}

}  // namespace
}  // namespace quarvel
