// Refresh Saved Pages: each saved page is asked for again, conditionally;
// 304 keeps its record, a changed 200 replaces it, a refused one, 404 and 410
// remove it (logged), other failures keep it. The que is never used, links
// are not followed, robots.txt is obeyed, and Stop keeps the position from
// which the next refresh goes on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Refresh.h"
#include "data/ResponseETags.h"
#include "support/RawTable.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponse;
using ::testing::IsEmpty;
using testing::Keys;
using ::testing::Pair;
using testing::Records;
using testing::SavablePage;
using ::testing::UnorderedElementsAre;

constexpr const char* kDate = "Tue, 15 Nov 2022 08:12:31 GMT";

HttpResponse Dated(const std::string& body) {
  HttpResponse r = HttpResponse::Page(body);
  r.Header(std::string("Last-Modified: ") + kDate);
  return r;
}

// Each test runs with one request at a time and with requests in flight
// ahead of the page in hand (PARALLEL and PERHOST at 4).
class RefreshTest : public testing::SessionFixture, public ::testing::WithParamInterface<int> {
 protected:
  RefreshTest() {
    settings.Parallel = GetParam();
    settings.PerHost = GetParam();
  }
  // Saves the pages of www.a.org at `paths` by a crawl, as a user's index
  // would have been made; the server's log and the error log start empty.
  void SaveSite(const std::vector<std::string>& paths) {
    std::vector<std::string> urls;
    for (const std::string& path : paths) {
      server.Serve("www.a.org", path, Dated(SavablePage(path, "<a href=\"/new.htm\">new</a>")));
      urls.push_back(Url(path));
    }
    Queue(urls);
    crawler.RunSession();
    std::sort(urls.begin(), urls.end());
    ASSERT_EQ(StoredUrls(), urls);
    server.ClearRequests();
    std::filesystem::remove(folder.path() / "error.txt");
  }
  static std::string Url(const std::string& path) { return "http://www.a.org" + path; }
  std::map<std::string, std::string> Titles() {
    std::map<std::string, std::string> titles;
    for (const auto& r : Records(data.Pages())) titles[r[3]] = r[0];
    return titles;
  }
  std::vector<std::string> PagesAsked() {
    std::vector<std::string> paths;
    for (const auto& r : server.Requests()) {
      if (r.path != "/robots.txt") paths.push_back(r.path);
    }
    return paths;
  }
  // The pages asked for, sorted, each with its If-Modified-Since value.
  std::vector<std::string> PagesAskedSince() {
    std::vector<std::string> asked;
    for (const auto& r : server.Requests()) {
      if (r.path != "/robots.txt") asked.push_back(r.path + " " + r.Header("If-Modified-Since"));
    }
    std::sort(asked.begin(), asked.end());
    return asked;
  }
  std::filesystem::path PositionFile() const { return folder.path() / kRefreshPositionFileName; }
};

