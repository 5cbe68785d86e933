// Sessions whose table writes fail or whose process ends between two commits:
// no page is lost, and no failure passes without a word. The faults come
// through the table engine's seam (data/FaultSeam.h): in this process by
// ArmFault, in a run of the program by QUARVEL_FAULT.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/ConnectivityProbe.h"
#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "data/FaultSeam.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::HttpResponse;
using ::testing::Not;
using testing::TempFolder;
using namespace std::chrono_literals;

const std::string kHarvik = testing::BinPath("harvik");
constexpr int kSitePages = 9;

// The fixture site: a home page and eight pages, each linking to the home
// page and the next two; every page passes the save rules of the tests.
std::vector<std::string> SiteUrls() {
  std::vector<std::string> urls = {"http://www.a.org/"};
  for (int i = 1; i < kSitePages; ++i)
    urls.push_back("http://www.a.org/p" + std::to_string(i) + ".htm");
  return urls;
}

void ServeSite(testing::HttpServer& server) {
  for (int i = 0; i < kSitePages; ++i) {
    std::string links = "<a href=\"/\">Home</a>";
    for (int j = i + 1; j <= i + 2 && j < kSitePages; ++j) {
      links += " <a href=\"/p" + std::to_string(j) + ".htm\">" + std::to_string(j) + "</a>";
    }
    const std::string title = i == 0 ? "Home of site A" : "Page " + std::to_string(i) + " of A";
    server.Serve("www.a.org", i == 0 ? "/" : "/p" + std::to_string(i) + ".htm",
                 HttpResponse::Page("<html><head><title>" + title +
                                    "</title>\r\n<meta name=\"description\" content=\"" + title +
                                    ", a page of the fixture site.\">\r\n</head><body>" + links +
                                    "</body></html>\r\n"));
  }
}

std::string Ini(int port) {
  return "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(port) +
         "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n[OPTIONS]\r\nFOLLOW=1\r\n";
}

std::vector<std::string> RawKeys(const TempFolder& folder, const char* file, const char* sql) {
  return testing::RawDb(folder / file).Column(sql);
}
std::vector<std::string> PagesOf(const TempFolder& f) {
  return RawKeys(f, "harvik.dat", "SELECT URL FROM Pages ORDER BY URL");
}
std::vector<std::string> QueOf(const TempFolder& f) {
  return RawKeys(f, "que.dat", "SELECT URL FROM Que ORDER BY URL");
}
std::vector<std::string> TrackOf(const TempFolder& f) {
  return RawKeys(f, "track.dat", "SELECT TRACK FROM Track ORDER BY TRACK");
}

// Every address of the track table is still queued or saved: none is known
// (so never queued again) while its page is missing. The fixture's pages all
// pass the save rules, so the error log has no entry that would explain one.
void ExpectNoUrlLost(const TempFolder& folder) {
  const std::vector<std::string> que = QueOf(folder), pages = PagesOf(folder);
  for (const std::string& url : TrackOf(folder)) {
    const bool queued = std::find(que.begin(), que.end(), url) != que.end();
    const bool saved = std::find(pages.begin(), pages.end(), url) != pages.end();
    EXPECT_TRUE(queued || saved) << url << " is tracked but neither queued nor saved";
  }
}

// Every queued address is in the track table, so link extraction never
// queues it a second time once it has been crawled.
void ExpectEveryQueuedTracked(const TempFolder& folder) {
  const std::vector<std::string> track = TrackOf(folder);
  for (const std::string& url : QueOf(folder)) {
    EXPECT_TRUE(std::binary_search(track.begin(), track.end(), url))
        << url << " is queued but not tracked";
  }
}

testing::ToolRun RunHarvik(const TempFolder& folder, const std::string& fault,
                           const std::vector<std::string>& args = {"/start"}) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {
      {"HARVIK_HOME", folder.str()}, {"QT_QPA_PLATFORM", "offscreen"}, {"QUARVEL_FAULT", fault}};
  options.timeout = 60s;
  return testing::RunTool(kHarvik, args, "", options);
}

void PrepareFolder(const TempFolder& folder, int port, const std::string& extraIni = "") {
  CreateProgramTables(folder.path());
  folder.Write("harvik.ini", Ini(port) + extraIni);
  testing::RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('http://www.a.org/')");
  testing::RawDb(folder / "track.dat").MustExec("INSERT INTO Track VALUES ('http://www.a.org/')");
}

