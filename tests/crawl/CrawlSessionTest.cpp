// Whole crawl sessions on real table files in a temporary program folder,
// against the scripted loopback server, which plays every web site through
// the proxy settings. Only the window, the prompter, the pump and the clock
// are fakes; the pump hook acts in the middle of a session (Stop, stop.txt).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Crawler.h"
#include "crawl/Program.h"
#include "data/DataFiles.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "reports/SimpleReport.h"
#include "settings/Settings.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::ErrorEntries;
using testing::FakeClock;
using testing::FakeDesktop;
using testing::FakePrompter;
using testing::FakePump;
using testing::FakeView;
using ::testing::HasSubstr;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::IsEmpty;
using testing::Keys;
using ::testing::Not;
using ::testing::Pair;
using testing::Records;
using testing::SiteSettings;
using testing::TempFolder;
using namespace std::chrono_literals;

using ErrorEntry = std::pair<std::string, std::string>;  // URL, error text

// A page with a title, a META description (the description the tests use,
// with "Try META Tags First" on), META keywords and a body.
std::string Html(const std::string& title, const std::string& description,
                 const std::string& body = "", const std::string& keywords = "") {
  return "<html><head><title>" + title + "</title>\r\n<meta name=\"description\" content=\"" +
         description + "\">\r\n<meta name=\"keywords\" content=\"" + keywords +
         "\">\r\n</head><body>" + body + "</body></html>\r\n";
}

// A page that passes every save gate of the test settings.
std::string GoodPage(const std::string& name) {
  return Html("Page " + name, "The description of page " + name + ".", "Text of " + name + ".");
}

class CrawlSessionTest : public testing::SessionFixture {
 protected:
  CrawlSessionTest() {
    // The window before the first press: Stop is disabled, the rest enabled.
    view.enabled[Command::StopSession] = false;
  }

  std::vector<std::string> Que() { return Keys(data.Que()); }
  std::vector<std::string> Track() { return Keys(data.Track()); }
  std::vector<std::vector<std::string>> Pages() { return Records(data.Pages()); }
  // The page paths the server was asked for on host, robots.txt left out, in
  // the order of the requests.
  std::vector<std::string> PagesRequested(const std::string& host) {
    std::vector<std::string> paths;
    for (const auto& r : server.Requests()) {
      if (r.host == host && r.path != "/robots.txt") paths.push_back(r.path);
    }
    return paths;
  }
  void ServeGood(const std::string& host, const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
      server.Serve(host, path, HttpResponse::Page(GoodPage(path)));
  }
};

// --- Stop, stop.txt and the page limit --------------------------------------

TEST_F(CrawlSessionTest, StopDuringAFetchDropsTheUrlLogsServerErrorAndEndsTheSession) {
  const std::string slow = "http://www.a.org/slow.htm";
  HttpResponse stalled = HttpResponse::Page(GoodPage("slow"));
  stalled.pauseBeforeHeadersMs = 20000;
  server.Serve("www.a.org", "/slow.htm", stalled);
  ServeGood("www.a.org", {"/z.htm"});
  Queue({slow, "http://www.a.org/z.htm"});
  crawler.Options().autoRun = true;

  bool stopped = false;
  std::map<Command, bool> whileFinishing;
  int endedWhileFinishing = -1;
  pump.onPump = [&](int) {
    if (stopped || !crawler.Http().InProgress() || crawler.Http().URL != slow) return;
    stopped = true;
    crawler.Stop();
    whileFinishing = view.enabled;
    endedWhileFinishing = view.sessionsEnded;
    // A second press inside the finishing session does nothing.
    crawler.RunSession();
  };
  crawler.RunSession();

  ASSERT_TRUE(stopped);
  EXPECT_THAT(Errors(), ElementsAre(Pair(slow, "Server Error")));
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/z.htm"));
  EXPECT_THAT(StoredUrls(), IsEmpty());
  // Stop may come before the request left: the page is asked for once at most.
  EXPECT_THAT(PagesRequested("www.a.org"), Not(Contains("/z.htm")));
  EXPECT_EQ(crawler.DoneCount(), 1);
  EXPECT_EQ(stats.SessionCount(), 1);
  EXPECT_EQ(stats.UrlsAttempted(1), 1);
  EXPECT_FALSE(crawler.Options().autoRun);
  EXPECT_FALSE(crawler.StopRequested());
  EXPECT_FALSE(crawler.SessionRunning());
  // While the stopped cycle finished, nothing that could start a session,
  // close the window or touch the tables was enabled; the end enabled all.
  EXPECT_FALSE(whileFinishing[Command::StopSession]);
  for (Command c : {Command::StartSession, Command::Exit, Command::ShowOptions, Command::AddToQue,
                    Command::ClearQue, Command::ClearTrackTable, Command::ImportTables}) {
    EXPECT_FALSE(whileFinishing[c]) << static_cast<int>(c);
    EXPECT_TRUE(view.IsEnabled(c)) << static_cast<int>(c);
  }
  EXPECT_FALSE(view.IsEnabled(Command::StopSession));
  EXPECT_EQ(view.status, "Idle");
  // The view is told of one session, which ends with its last cycle, not at
  // the press of Stop.
  EXPECT_EQ(endedWhileFinishing, 0);
  EXPECT_EQ(view.sessionsStarted, 1);
  EXPECT_EQ(view.sessionsEnded, 1);
  // The view hears how it ended: stopped, one page done, nothing saved.
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::Stopped);
  ASSERT_EQ(view.summaries.size(), 1u);
  EXPECT_EQ(view.summaries[0].reason, "stopped by the user");
  EXPECT_EQ(view.summaries[0].done, 1);
  EXPECT_EQ(view.summaries[0].saved, 0);
}

