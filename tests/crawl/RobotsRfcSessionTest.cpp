// Whole sessions with the robots exclusion standard on (RobotsRfc): the
// group for our agent or "*" decides with Allow and Disallow, the status of
// robots.txt decides for the whole site, its redirects and its size are
// bounded, a site never keeps the rules of the one before it, and the
// X-Robots-Tag header counts as the robots META tag.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using ::testing::ElementsAreArray;
using testing::HttpResponse;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::SavablePage;

// Runs crawl sessions against a loopback server and judges them from three sides: the URLs stored,
// the entries of the error log and the requests that reached the server. A test first serves
// robots.txt and pages, then queues page URLs, calls RunSession() and compares. The settings,
// tables and request list are shared by the whole body of a test, so tests that run several
// sessions call Reset() after every case. Cases in a table use a host named after the case, which
// keeps one case's robots.txt from answering for another.
class RobotsRfcSessionTest : public testing::SessionFixture {
 protected:
  RobotsRfcSessionTest() {
    settings.RobotsRfc = 1;
    settings.UserAgent = "Quarvel/1.0 (test)";  // product token "Quarvel"
  }

  void ServePages(const std::string& host, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      server.Serve(host, path, HttpResponse::Page(SavablePage(host + path)));
    }
  }

  // Counts by the prefix "/robots", so the hops of a redirect chain (/robots1.txt, /robots2.txt)
  // count along with /robots.txt itself. A page served under such a path would be counted too.
  std::size_t RobotsRequests(const std::string& host) {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) {
      // rfind with position 0 can match at the start of the path and nowhere else, which makes it
      // a prefix test.
      if (r.host == host && r.path.rfind("/robots", 0) == 0) ++n;
    }
    return n;
  }

  // Clears what a session leaves behind for the comparisons. Settings and served pages stay as
  // they are. A session that logged nothing may have no error.txt; remove() then just returns
  // false.
  void Reset() {
    std::filesystem::remove(folder.path() / "error.txt");
    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
  }
};

TEST_F(RobotsRfcSessionTest, TheRulesAndTheStatusOfRobotsTxtDecide) {
  struct Case {
    const char* name;
    HttpResponse robots;
    std::vector<std::string> allowed;   // paths saved
    std::vector<std::string> excluded;  // paths logged "In Robots.txt"
  };
  // In "allow", /public/a.htm matches both rules, and the longer Allow (8 characters against 1)
  // wins although it stands second. In "ourgroup" the group naming the agent replaces the "*"
  // group, so /y.htm is open despite "Disallow: /". In "wildcard" the "$" ties the rule to the
  // end, so /b.cfm?x=1 passes. The bodies also differ in line ends: CRLF, LF and a bare CR.
  const std::vector<Case> cases = {
      {"allow",
       HttpResponse::Page("User-agent: *\r\nDisallow: /\r\nAllow: /public/\r\n"),
       {"/public/a.htm"},
       {"/b.htm", "/private/c.htm"}},
      {"ourgroup",
       HttpResponse::Page("User-agent: quarvel\nDisallow: /x/\n\n# others\nUser-agent: *\n"
                          "Disallow: /\n"),
       {"/y.htm"},
       {"/x/z.htm"}},
      {"wildcard",
       HttpResponse::Page("User-agent: *\rDisallow: /*.cfm$\r"),
       {"/a.htm", "/b.cfm?x=1"},
       {"/b.cfm"}},
      {"gone", HttpResponse::Status(404, "Not Found"), {"/a.htm", "/private/c.htm"}, {}},
      {"down", HttpResponse::Status(503, "Service Unavailable"), {}, {"/a.htm", "/private/c.htm"}},
  };
  std::vector<std::string> queued;
  std::vector<std::string> stored;
  std::vector<std::pair<std::string, std::string>> errors;
  for (const Case& c : cases) {
    const std::string host = std::string("www.") + c.name + ".org";
    server.Serve(host, "/robots.txt", c.robots);
    ServePages(host, c.allowed);
    // The excluded pages are served as well, so that a page missing from the table was held back
    // by the rules and not by a 404.
    ServePages(host, c.excluded);
    for (const std::string& path : c.allowed) {
      queued.push_back("http://" + host + path);
      stored.push_back("http://" + host + path);
    }
    for (const std::string& path : c.excluded) {
      queued.push_back("http://" + host + path);
      errors.emplace_back("http://" + host + path, "In Robots.txt");
    }
  }
  // All the sites go through one session, so the rules must also change correctly from host to
  // host.
  Queue(queued);
  crawler.RunSession();
  std::sort(stored.begin(), stored.end());
  EXPECT_THAT(StoredUrls(), ElementsAreArray(stored));
  auto logged = Errors();
  std::sort(logged.begin(), logged.end());
  std::sort(errors.begin(), errors.end());
  EXPECT_THAT(logged, ElementsAreArray(errors));
  for (const Case& c : cases) {
    const std::string host = std::string("www.") + c.name + ".org";
    EXPECT_EQ(RobotsRequests(host), 1u) << host;  // once per run of the site
    // The tables can't tell a page that was refused from one that was fetched and dropped; the
    // server's request list can.
    for (const std::string& path : c.excluded) {
      EXPECT_THAT(server.RequestsFor(host, path), IsEmpty()) << host << path;
    }
  }
}