TEST_P(RefreshTest, EachAnswerKeepsReplacesOrRemovesTheRecord) {
  settings.FollowLinks = 1;
  settings.ObeyNoIndex = 1;
  SaveSite({"/same.htm", "/changed.htm", "/refused.htm", "/gone.htm", "/gone410.htm", "/down.htm",
            "/slow.htm"});
  Queue({"http://www.b.org/later.htm"});  // waits for the next crawl
  const std::vector<std::string> queBefore = Keys(data.Que());
  const std::vector<std::string> trackBefore = Keys(data.Track());
  const auto titlesBefore = Titles();

  server.Serve("www.a.org", "/same.htm", HttpResponse::Status(304, "Not Modified"));
  server.Serve("www.a.org", "/changed.htm",
               HttpResponse::Page(SavablePage("changed anew", "<a href=\"/more.htm\">x</a>")));
  server.Serve("www.a.org", "/refused.htm",
               HttpResponse::Page("<html><head><meta name=\"robots\" content=\"noindex\">"
                                  "<title>Refused now</title></head><body>x</body></html>"));
  server.Serve("www.a.org", "/gone.htm", HttpResponse::Status(404, "Not Found"));
  server.Serve("www.a.org", "/gone410.htm", HttpResponse::Status(410, "Gone"));
  server.Serve("www.a.org", "/down.htm", HttpResponse::Status(503, "Service Unavailable"));
  HttpResponse stall = HttpResponse::Page("late");
  stall.pauseBeforeHeadersMs = 20000;
  stall.release = std::make_shared<std::atomic<bool>>(false);
  server.Serve("www.a.org", "/slow.htm", stall);
  settings.TimeoutLimit = 2;
  pump.onPump = [&](int) {
    if (crawler.Http().InProgress() && crawler.Http().URL == Url("/slow.htm")) {
      clock.Advance(Crawler::kTickInterval / 2);
    }
  };

  crawler.RunRefresh();
  stall.release->store(true);

  auto expectedTitles = titlesBefore;
  for (const char* removed : {"/refused.htm", "/gone.htm", "/gone410.htm"}) {
    expectedTitles.erase(Url(removed));
  }
  expectedTitles[Url("/changed.htm")] = "Page changed anew";
  EXPECT_EQ(Titles(), expectedTitles);
  EXPECT_THAT(Errors(),
              UnorderedElementsAre(Pair(Url("/refused.htm"), "Removed: not saved: noindex"),
                                   Pair(Url("/gone.htm"), "Removed: 404 Not Found"),
                                   Pair(Url("/gone410.htm"), "Removed: 410 Gone"),
                                   Pair(Url("/down.htm"), "Server Error"),
                                   Pair(Url("/slow.htm"), "Timed Out")));
  // Asked once each, conditionally; nothing of the que, no link followed.
  std::vector<std::string> expected;
  for (const char* path : {"/changed.htm", "/down.htm", "/gone.htm", "/gone410.htm", "/refused.htm",
                           "/same.htm", "/slow.htm"}) {
    expected.push_back(std::string(path) + " " + kDate);
  }
  EXPECT_EQ(PagesAskedSince(), expected);
  EXPECT_EQ(Keys(data.Que()), queBefore);
  EXPECT_EQ(Keys(data.Track()), trackBefore);
  EXPECT_EQ(view.left, std::to_string(queBefore.size()));  // the que's count again
  // A refresh that reached the end leaves no position behind.
  EXPECT_FALSE(std::filesystem::exists(PositionFile()));
  EXPECT_NE(view.summaries.back().text.find(
                "Refreshed 7 of 7 pages: 1 unchanged, 1 replaced, 3 removed, 2 failed"),
            std::string::npos)
      << view.summaries.back().text;
}

TEST_P(RefreshTest, TheResponsesTableGivesTheETagAndRobotsTxtIsObeyed) {
  SaveSite({"/tagged.htm", "/private/p.htm"});
  {
    // The responses table as the crawl records it: a file of its own.
    folder.Write(kResponsesFileName, "");
    testing::RawDb responses(folder.path() / kResponsesFileName);
    responses.MustExec(
        "CREATE TABLE Responses (URL TEXT NOT NULL DEFAULT '' PRIMARY KEY, LinkedFrom TEXT NOT "
        "NULL DEFAULT '', State TEXT NOT NULL DEFAULT '', Status TEXT NOT NULL DEFAULT '', "
        "FinalURL TEXT NOT NULL DEFAULT '', ContentType TEXT NOT NULL DEFAULT '', ETag TEXT NOT "
        "NULL DEFAULT '', LastModified TEXT NOT NULL DEFAULT '', Bytes TEXT NOT NULL DEFAULT '', "
        "Millis TEXT NOT NULL DEFAULT '', RequestedAt TEXT NOT NULL DEFAULT '', Outcome TEXT NOT "
        "NULL DEFAULT '')");
    responses.MustExec("INSERT INTO Responses (URL, State, Status, ETag) VALUES ('" +
                       Url("/tagged.htm") + "', 'answered', '200', '\"v1\"')");
  }
  settings.ResponsesFile = kResponsesFileName;  // as the settings file names it
  data.BindDataFiles(settings);
  server.ServeRobots("www.a.org", "User-agent: *\nDisallow: /private/\n");
  server.Serve("www.a.org", "/tagged.htm", HttpResponse::Status(304, "Not Modified"));
  crawler.RunRefresh();
  EXPECT_THAT(PagesAsked(), ElementsAre("/tagged.htm"));
  EXPECT_EQ(server.RequestsFor("www.a.org", "/tagged.htm").at(0).Header("If-None-Match"), "\"v1\"");
  EXPECT_THAT(Keys(data.Pages()), ElementsAre(Url("/private/p.htm"), Url("/tagged.htm")));
  EXPECT_THAT(Errors(), ElementsAre(Pair(Url("/private/p.htm"), "In Robots.txt")));

  // No responses file, or no row: no If-None-Match.
  ResponseETags none(folder.path() / "missing.dat");
  EXPECT_EQ(none.Of(Url("/tagged.htm")), std::nullopt);
  ResponseETags some(folder.path() / kResponsesFileName);
  EXPECT_EQ(some.Of(Url("/tagged.htm")), "\"v1\"");
  EXPECT_EQ(some.Of(Url("/other.htm")), std::nullopt);
}