TEST_F(CrawlSessionTest, StopDuringLinkExtractionSavesThePageAndPutsItBack) {
  const std::string page = "http://www.a.org/links.htm";
  std::string links;
  for (int i = 0; i < 20; ++i) links += "<a href=\"l" + std::to_string(i) + ".htm\">x</a>\r\n";
  server.Serve("www.a.org", "/links.htm",
               HttpResponse::Page(Html("Links Page", "A page with many links on it.", links)));
  ServeGood("www.a.org", {"/next.htm"});
  Queue({page, "http://www.a.org/next.htm"});
  settings.FollowLinks = 1;

  bool stopped = false;
  pump.onPump = [&](int) {
    if (stopped || view.status != "Grabbing URLs...") return;
    stopped = true;
    crawler.Stop();
  };
  crawler.RunSession();

  ASSERT_TRUE(stopped);
  EXPECT_THAT(StoredUrls(), ElementsAre(page));
  const std::vector<std::string> que = Que();
  EXPECT_THAT(que, Contains(page));
  EXPECT_THAT(que, Contains("http://www.a.org/next.htm"));
  EXPECT_LT(que.size(), 5u) << "link extraction went on after Stop";
  EXPECT_THAT(PagesRequested("www.a.org"), ElementsAre("/links.htm"));
  EXPECT_EQ(stats.UrlsIndexed(1), 1);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(CrawlSessionTest, StopFileEndsEachSessionAfterItsCurrentPageAndSetsAutoRun) {
  ServeGood("www.a.org", {"/1.htm", "/2.htm", "/3.htm"});
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm", "http://www.a.org/3.htm"});
  // Created by another process while the first page is fetched.
  pump.onPump = [&](int) {
    if (crawler.Http().InProgress() && crawler.Http().URL == "http://www.a.org/1.htm") {
      folder.Write("stop.txt", "");
    }
  };
  crawler.RunSession();
  EXPECT_TRUE(crawler.Options().autoRun);
  EXPECT_THAT(StoredUrls(), ElementsAre("http://www.a.org/1.htm"));
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/2.htm", "http://www.a.org/3.htm"));
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::StopFile);

  // The file stays: the next session also ends after its first page.
  pump.onPump = nullptr;
  crawler.Options().autoRun = false;
  crawler.RunSession();
  EXPECT_TRUE(crawler.Options().autoRun);
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/3.htm"));
  EXPECT_TRUE(std::filesystem::exists(folder / "stop.txt"));
  EXPECT_EQ(crawler.DoneCount(), 2);
}

TEST_F(CrawlSessionTest, PageLimitEndsAfterTheThirdSavedPageAndStopsLaterSessionsAtOnce) {
  const std::string limit3 =
      "You have the maximum web pages to index set at 3, which has been reached.  Indexing has "
      "been stopped.";
  ServeGood("www.a.org", {"/1.htm", "/2.htm", "/3.htm", "/4.htm", "/5.htm"});
  // 2.htm is refused by the save rules: it does not count towards the limit.
  server.Serve("www.a.org", "/2.htm", HttpResponse::Page(Html("Two", "Too short")));
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm", "http://www.a.org/3.htm",
         "http://www.a.org/4.htm", "http://www.a.org/5.htm"});
  settings.MaxPages = 3;
  crawler.RunSession();
  EXPECT_THAT(StoredUrls(), ElementsAre("http://www.a.org/1.htm", "http://www.a.org/3.htm",
                                        "http://www.a.org/4.htm"));
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/5.htm"));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, limit3);
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::PageLimit);
  ASSERT_EQ(view.summaries.size(), 1u);
  EXPECT_EQ(view.summaries[0].done, 4);
  EXPECT_EQ(view.summaries[0].saved, 3);

  // Three records stored, limit 3: the next session stops before any request.
  const size_t requests = server.RequestCount();
  crawler.RunSession();
  EXPECT_EQ(server.RequestCount(), requests);
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[1].text, limit3);
  EXPECT_EQ(stats.SessionCount(), 2);
  EXPECT_EQ(stats.UrlsAttempted(2), 0);
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::PageLimit);

  // A negative limit (from a hand-edited settings file) stops every session.
  settings.MaxPages = -1;
  crawler.RunSession();
  EXPECT_EQ(server.RequestCount(), requests);
  ASSERT_EQ(prompter.messages.size(), 3u);
  EXPECT_EQ(prompter.messages[2].text,
            "You have the maximum web pages to index set at -1, which has been reached.  "
            "Indexing has been stopped.");
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/5.htm"));
  EXPECT_TRUE(view.IsEnabled(Command::StartSession));
}