TEST(TableFaults, ACrashOrAFailedCommitAtAnyPointOfABatchLosesNoPage) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  const std::string local = GetLocalAddress();
  ASSERT_FALSE(local.empty() || local == "127.0.0.1" || local == "0.0.0.0")
      << "harvik would find the connection lost on a machine without an address";
  testing::HttpServer server;
  ServeSite(server);
  // Each commit of a batch in its order (database, que, track), early in the
  // crawl and later on, the process ending right after it or the commit
  // failing.
  const std::vector<std::string> points = {"after-commit", "fail-commit"};
  const std::vector<std::string> files = {"harvik.dat", "que.dat", "track.dat"};
  for (const std::string& point : points) {
    for (const std::string& file : files) {
      for (const int nth : {2, 4}) {
        const std::string fault = point + ":" + file + ":" + std::to_string(nth);
        SCOPED_TRACE(fault);
        TempFolder folder;
        PrepareFolder(folder, server.Port());
        const testing::ToolRun broken = RunHarvik(folder, fault);
        if (point == "after-commit") {
          EXPECT_EQ(broken.status, kFaultExitStatus) << broken.err;
        } else {
          // A failed commit ends the run with the file and the reason, and
          // the counts printed are those of the files.
          EXPECT_EQ(broken.status, 1) << broken.err;
          EXPECT_THAT(broken.err, HasSubstr(file));
          EXPECT_THAT(broken.err, HasSubstr("the disk is full"));
          EXPECT_THAT(broken.out,
                      HasSubstr("Database: " + std::to_string(PagesOf(folder).size()) +
                                "\nQue: " + std::to_string(QueOf(folder).size()) +
                                "\nTrack: " + std::to_string(TrackOf(folder).size()) + "\n"));
        }
        EXPECT_LT(PagesOf(folder).size(), static_cast<size_t>(kSitePages));
        ExpectNoUrlLost(folder);
        const testing::ToolRun rest = RunHarvik(folder, "");
        EXPECT_EQ(rest.status, 0) << rest.err;
        EXPECT_EQ(PagesOf(folder), SiteUrls());
        EXPECT_THAT(QueOf(folder), ::testing::IsEmpty());
        EXPECT_EQ(TrackOf(folder), SiteUrls());
      }
    }
  }
}

// With the logs' writes gathered, a crash right after any commit of a batch
// finds every committed page in the files: the commit had reached the
// system when it returned, though the process ends before closing a table.
TEST(TableFaults, WithGatheredLogWritesACrashAfterACommitLosesNoPage) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  testing::HttpServer server;
  ServeSite(server);
  for (const char* file : {"harvik.dat", "que.dat", "track.dat"}) {
    for (const int nth : {2, 4}) {
      const std::string fault = std::string("after-commit:") + file + ":" + std::to_string(nth);
      SCOPED_TRACE(fault);
      TempFolder folder;
      PrepareFolder(folder, server.Port(), "[CONNECTION]\r\nGATHERLOG=1\r\n");
      const testing::ToolRun broken = RunHarvik(folder, fault);
      EXPECT_EQ(broken.status, kFaultExitStatus) << broken.err;
      // By the fourth commit of a table pages have been saved.
      if (nth == 4) {
        EXPECT_GT(PagesOf(folder).size(), 0U);
      }
      EXPECT_LT(PagesOf(folder).size(), static_cast<size_t>(kSitePages));
      EXPECT_EQ(testing::RawDb(folder / "harvik.dat").Column("PRAGMA integrity_check"),
                std::vector<std::string>{"ok"});
      ExpectNoUrlLost(folder);
      const testing::ToolRun rest = RunHarvik(folder, "");
      EXPECT_EQ(rest.status, 0) << rest.err;
      EXPECT_EQ(PagesOf(folder), SiteUrls());
      EXPECT_THAT(QueOf(folder), ::testing::IsEmpty());
      EXPECT_EQ(TrackOf(folder), SiteUrls());
    }
  }
}