TEST_P(RefreshTest, StopKeepsThePositionAndTheNextRefreshGoesOn) {
  SaveSite({"/1.htm", "/2.htm", "/3.htm", "/4.htm"});
  for (const char* path : {"/1.htm", "/2.htm", "/3.htm", "/4.htm"}) {
    server.Serve("www.a.org", path, HttpResponse::Page(SavablePage(std::string("new") + path)));
  }
  // Stop while the third page is asked for: two are done.
  bool stopped = false;
  pump.onPump = [&](int) {
    if (!stopped && crawler.Http().InProgress() && crawler.Http().URL == Url("/3.htm")) {
      stopped = true;
      crawler.Stop();
    }
  };
  crawler.RunRefresh();
  EXPECT_EQ(RefreshPosition(PositionFile()).Load(), Url("/2.htm"));
  auto titles = Titles();
  EXPECT_EQ(titles[Url("/2.htm")], "Page new/2.htm");
  EXPECT_EQ(titles[Url("/3.htm")], "Page /3.htm");
  EXPECT_EQ(titles[Url("/4.htm")], "Page /4.htm");

  pump.onPump = nullptr;
  server.ClearRequests();
  crawler.RunRefresh();
  EXPECT_THAT(PagesAsked(), ElementsAre("/3.htm", "/4.htm"));
  titles = Titles();
  EXPECT_EQ(titles[Url("/4.htm")], "Page new/4.htm");
  EXPECT_FALSE(std::filesystem::exists(PositionFile()));
}

TEST_P(RefreshTest, ALostConnectionEndsTheRefreshAndTheNextOneGoesOn) {
  SaveSite({"/1.htm", "/2.htm"});
  const auto titlesBefore = Titles();
  int closedPort = 0;
  {
    testing::HttpServer gone;
    closedPort = gone.Port();
  }
  settings.ProxyPort = closedPort;  // the proxy is not there any more
  crawler.RunRefresh();
  EXPECT_EQ(Titles(), titlesBefore);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text.rfind("Connection to the Internet has been lost.", 0), 0u);
  EXPECT_TRUE(stats.ConnectionLost(stats.SessionCount()));
  // Nothing was refreshed: the next refresh starts from the first page.
  EXPECT_EQ(RefreshPosition(PositionFile()).Load(), std::nullopt);
  settings.ProxyPort = server.Port();
  server.Serve("www.a.org", "/1.htm", HttpResponse::Status(304, "Not Modified"));
  server.Serve("www.a.org", "/2.htm", HttpResponse::Status(304, "Not Modified"));
  crawler.RunRefresh();
  EXPECT_THAT(PagesAsked(), ElementsAre("/1.htm", "/2.htm"));
  EXPECT_EQ(crawler.LastRefreshCounts().unchanged, 2);
}

INSTANTIATE_TEST_SUITE_P(Requests, RefreshTest, ::testing::Values(1, 4));

TEST(RefreshRules, ConditionalHeadersAreSentOnlyWhenAServerCanCompareThem) {
  EXPECT_THAT(ConditionalHeaders(kDate, std::string("\"abc\"")),
              ElementsAre(std::string("If-Modified-Since: ") + kDate, "If-None-Match: \"abc\""));
  EXPECT_THAT(ConditionalHeaders("Unknown", std::nullopt), IsEmpty());
  EXPECT_THAT(ConditionalHeaders("", std::string("")), IsEmpty());
  EXPECT_THAT(
      ConditionalHeaders(std::string(kDate) + "\r\nX-Evil: 1", std::string("\"a\"\r\nX: 1")),
      IsEmpty());
}

}  // namespace
}  // namespace quarvel