TEST_F(CrawlSessionTest, EmptyQueShowsTheMessageTakesASlotAndLeavesTheButtons) {
  const std::map<Command, bool> before = view.enabled;
  crawler.RunSession();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Cannot index - no URLs in URL list.");
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(stats.SessionCount(), 1);
  EXPECT_EQ(stats.UrlsAttempted(1), 0);
  EXPECT_FALSE(stats.CrawlInProgress());
  EXPECT_EQ(server.RequestCount(), 0u);
  for (int c = 0; c < kCommandCount; ++c) {
    const Command command = static_cast<Command>(c);
    const auto it = before.find(command);
    EXPECT_EQ(view.IsEnabled(command), it == before.end() ? true : it->second) << c;
  }
  EXPECT_EQ(view.sessionsStarted, 1);
  EXPECT_EQ(view.sessionsEnded, 1);
  ASSERT_EQ(view.summaries.size(), 1u);
  EXPECT_EQ(view.summaries[0].text,
            "Session 1 ended: the que is empty. 0 pages done, 0 saved, 0 errors, in 0.0 s.");
}

TEST_F(CrawlSessionTest, TableFailureInsideTheCycleStillRunsTheSessionEnd) {
  ServeGood("www.a.org", {"/1.htm", "/2.htm"});
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm"});
  // Another program damages the que file while the first page is fetched:
  // the que can no longer be counted at the end of the cycle. (Without
  // batching, since a batch keeps other writers out of the tables.)
  crawler.SetBatchInterval(std::chrono::milliseconds(0));
  bool damaged = false;
  pump.onPump = [&](int) {
    if (damaged || !crawler.Http().InProgress()) return;
    damaged = true;
    testing::RawDb(folder / "que.dat").MustExec("DELETE FROM \"QueCount\"");
  };
  EXPECT_THROW(crawler.RunSession(), EngineError);
  ASSERT_TRUE(damaged);
  // The error reaches the window's error box, and the window stays usable.
  EXPECT_FALSE(crawler.SessionRunning());
  EXPECT_FALSE(stats.CrawlInProgress());
  EXPECT_FALSE(data.Pages().Active() || data.Que().Active() || data.Track().Active());
  for (Command c :
       {Command::StartSession, Command::Exit, Command::ShowOptions, Command::ClearQue}) {
    EXPECT_TRUE(view.IsEnabled(c)) << static_cast<int>(c);
  }
  EXPECT_FALSE(view.IsEnabled(Command::StopSession));
  EXPECT_EQ(view.sessionsStarted, 1);
  EXPECT_EQ(view.sessionsEnded, 1);
  EXPECT_FALSE(crawler.StopRequested());
  EXPECT_EQ(stats.LastSessionEnd(), SessionEnd::Failed);
  ASSERT_EQ(view.summaries.size(), 1u);
  EXPECT_EQ(view.summaries[0].reason, "ended by an error");
}

// --- connection and time-out ---------------------------------------------------

TEST_F(CrawlSessionTest, LostConnectionPutsTheUrlBackAndEndsTheSession) {
  ServeGood("www.a.org", {"/1.htm", "/2.htm"});
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm"});
  crawler.Connectivity().SetAddressProvider([] { return std::string("127.0.0.1"); });
  crawler.RunSession();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Connection to the Internet has been lost.");
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::None);
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/1.htm", "http://www.a.org/2.htm"));
  EXPECT_THAT(PagesRequested("www.a.org"), IsEmpty());
  // robots.txt is still read for the new site.
  EXPECT_EQ(server.RequestsFor("www.a.org", "/robots.txt").size(), 1u);
  EXPECT_EQ(stats.UrlsAttempted(1), 0);
  EXPECT_EQ(crawler.DoneCount(), 0);
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_FALSE(crawler.SessionRunning());
}