TEST_F(RobotsRfcSessionTest, ASiteNeverKeepsTheRulesOfTheSiteBefore) {
  server.ServeRobots("www.a.org", "User-agent: *\nDisallow: /p/\n");
  ServePages("www.a.org", {"/p/1.htm"});
  ServePages("www.b.org", {"/p/2.htm"});  // robots.txt: 404
  Queue({"http://www.a.org/p/1.htm", "http://www.b.org/p/2.htm"});
  crawler.RunSession();
  EXPECT_THAT(StoredUrls(), ElementsAreArray({"http://www.b.org/p/2.htm"}));
  EXPECT_THAT(Errors(), ElementsAreArray({Pair("http://www.a.org/p/1.htm", "In Robots.txt")}));
}

TEST_F(RobotsRfcSessionTest, RedirectsOfRobotsTxtAreFollowedUpToFive) {
  struct Case {
    const char* name;
    int redirects;  // the chain's length; 0: a loop onto itself
    bool rulesApply;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"five", 5, true, 6},
      {"six", 6, false, 6},  // the sixth is not followed: no rules
      {"loop", 0, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = std::string("www.") + c.name + ".org";
    if (c.redirects == 0) {
      server.Serve(host, "/robots.txt",
                   HttpResponse::Redirect("http://" + host + "/robots.txt", 301));
    } else {
      // With 5 redirects, /robots.txt leads through /robots1.txt to /robots5.txt, which holds the
      // rules: 6 requests. With 6, /robots5.txt is itself a redirect and /robots6.txt is not asked
      // for, again 6 requests. The targets are relative, while the loop above uses a full URL.
      for (int i = 0; i < c.redirects; ++i) {
        const std::string from = i == 0 ? "/robots.txt" : "/robots" + std::to_string(i) + ".txt";
        server.Serve(host, from,
                     HttpResponse::Redirect("/robots" + std::to_string(i + 1) + ".txt"));
      }
      server.Serve(host, "/robots" + std::to_string(c.redirects) + ".txt",
                   HttpResponse::Page("User-agent: *\nDisallow: /\n", "text/plain"));
    }
    ServePages(host, {"/a.htm"});
    Queue({"http://" + host + "/a.htm"});
    crawler.RunSession();
    EXPECT_EQ(RobotsRequests(host), c.requests);
    if (c.rulesApply) {
      EXPECT_THAT(StoredUrls(), IsEmpty());
      EXPECT_THAT(Errors(), ElementsAreArray({Pair("http://" + host + "/a.htm", "In Robots.txt")}));
    } else {
      EXPECT_THAT(StoredUrls(), ElementsAreArray({"http://" + host + "/a.htm"}));
      EXPECT_THAT(Errors(), IsEmpty());
    }
    // Without this, the page saved by "six" would still be in the table when "loop" compares it.
    Reset();
  }
}