// A crash right after any commit of the que, before the track table's commit
// of the same batch: the next start of the program tracks every queued
// address, and the crawl ends with the track table of a crawl without a crash.
TEST(TableFaults, ACrashBetweenTheQueAndTheTrackCommitLeavesTheTrackWhole) {
  ASSERT_TRUE(std::filesystem::exists(kHarvik)) << "build the harvik target first";
  testing::HttpServer server;
  ServeSite(server);
  int killed = 0;
  for (int nth = 1; nth <= 30; ++nth) {
    SCOPED_TRACE("after-commit:que.dat:" + std::to_string(nth));
    TempFolder folder;
    PrepareFolder(folder, server.Port());
    const testing::ToolRun broken =
        RunHarvik(folder, "after-commit:que.dat:" + std::to_string(nth));
    if (broken.status == 0) break;  // past the crawl's last que commit
    ASSERT_EQ(broken.status, kFaultExitStatus) << broken.err;
    ++killed;
    const testing::ToolRun started = RunHarvik(folder, "", {});
    EXPECT_EQ(started.status, 0) << started.err;
    ExpectEveryQueuedTracked(folder);
    ExpectNoUrlLost(folder);
    const testing::ToolRun rest = RunHarvik(folder, "");
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(PagesOf(folder), SiteUrls());
    EXPECT_EQ(TrackOf(folder), SiteUrls());
  }
  EXPECT_GE(killed, 5) << "the crawl commits its que fewer times than the fixture needs";
}

class TableFaultSessionTest : public testing::SessionFixture {
 protected:
  TableFaultSessionTest() {
    settings.FollowLinks = 1;
    settings.FollowQuestionLinks = 0;
    settings.DomainExtensions = {".org"};
    settings.PageExtensions = {".htm"};
    ServeSite(server);
    testing::RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('http://www.a.org/')");
  }
  ~TableFaultSessionTest() override { DisarmFault(); }
};

TEST_F(TableFaultSessionTest, AFailedCommitOrAppendEndsTheSessionNamingTheFile) {
  struct Case {
    FaultPoint point;
    const char* file;
    int nth;
    std::chrono::milliseconds batch;
  };
  const Case cases[] = {
      {FaultPoint::FailCommit, "harvik.dat", 2, 100ms},
      {FaultPoint::FailCommit, "track.dat", 3, 0ms},
      {FaultPoint::FailAppend, "harvik.dat", 2, 100ms},
      {FaultPoint::FailAppend, "que.dat", 3, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.nth));
    crawler.SetBatchInterval(c.batch);
    ArmFault(c.point, c.file, c.nth);
    try {
      crawler.RunSession();
      ADD_FAILURE() << "the session ended without the failure";
    } catch (const EngineError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.file));
      EXPECT_THAT(e.what(), HasSubstr("the disk is full"));
    }
    EXPECT_FALSE(crawler.SessionRunning());
    EXPECT_FALSE(data.Pages().Active() || data.Que().Active() || data.Track().Active());
    // The counts shown are the files' own, not those of the work rolled back.
    EXPECT_EQ(view.panels[0], "Database: " + std::to_string(PagesOf(folder).size()));
    EXPECT_EQ(view.panels[1], "Que: " + std::to_string(QueOf(folder).size()));
    EXPECT_EQ(view.panels[2], "Track: " + std::to_string(TrackOf(folder).size()));
    EXPECT_EQ(view.left, std::to_string(QueOf(folder).size()));
    ExpectNoUrlLost(folder);
  }
  DisarmFault();
  crawler.RunSession();
  EXPECT_EQ(PagesOf(folder), SiteUrls());
}

TEST_F(TableFaultSessionTest, AQueHeldByAnotherProgramIsATableErrorNotACorruptUrl) {
  data.Que().SetBusyRetry(BusyRetry{2, 10ms});
  testing::RawDb holder(folder / "que.dat");
  holder.MustExec("BEGIN IMMEDIATE");
  holder.MustExec("DELETE FROM \"Que\" WHERE 0");
  try {
    crawler.RunSession();
    ADD_FAILURE() << "the session ended without the failure";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr("que.dat"));
    EXPECT_THAT(e.what(), HasSubstr("in use by another program"));
  }
  holder.MustExec("ROLLBACK");
  EXPECT_THAT(folder.Read("error.txt"), Not(HasSubstr("URL Corrupt")));
  EXPECT_EQ(QueOf(folder), std::vector<std::string>{"http://www.a.org/"});
}