// The ticks run on the fake clock, which moves half a tick on every pump while
// the request under test (the page, or the robots.txt that stalls) is in
// progress; the client pumps at least every 50 ms while it waits, so a limit
// of 5 ticks is 10 pumps without data. The other requests take no clock time.
TEST_F(CrawlSessionTest, TimeOutIsAnInactivityLimitWithOneEntryAndTwoErrors) {
  struct Case {
    const char* name;
    std::string timeout;
    HttpResponse page;
    bool stallRobots;
    std::vector<ErrorEntry> errors;  // the page URL stands for ""
    bool saved;
    int sessionErrors;
    // The requests took longer on the clock than the limit allows.
    bool outlastsLimit;
  };
  HttpResponse stall = HttpResponse::Page(GoodPage("stall"));
  stall.pauseBeforeHeadersMs = 30000;
  HttpResponse shortStall = HttpResponse::Page(GoodPage("short"));
  shortStall.pauseBeforeHeadersMs = 600;
  // A steady drip: a block every 120 ms (about three pumps, under two ticks),
  // 1.2 s in all (at least 24 pumps, 12 ticks), against a limit of 5 ticks.
  const std::string page = GoodPage("drip");
  HttpResponse drip;
  drip.headers = {"Content-Type: text/html", "Connection: close"};
  for (size_t i = 0; i < page.size(); i += page.size() / 10 + 1) {
    drip.Piece(page.substr(i, page.size() / 10 + 1), 120);
  }
  const std::vector<Case> cases = {
      {"stall", "5", stall, false, {{"", "Timed Out"}}, false, 2, true},
      {"zero", "0", stall, false, {{"", "Timed Out"}}, false, 2, false},
      {"drip", "5", drip, false, {}, true, 0, true},
      // Not a decimal integer: 30 ticks, so a 600 ms stall passes.
      {"letters", "3X", shortStall, false, {}, true, 0, false},
      // The robots.txt request times out: the entry names the page, and the
      // page is still fetched and saved.
      {"robots", "5", HttpResponse::Page(GoodPage("r")), true, {{"", "Timed Out"}}, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = std::string("www.") + c.name + ".org";
    const std::string url = "http://" + host + "/page.htm";
    const std::string timed = c.stallRobots ? "http://" + host + "/robots.txt" : url;
    pump.onPump = [&](int) {
      if (crawler.Http().InProgress() && crawler.Http().URL == timed) {
        clock.Advance(Crawler::kTickInterval / 2);
      }
    };
    server.Serve(host, "/page.htm", c.page);
    if (c.stallRobots) server.Serve(host, "/robots.txt", stall);
    Queue({url});
    std::filesystem::remove(folder / "error.txt");
    // As the settings file's load gives them.
    settings.TimeoutSeconds = c.timeout;
    settings.TimeoutLimit = TimeoutFromText(c.timeout);
    const auto clockBefore = clock.monotonic;
    const auto started = std::chrono::steady_clock::now();
    crawler.RunSession();
    const auto took = std::chrono::steady_clock::now() - started;

    std::vector<ErrorEntry> expected;
    for (const auto& [u, e] : c.errors) expected.emplace_back(u.empty() ? url : u, e);
    EXPECT_EQ(Errors(), expected);
    EXPECT_EQ(stats.SessionErrors(stats.SessionCount()), c.sessionErrors);
    EXPECT_EQ(stats.UrlsAttempted(stats.SessionCount()), 1);
    const std::vector<std::string> stored = StoredUrls();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), url), c.saved ? 1 : 0);
    EXPECT_THAT(Que(), IsEmpty());
    if (c.outlastsLimit) {
      EXPECT_GE(clock.monotonic - clockBefore, 5 * Crawler::kTickInterval);
    }
    if (!c.errors.empty()) {
      // Far below the stall, and enough for a loaded two-core machine.
      EXPECT_LT(took, 10s) << "the time-out did not end the stall";
    }
  }
}

// --- what the server answers ---------------------------------------------------

TEST_F(CrawlSessionTest, ErrorStatusAndErrorPagesAreLoggedAndNotSaved) {
  // A 404 raises: "Server Error", and its page is not analysed (its link is
  // not queued although Follow Links is on).
  server.Serve("www.a.org", "/gone.htm",
               HttpResponse::Status(404, "Not Found",
                                    Html("404 Not Found", "The page is not here at all.",
                                         "<a href=\"other.htm\">other</a>")));
  // A 200 whose title names the error: analysed, "File Not Found".
  server.Serve("www.a.org", "/soft.htm",
               HttpResponse::Page(Html("404 NOT found", "The page is not here at all.")));
  server.Serve("www.a.org", "/err.htm",
               HttpResponse::Page(Html("Internal Server Error", "Something went wrong here.")));
  // An address with the characters HTML gives a meaning (a 404 too).
  const std::string odd = "http://www.a.org/q.htm?a=1&b=\"<2>\"";
  Queue(
      {"http://www.a.org/gone.htm", "http://www.a.org/soft.htm", "http://www.a.org/err.htm", odd});
  // The analysed pages have no link, which makes their folder a candidate:
  // known already, so it is not queued.
  data.Track().Open();
  data.Track().AppendRecord({"http://www.a.org/"});
  data.Track().Close();
  settings.FollowLinks = 1;
  crawler.RunSession();
  EXPECT_THAT(Errors(), ElementsAre(Pair("http://www.a.org/err.htm", "Server Error"),
                                    Pair("http://www.a.org/gone.htm", "Server Error"),
                                    Pair(odd, "Server Error"),
                                    Pair("http://www.a.org/soft.htm", "File Not Found")));
  EXPECT_THAT(StoredUrls(), IsEmpty());
  EXPECT_THAT(Track(), Not(Contains("http://www.a.org/other.htm")));
  EXPECT_EQ(stats.SessionErrors(1), 4);
  EXPECT_EQ(stats.UrlsAttempted(1), 4);
  // error.html shows the address escaped, as link target and as link text.
  const std::string escaped = "http://www.a.org/q.htm?a=1&amp;b=&quot;&lt;2&gt;&quot;";
  EXPECT_THAT(folder.Read("error.html"), HasSubstr("<a href=\"" + escaped + "\">" + escaped +
                                                   "</a><br><b>Error:</b> Server "
                                                   "Error</font><br><br>\r\n"));
}