TEST_F(RobotsRfcSessionTest, AHugeRobotsTxtIsReadAsFarAsTheLimit) {
  // 50 MB: the rules in the first lines, then lines without end.
  std::string body = "User-agent: *\nDisallow: /a/\n";
  // Valid rules that match neither page: at 51 bytes a line, about a million of them.
  const std::string filler = "Disallow: /filler/0123456789abcdef0123456789abcdef\n";
  while (body.size() < std::size_t{50} * 1024 * 1024) body += filler;
  body += "Disallow: /late/\n";  // past the limit: never read
  server.ServeRobots("www.big.org", body);
  ServePages("www.big.org", {"/a/1.htm", "/late/2.htm"});
  Queue({"http://www.big.org/a/1.htm", "http://www.big.org/late/2.htm"});
  crawler.RunSession();
  EXPECT_THAT(StoredUrls(), ElementsAreArray({"http://www.big.org/late/2.htm"}));
  EXPECT_THAT(Errors(), ElementsAreArray({Pair("http://www.big.org/a/1.htm", "In Robots.txt")}));
  // The transfer ended near the limit, not at the body's end.
  EXPECT_LT(server.BodyBytesSent(), std::uint64_t{20} * 1024 * 1024);
}

TEST_F(RobotsRfcSessionTest, XRobotsTagCountsAsTheRobotsMetaTag) {
  settings.ObeyNoIndex = 1;
  settings.FollowLinks = 1;
  // Ends at 90,910 repeats, 1,000,010 characters, so the noindex put after them counts only if the
  // value is read to its end.
  std::string longValue;
  while (longValue.size() < 1000000) longValue += "noarchive, ";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string pageExtra;  // more in the page's body
    int robotsRfc;
    int obeyNoIndex;
    bool saved;
    bool linksFollowed;
  };
  const std::string metaNoFollow = "<meta name=\"robots\" content=\"nofollow\">";
  // 1000 header lines, with the one that matters last: stopping early or keeping just the first
  // would miss the nofollow.
  std::vector<std::string> repeated(999, "X-Robots-Tag: noarchive");
  repeated.push_back("X-Robots-Tag: nofollow");
  // "none" stands for noindex and nofollow together, and the agent name before it limits it to
  // that agent. The expected values also show that the links of a noindex page are not followed.
  const std::vector<Case> cases = {
      {"noindex", {"X-Robots-Tag: NoIndex"}, "", 1, 1, false, false},
      {"none", {"X-Robots-Tag: quarvel: none"}, "", 1, 1, false, false},
      {"otherbot", {"X-Robots-Tag: otherbot: noindex, nofollow"}, "", 1, 1, true, true},
      {"nofollow", {"X-Robots-Tag: nofollow"}, "", 1, 1, true, false},
      {"metanofollow", {}, metaNoFollow, 1, 1, true, false},
      {"repeated", repeated, "", 1, 1, true, false},
      {"long", {"X-Robots-Tag: " + longValue + "noindex"}, "", 1, 1, false, false},
      // With the robots standard off the header is not read, and the META
      // tag's nofollow is not obeyed, as before.
      {"off", {"X-Robots-Tag: noindex"}, metaNoFollow, 0, 1, true, true},
      // Obey NOINDEX off ignores the page's robots directives, nofollow too.
      {"obeyoff", {"X-Robots-Tag: noindex, nofollow"}, metaNoFollow, 1, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for every case, because "off" and "obeyoff" would otherwise leave their values to
    // the next one.
    settings.RobotsRfc = c.robotsRfc;
    settings.ObeyNoIndex = c.obeyNoIndex;
    const std::string host = std::string("www.") + c.name + ".org";
    HttpResponse page =
        HttpResponse::Page(SavablePage(c.name, c.pageExtra + "<a href=\"child.htm\">child</a>"));
    for (const std::string& line : c.headers) page.Header(line);
    server.Serve(host, "/index.htm", page);
    // The child page exists in every case, so its absence means that the link was not followed.
    ServePages(host, {"/child.htm"});
    Queue({"http://" + host + "/index.htm"});
    crawler.RunSession();
    std::vector<std::string> stored;
    // The child goes in first because the list is compared in ascending order and "child" sorts
    // before "index".
    if (c.linksFollowed) stored.push_back("http://" + host + "/child.htm");
    if (c.saved) stored.push_back("http://" + host + "/index.htm");
    EXPECT_THAT(StoredUrls(), ElementsAreArray(stored));
    EXPECT_EQ(server.RequestsFor(host, "/child.htm").size(), c.linksFollowed ? 1u : 0u);
    Reset();
  }
}

}  // namespace
}  // namespace quarvel