TEST_F(TableFaultSessionTest, ATableThatCanOnlyBeReadStopsWritingOperationsBeforeTheyStart) {
  // As root every file can be written: each body runs as "nobody", on a
  // folder that user may write, with one table file read-only for everyone.
  namespace fs = std::filesystem;
  fs::permissions(folder.path(), fs::perms::all);
  struct Case {
    const char* file;
    std::function<void()> operation;
  };
  const Case cases[] = {
      {"harvik.dat", [&] { crawler.RunSession(); }},
      {"que.dat",
       [&] {
         prompter.typed.push_back("http://www.b.org/");
         data.AddToQue();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const char* file : {"harvik.dat", "que.dat", "track.dat"}) {
      fs::permissions(folder / file,
                      std::string(file) == c.file
                          ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                          : fs::perms::all);
    }
    const std::string result = testing::RunUnprivileged([&]() -> std::string {
      if (::geteuid() == 0) return "still root";
      try {
        c.operation();
        return "no error";
      } catch (const EngineError& e) {
        return e.what();
      }
    });
    EXPECT_THAT(result, HasSubstr(c.file));
    EXPECT_THAT(result, HasSubstr("cannot be written: the file is read-only"));
    // Counting still opens a read-only table.
    const std::string counted = testing::RunUnprivileged([&]() -> std::string {
      try {
        data.RefreshTableCounts();
        return view.panels[0] + ", " + view.panels[1];
      } catch (const EngineError& e) {
        return e.what();
      }
    });
    EXPECT_EQ(counted, "Database: 0, Que: 1");
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(QueOf(folder), std::vector<std::string>{"http://www.a.org/"});
}

// A real disk that fills during a crawl: the program folder on a tmpfs of a
// few pages in a private mount namespace (root only: CI runs as root). The
// session ends with the engine's message and exit status 1, the counts it
// prints are those of the files, and no page or address is lost: a run with
// room to spare finishes the site.
TEST(TableFaults, AFullDiskEndsTheCrawlSayingSoAndLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  testing::HttpServer server;
  ServeSite(server);
  TempFolder folder;
  CreateProgramTables(folder.path());
  folder.Write("harvik.ini", Ini(server.Port()));
  testing::RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('http://www.a.org/')");
  std::filesystem::create_directory(folder / "mnt");
  // The three tables take 40 KB of the 180 KB, their write-ahead logs and
  // shared-memory files the rest after a few pages (with much less, the
  // tables cannot even be opened).
  const std::string line =
      "set -e; d='" + folder.str() + "'; mount -t tmpfs -o size=180k tmpfs \"$d/mnt\"; " +
      "cp \"$d\"/*.dat \"$d/harvik.ini\" \"$d/mnt/\"; cd \"$d/mnt\"; set +e; " +
      "HARVIK_HOME=\"$d/mnt\" QT_QPA_PLATFORM=offscreen '" + kHarvik +
      "' /start >\"$d/out.txt\" 2>\"$d/err.txt\"; echo $? >\"$d/status\"; " +
      "for f in harvik.dat que.dat track.dat; do cp \"$f\" \"$d/$f\"; " +
      "[ -e \"$f-wal\" ] && cp \"$f-wal\" \"$d/$f-wal\"; done; exit 0";
  testing::RunOptions options;
  options.timeout = 60s;
  const testing::ToolRun mounted =
      testing::RunTool("unshare", {"-m", "sh", "-c", line}, "", options);
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(folder.Read("status"), "1\n") << folder.Read("err.txt");
  EXPECT_THAT(folder.Read("err.txt"), HasSubstr("the disk is full"));
  const std::string saved = std::to_string(PagesOf(folder).size());
  EXPECT_THAT(folder.Read("out.txt"), HasSubstr("Database: " + saved + "\n"));
  EXPECT_LT(PagesOf(folder).size(), SiteUrls().size()) << "the disk did not fill";
  ExpectNoUrlLost(folder);

  std::filesystem::remove_all(folder / "mnt");
  const testing::ToolRun rest = RunHarvik(folder, "");
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(PagesOf(folder), SiteUrls());
  EXPECT_THAT(QueOf(folder), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quarvel