TEST_F(CrawlSessionTest, RobotsTxtIsReadOncePerRunOfOneSiteAndExcludesWithoutAFetch) {
  server.ServeRobots("www.a.org", "User-agent: otherbot\r\nDisallow: /private/\r\n");
  ServeGood("www.a.org", {"/1.htm", "/2.htm", "/Private/3.htm", "/4.htm"});
  ServeGood("www.b.org", {"/1.htm"});
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm", "http://www.a.org/Private/3.htm",
         "http://www.b.org/1.htm"});
  crawler.RunSession();
  EXPECT_EQ(server.RequestsFor("www.a.org", "/robots.txt").size(), 1u);
  EXPECT_EQ(server.RequestsFor("www.b.org", "/robots.txt").size(), 1u);
  EXPECT_THAT(PagesRequested("www.a.org"), ElementsAre("/1.htm", "/2.htm"));
  EXPECT_THAT(Errors(), ElementsAre(Pair("http://www.a.org/Private/3.htm", "In Robots.txt")));
  EXPECT_EQ(stats.UrlsAttempted(1), 4);
  EXPECT_EQ(stats.UrlsIndexed(1), 3);
  // The user-agent text goes with the requests.
  EXPECT_EQ(server.RequestsFor("www.b.org", "/1.htm").at(0).Header("User-Agent"),
            "Quarvel test agent");

  // A new session starts with no site read, even on the same site.
  Queue({"http://www.a.org/4.htm"});
  crawler.RunSession();
  EXPECT_EQ(server.RequestsFor("www.a.org", "/robots.txt").size(), 2u);
}

TEST_F(CrawlSessionTest, QueIsVisitedInByteOrderAndAnEmptyRecordIsDroppedSilently) {
  ServeGood("www.a.org", {"/a.htm", "/b.htm", "/Z.htm"});
  data.Que().Open();
  for (const char* url :
       {"http://www.a.org/b.htm", "", "http://www.a.org/a.htm", "http://www.a.org/Z.htm"}) {
    data.Que().AppendRecord({url});
  }
  data.Que().Close();
  crawler.RunSession();
  EXPECT_THAT(PagesRequested("www.a.org"), ElementsAre("/Z.htm", "/a.htm", "/b.htm"));
  EXPECT_THAT(Que(), IsEmpty());
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_EQ(crawler.DoneCount(), 3);
  EXPECT_EQ(view.done, "3");
  EXPECT_EQ(view.left, "0");
  EXPECT_EQ(view.panels[0], "Database: 3");
}

TEST_F(CrawlSessionTest, DoneCountCountsOnAcrossSessionsAndDrivesTheProgress) {
  std::vector<int> progress;
  pump.onPump = [&](int) {
    if (progress.empty() || progress.back() != view.progress) progress.push_back(view.progress);
  };
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm", "http://www.a.org/3.htm"});
  crawler.RunSession();
  EXPECT_THAT(progress, ElementsAre(0, 33, 66, 100, 0));
  EXPECT_EQ(view.done, "3");

  // The labels are read back without their ",": done "1,000", left "0".
  crawler.SetDoneCount(998);
  progress.clear();
  Queue({"http://www.a.org/4.htm", "http://www.a.org/5.htm"});
  crawler.RunSession();
  EXPECT_THAT(progress, ElementsAre(0, 99, 100, 0));
  EXPECT_EQ(view.done, "1,000");
  EXPECT_EQ(stats.UrlsAttempted(2), 2);
}

TEST_F(CrawlSessionTest, ObeyNoIndexIsReadAtEveryPage) {
  const std::string tag = "<meta name=\"robots\" content=\"NoIndex, follow\">";
  for (const char* path : {"/a.htm", "/b.htm"}) {
    server.Serve(
        "www.a.org", path,
        HttpResponse::Page(Html("Tagged page", "A page that asks not to be indexed.", tag)));
  }
  Queue({"http://www.a.org/a.htm", "http://www.a.org/b.htm"});
  settings.ObeyNoIndex = 1;
  // The check box is cleared while the second page is fetched.
  pump.onPump = [&](int) {
    if (crawler.Http().InProgress() && crawler.Http().URL == "http://www.a.org/b.htm") {
      settings.ObeyNoIndex = 0;
    }
  };
  crawler.RunSession();
  EXPECT_THAT(StoredUrls(), ElementsAre("http://www.a.org/b.htm"));
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_EQ(stats.UrlsAttempted(1), 2);
}

TEST_F(CrawlSessionTest, DebugTrailHoldsTheLastFiveUrlsNewestFirst) {
  std::vector<std::string> urls;
  for (int i = 1; i <= 7; ++i) urls.push_back("http://www.a.org/" + std::to_string(i) + ".htm");
  Queue(urls);
  crawler.RunSession();
  EXPECT_EQ(folder.Read("debug.txt"), urls[6] + "\r\n" + urls[5] + "\r\n" + urls[4] + "\r\n" +
                                          urls[3] + "\r\n" + urls[2] + "\r\n");
  EXPECT_EQ(crawler.DoneCount(), 7);
  EXPECT_EQ(view.progress, 0);  // reset at the session end
}

