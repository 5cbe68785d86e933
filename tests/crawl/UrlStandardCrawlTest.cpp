// A crawl of a small site with links resolved as browsers do: every link
// kind reaches its page, and a page reached through a redirect is fetched
// and saved once, under its own address.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponse;
using ::testing::IsEmpty;

// /dir/index.html links to /about, ../up.html, #top, page.php, `moved` (a
// redirect to /target.html) and /target.html itself.
void ServeSite(testing::Session& s, const std::string& moved = "/moved") {
  const std::string links =
      "<a href=\"/about\">About</a> <a href='../up.html'>Up</a> <a href=#top>Top</a>"
      "<a href=\" page.php \">PHP</a> <a href=\"" +
      moved +
      "\">Moved</a>"
      "<a href=\"http://WWW.A.ORG:80/target.html#part\">Target</a>";
  s.server.Serve("www.a.org", "/dir/index.html",
                 HttpResponse::Page(testing::SavablePage("index", links)));
  s.server.Serve("www.a.org", "/about", HttpResponse::Page(testing::SavablePage("about")));
  s.server.Serve("www.a.org", "/up.html", HttpResponse::Page(testing::SavablePage("up")));
  s.server.Serve("www.a.org", "/dir/page.php", HttpResponse::Page(testing::SavablePage("php")));
  s.server.Serve("www.a.org", moved, HttpResponse::Redirect("http://www.a.org/target.html", 301));
  s.server.Serve(
      "www.a.org", "/target.html",
      HttpResponse::Page(testing::SavablePage("target", "<a href=\"" + moved + "\">m</a>")));
}

TEST(UrlStandardCrawl, EveryLinkKindIsFollowedAndARedirectSavesOnce) {
  struct Case {
    const char* moved;
    int parallel;
    std::size_t targetGets;  // 2 when the target comes first in the que
  };
  for (const Case& c : {Case{"/moved", 1, 1}, Case{"/moved", 4, 1}, Case{"/zz-moved", 1, 2}}) {
    SCOPED_TRACE(std::string(c.moved) + " " + std::to_string(c.parallel));
    testing::Session s;
    s.settings.FollowLinks = 1;
    s.settings.UrlStandard = 1;
    s.settings.Parallel = c.parallel;
    ServeSite(s, c.moved);
    s.Queue({"http://www.a.org/dir/index.html"});
    s.crawler.RunSession();

    EXPECT_THAT(s.Errors(), IsEmpty());
    EXPECT_THAT(s.StoredUrls(),
                ElementsAre("http://www.a.org/about", "http://www.a.org/dir/index.html",
                            "http://www.a.org/dir/page.php", "http://www.a.org/target.html",
                            "http://www.a.org/up.html"));
    EXPECT_EQ(s.view.rows.size(), 5u);  // shown and counted once too
    EXPECT_EQ(s.server.RequestsFor("www.a.org", "/target.html").size(), c.targetGets);
    EXPECT_EQ(s.server.RequestsFor("www.a.org", c.moved).size(), 1u);
    EXPECT_EQ(s.server.RequestsFor("www.a.org", "/dir/index.html").size(), 1u);
    // The final address is tracked beside the one that was queued.
    std::vector<std::string> tracked = testing::Keys(s.data.Track());
    EXPECT_EQ(tracked.size(), 6u);
    EXPECT_TRUE(std::find(tracked.begin(), tracked.end(), "http://www.a.org/target.html") !=
                tracked.end());
  }
}

// Off, the same site is crawled as before: "/" appended, "www." kept, the
// ../ and fragment links dropped, page.php not followed, and the redirect's
// page saved under the address that was asked for.
TEST(UrlStandardCrawl, OffTheSiteIsCrawledAsBefore) {
  testing::Session s;
  s.settings.FollowLinks = 1;
  ServeSite(s);
  s.Queue({"http://www.a.org/dir/index.html"});
  s.crawler.RunSession();
  EXPECT_THAT(s.StoredUrls(), ElementsAre("http://www.a.org/dir/index.html"));
  EXPECT_EQ(s.server.RequestsFor("www.a.org", "/about/").size(), 1u);
  EXPECT_EQ(s.server.RequestsFor("www.a.org", "/moved/").size(), 1u);
  EXPECT_THAT(s.server.RequestsFor("www.a.org", "/dir/page.php"), IsEmpty());
  EXPECT_THAT(s.server.RequestsFor("www.a.org", "/up.html"), IsEmpty());
}

}  // namespace
}  // namespace quarvel