TEST_F(CrawlSessionTest, ResponseHeadersReachTheStoredRecordAsTheyWereWritten) {
  struct Case {
    std::string path;
    std::vector<std::string> headers;  // after Content-Type
    std::string fileSize, lastModified;
  };
  const std::string body = GoodPage("h");
  const std::string length = std::to_string(body.size());
  const std::vector<Case> cases = {
      // The first Content-Length, the last Last-Modified.
      {"/h1.htm",
       {"Content-Length: " + length, "Last-Modified: Mon, 01 Jan 2001 10:00:00 GMT",
        "X-Content-Length: 999", "Last-Modified: Sat, 02 Feb 2002 10:00:00 GMT"},
       length,
       "Sat, 02 Feb 2002 10:00:00 GMT"},
      // Written without a blank after the colon: not recognised.
      {"/h2.htm",
       {"Content-Length:" + length, "Last-Modified:Mon, 01 Jan 2001 10:00:00 GMT"},
       "Unknown",
       "Unknown"},
      // Found as a text anywhere in the header: a name that ends in it counts.
      {"/h3.htm", {"X-Content-Length: 77", "Content-Length: " + length}, "77", "Unknown"},
      // Blanks around the value are trimmed; no Content-Length at all.
      {"/h4.htm", {"Last-Modified:    Tue, 03 Mar 2003 GMT   "}, "Unknown", "Tue, 03 Mar 2003 GMT"},
  };
  std::vector<std::string> urls;
  for (const Case& c : cases) {
    HttpResponse r;
    r.headers = {"Content-Type: text/html"};
    r.headers.insert(r.headers.end(), c.headers.begin(), c.headers.end());
    r.headers.push_back("Connection: close");
    r.Piece(body);
    server.Serve("www.a.org", c.path, r);
    urls.push_back("http://www.a.org" + c.path);
  }
  Queue(urls);
  crawler.RunSession();
  const auto pages = Pages();
  ASSERT_EQ(pages.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(pages[i][3], urls[i]);
    EXPECT_EQ(pages[i][5], cases[i].fileSize);
    EXPECT_EQ(pages[i][4], cases[i].lastModified);
  }
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(CrawlSessionTest, BodyLimitAndRedirectLoopFailAsServerError) {
  server.Serve("www.a.org", "/big.htm",
               HttpResponse::Page(GoodPage("big") + std::string(2000, ' ')));
  server.Serve("www.a.org", "/small.htm", HttpResponse::Page(GoodPage("small")));
  server.Serve("www.a.org", "/loop.htm", HttpResponse::Redirect("http://www.a.org/loop.htm"));
  server.Serve("www.a.org", "/moved.htm", HttpResponse::Redirect("/small.htm", 301));
  Queue({"http://www.a.org/big.htm", "http://www.a.org/loop.htm", "http://www.a.org/moved.htm",
         "http://www.a.org/small.htm"});
  settings.MaxBodyBytes = 1000;
  crawler.RunSession();
  EXPECT_THAT(Errors(), ElementsAre(Pair("http://www.a.org/big.htm", "Server Error"),
                                    Pair("http://www.a.org/loop.htm", "Server Error")));
  EXPECT_EQ(server.RequestsFor("www.a.org", "/loop.htm").size(),
            static_cast<size_t>(HttpClient::MaxRedirects) + 1);
  // A redirect that ends on a page saves it under the address from the que.
  EXPECT_THAT(StoredUrls(),
              ElementsAre("http://www.a.org/moved.htm", "http://www.a.org/small.htm"));
}

TEST_F(CrawlSessionTest, ProxySettingsAreTakenAtEverySessionStart) {
  ServeGood("www.a.org", {"/1.htm"});
  ServeGood("", {"/direct.htm"});
  Queue({"http://www.a.org/1.htm"});
  settings.ProxyUserName = "USER";
  settings.ProxyPassword = "SECRET";
  crawler.RunSession();
  const auto proxied = server.RequestsFor("www.a.org", "/1.htm");
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_TRUE(proxied[0].proxyForm);
  EXPECT_EQ(proxied[0].Header("Proxy-Authorization"), "Basic VVNFUjpTRUNSRVQ=");

  // Proxy switched off between two sessions: the next one connects directly.
  settings.UseProxy = 0;
  Queue({server.Url("/direct.htm")});
  crawler.RunSession();
  const auto direct = server.RequestsFor("", "/direct.htm");
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_FALSE(direct[0].proxyForm);
  EXPECT_FALSE(direct[0].HasHeader("Proxy-Authorization"));
  EXPECT_THAT(StoredUrls(), ElementsAre(server.Url("/direct.htm"), "http://www.a.org/1.htm"));
}

// --- links, the saved-page list and the report ---------------------------------

TEST_F(CrawlSessionTest, FollowingLinksSavesAWholeSmallSite) {
  const std::string home = Html("Site A Home", "The home page of site A, with links.",
                                "<a href=\"p1.htm\">One</a> <a href=\"/p2.htm\">Two</a>\r\n"
                                "<a href=\"http://www.a.org/sub/p3.htm\">Three</a>\r\n"
                                "<a href=\"mailto:owner@a.org\">Mail</a>",
                                "alpha, beta");
  const std::string p1 = Html("Bob's Page One", "First page of the small site.",
                              "<a href=\"/\">Home</a> <a href=\"p2.htm\">Two</a>");
  const std::string p2 = Html("Page Two", "Second page, which links nowhere.");
  const std::string p3 = Html("Page Three", "Third page, one level down.",
                              "<a href=\"../p1.htm\">Up</a> <a href=\"p4.pdf\">PDF</a>", "gamma");
  server.Serve("www.a.org", "/", HttpResponse::Page(home));
  server.Serve("www.a.org", "/p1.htm", HttpResponse::Page(p1));
  server.Serve("www.a.org", "/p2.htm",
               HttpResponse::Page(p2).Header("Last-Modified: Sat, 02 Feb 2002 10:00:00 GMT"));
  server.Serve("www.a.org", "/sub/p3.htm", HttpResponse::Page(p3));
  Queue({"http://www.a.org/"});
  settings.FollowLinks = 1;
  crawler.RunSession();

  using Row = std::vector<std::string>;
  EXPECT_THAT(
      Pages(),
      ElementsAre(
          Row{"Site A Home", "The home page of site A, with links.", "alpha, beta",
              "http://www.a.org/", "Unknown", std::to_string(home.size()), "owner@a.org"},
          Row{"Bobs Page One", "First page of the small site.", "", "http://www.a.org/p1.htm",
              "Unknown", std::to_string(p1.size()), "webmaster@a.org"},
          Row{"Page Two", "Second page, which links nowhere.", "", "http://www.a.org/p2.htm",
              "Sat, 02 Feb 2002 10:00:00 GMT", std::to_string(p2.size()), "webmaster@a.org"},
          Row{"Page Three", "Third page, one level down.", "gamma", "http://www.a.org/sub/p3.htm",
              "Unknown", std::to_string(p3.size()), "webmaster@a.org"}));
  EXPECT_THAT(Que(), IsEmpty());
  EXPECT_THAT(Track(), ElementsAre("http://www.a.org/", "http://www.a.org/p1.htm",
                                   "http://www.a.org/p2.htm", "http://www.a.org/sub/p3.htm"));
  EXPECT_EQ(server.RequestsFor("www.a.org", "/robots.txt").size(), 1u);
  EXPECT_THAT(PagesRequested("www.a.org"), ElementsAre("/", "/p1.htm", "/p2.htm", "/sub/p3.htm"));
  // The list shows the newest first, with the title as the page gave it.
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0].url, "http://www.a.org/sub/p3.htm");
  EXPECT_EQ(view.rows[2].title, "Bob's Page One");
  EXPECT_EQ(stats.UrlsIndexed(1), 4);
  EXPECT_EQ(stats.UrlsAttempted(1), 4);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(CrawlSessionTest, SavedPageListStartsAgainWhenItHeldAHundredRows) {
  ServeGood("www.a.org", {"/1.htm", "/2.htm"});
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm"});
  view.rows.assign(99, SavedPageRow{"old", "", "", "", "", ""});
  crawler.RunSession();
  // The first page made the 100th row; the second found 100 and cleared them.
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].url, "http://www.a.org/2.htm");
  EXPECT_EQ(view.rows[0].title, "Page /2.htm");
}

TEST_F(CrawlSessionTest, ReportShowsTheCountersOfEverySession) {
  crawler.RunSession();  // empty que: a slot with nothing attempted
  ServeGood("www.a.org", {"/1.htm", "/2.htm"});
  Queue({"http://www.a.org/1.htm", "http://www.a.org/2.htm", "http://www.a.org/3.htm"});
  // The report written from the Reports menu while the session runs.
  std::string during;
  bool written = false;
  pump.onPump = [&](int) {
    if (written || crawler.Http().URL != "http://www.a.org/2.htm") return;
    written = true;
    WriteSimpleReport(stats, clock, pump, folder.path(), "http://127.0.0.1/");
    during = folder.Read("simple.html");
  };
  crawler.RunSession();  // 3.htm is a 404
  EXPECT_THAT(during, HasSubstr("size=\"2\">In Progress</font></td>"));
  pump.onPump = nullptr;
  WriteSimpleReport(stats, clock, pump, folder.path(), "http://127.0.0.1/");
  const std::string report = folder.Read("simple.html");
  const std::string cell = "<td width=\"13%\"><font color=\"#000000\" face=\"arial\" size=\"2\">";
  auto counters = [&](const std::string& indexed, const std::string& attempted,
                      const std::string& errors, const std::string& rate) {
    return cell + indexed + "</td>\r\n" + cell + attempted + "</td>\r\n" + cell + errors +
           "</td>\r\n" + cell + rate + "</td>\r\n</tr>";
  };
  EXPECT_THAT(report, HasSubstr(counters("0", "0", "0", "0%")));
  EXPECT_THAT(report, HasSubstr(counters("2", "3", "1", "66%")));
  EXPECT_THAT(report, Not(HasSubstr("In Progress")));
}

// --- the program: start-up, command line, unattended run, close -----------------

class CrawlSessionProgramTest : public ::testing::Test {
 protected:
  CrawlSessionProgramTest() : previous(std::filesystem::current_path()) {
    CreateProgramTables(folder.path());
    // The error log and relative file names lie in the current directory.
    std::filesystem::current_path(folder.path());
    folder.Write("harvik.ini", "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" +
                                   std::to_string(server.Port()) +
                                   "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
                                   "[OPTIONS]\r\nFOLLOW=0\r\n");
    program.Crawl().Connectivity().SetAddressProvider([] { return std::string("10.0.0.5"); });
  }
  ~CrawlSessionProgramTest() override { std::filesystem::current_path(previous); }

  std::vector<std::string> Que() { return Keys(program.Data().Que()); }
  std::vector<std::string> Track() { return Keys(program.Data().Track()); }

  const std::filesystem::path previous;
  TempFolder folder;
  HttpServer server;
  FakeView view;
  FakePrompter prompter;
  FakePump pump;
  FakeDesktop desktop;
  FakeClock clock;
  Program program{ProgramPorts{view, prompter, pump, desktop, clock}, folder.path()};
};

// Switches are compared without regard to case; a web address is stored as
// given, since its path is case-sensitive on most servers.
TEST_F(CrawlSessionProgramTest, ArgumentsActInTheirOrderSwitchesInAnyCase) {
  folder.Write("List.txt", "http://www.a.org/1.htm\r\nnot a url\r\nhttp://www.a.org/2.htm\r\n");
  program.StartUp(
      {"/FLUSH:ALL", "HTTP://WWW.A.ORG/Index.HTM", "/flush:que", "/importque:LIST.TXT"});
  EXPECT_THAT(Que(), ElementsAre("http://www.a.org/1.htm", "http://www.a.org/2.htm"));
  EXPECT_THAT(Track(), ElementsAre("HTTP://WWW.A.ORG/Index.HTM", "http://www.a.org/1.htm",
                                   "http://www.a.org/2.htm"));
  EXPECT_EQ(view.panels[1], "Que: 2");
  EXPECT_FALSE(program.Crawl().Options().autoRun);
  EXPECT_FALSE(program.ShowUsage());
  EXPECT_THAT(prompter.messages, IsEmpty());

  // The other order: the file is loaded, then the que emptied.
  Program again{ProgramPorts{view, prompter, pump, desktop, clock}, folder.path()};
  again.StartUp({"/importque:list.txt", "/Flush:Que", "/?"});
  EXPECT_THAT(Que(), IsEmpty());
  EXPECT_TRUE(again.ShowUsage());
  EXPECT_FALSE(again.FirstActivation());

  again.StartUp({"/importque:missing.txt"});
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_THAT(prompter.messages[0].text, ::testing::StartsWith("Error loading Que File.\n"));
  EXPECT_THAT(prompter.messages[0].text, ::testing::EndsWith("missing.txt: no such file"));
}

TEST_F(CrawlSessionProgramTest, StartRunsOneSessionOnActivationAndAsksToCloseUnlessStopped) {
  server.Serve("www.a.org", "/1.htm",
               HttpResponse::Page(
                   Html("Page 1", "The first and only page.", "<a href=\"next.htm\">next</a>")));
  folder.Write("found.txt", "http://old|x.htm\r\n");
  program.StartUp({"/savefilesfound", "http://www.a.org/1.htm", "/START"});
  program.Settings().FollowLinks = 1;  // the check box
  EXPECT_TRUE(program.Crawl().Options().saveFoundLinks);
  EXPECT_THAT(program.Crawl().Files().FoundLinks(), ElementsAre("http://old|x.htm"));
  EXPECT_TRUE(program.Crawl().Options().autoRun);
  EXPECT_TRUE(program.FirstActivation());
  EXPECT_FALSE(program.FirstActivation());  // only the first activation starts a session
  EXPECT_THAT(Keys(program.Data().Pages()), ElementsAre("http://www.a.org/1.htm"));
  EXPECT_EQ(program.Stats().SessionCount(), 1);
  EXPECT_EQ(program.Stats().UrlsAttempted(1), 2);  // 1.htm and the 404 of next.htm
  // found.txt is rewritten during the session and at its end, and keeps
  // what it held.
  EXPECT_EQ(folder.Read("found.txt"), "http://old|x.htm\r\nhttp://www.a.org/1.htm|next.htm\r\n");

  // The three main-window flags are stored on close.
  program.Settings().ObeyNoIndex = 1;
  program.ShutDown();
  EXPECT_THAT(folder.Read("harvik.ini"), HasSubstr("NOINDEX=1"));

  // Stopped by the user: the program stays open.
  HttpResponse stalled = HttpResponse::Page(GoodPage("2"));
  stalled.pauseBeforeHeadersMs = 20000;
  server.Serve("www.a.org", "/2.htm", stalled);
  Program stopped{ProgramPorts{view, prompter, pump, desktop, clock}, folder.path()};
  stopped.Crawl().Connectivity().SetAddressProvider([] { return std::string("10.0.0.5"); });
  bool pressed = false;
  pump.onPump = [&](int) {
    if (!pressed && stopped.Crawl().Http().InProgress() &&
        stopped.Crawl().Http().URL == "http://www.a.org/2.htm") {
      pressed = true;
      stopped.Crawl().Stop();
    }
  };
  stopped.StartUp({"/start", "http://www.a.org/2.htm"});
  EXPECT_FALSE(stopped.FirstActivation());
  EXPECT_FALSE(stopped.Crawl().Options().autoRun);
  EXPECT_THAT(ErrorEntries(folder), ElementsAre(Pair("http://www.a.org/next.htm", "Server Error"),
                                                Pair("http://www.a.org/2.htm", "Server Error")));
}

TEST_F(CrawlSessionProgramTest, StartWithAnEmptyQueReportsItAndCloses) {
  program.StartUp({"/flush:all", "/start"});
  EXPECT_TRUE(program.FirstActivation());
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Cannot index - no URLs in URL list.");
  EXPECT_EQ(program.Stats().UrlsAttempted(1), 0);
}

}  // namespace
}  // namespace quarvel
