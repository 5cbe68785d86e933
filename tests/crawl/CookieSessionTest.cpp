// The session's cookies with COOKIES on: a cookie a site sets goes back to it
// on the session's later pages, and with COOKIEFILE the jar is read at the
// start and written at the end, readable by the user alone.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "SessionFixture.h"

namespace quarvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CookieSessionTest : public SessionFixture {
 protected:
  // The Cookie header of the request for path.
  std::string CookieOf(const std::string& path) {
    for (const auto& r : server.Requests()) {
      if (r.path == path) return r.Header("Cookie");
    }
    ADD_FAILURE() << "no request for " << path;
    return {};
  }
};

TEST_F(CookieSessionTest, ACookieGoesBackWithinTheSessionAndThroughTheFileToTheNext) {
  settings.Cookies = 1;
  settings.CookieFile = (folder / "cookies.txt").string();
  server.Serve("www.a.org", "/robots.txt", HttpResponse::Status(404, "Not Found"));
  server.Serve(
      "www.a.org", "/one.html",
      HttpResponse::Page(SavablePage("one")).Header("Set-Cookie: visit=v1; Path=/; Max-Age=86400"));
  server.Serve("www.a.org", "/two.html", HttpResponse::Page(SavablePage("two")));
  server.Serve("www.a.org", "/three.html", HttpResponse::Page(SavablePage("three")));
  Queue({"http://www.a.org/one.html", "http://www.a.org/two.html"});
  crawler.RunSession();
  EXPECT_EQ(CookieOf("/two.html"), "visit=v1");
  EXPECT_TRUE(prompter.messages.empty());

  const std::string jar = folder.Read("cookies.txt");
  EXPECT_THAT(jar, HasSubstr("\tvisit\tv1"));
  struct stat st {};
  ASSERT_EQ(stat(settings.CookieFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new crawler, as after a restart: the file's cookie goes out again.
  Crawler next{settings, data, stats, log, CrawlPorts{view, prompter, pump, clock}};
  Queue({"http://www.a.org/three.html"});
  next.RunSession();
  EXPECT_EQ(CookieOf("/three.html"), "visit=v1");
}

TEST_F(CookieSessionTest, OffNoCookieIsSentAndNoFileIsWritten) {
  settings.CookieFile = (folder / "cookies.txt").string();
  server.Serve("www.a.org", "/robots.txt", HttpResponse::Status(404, "Not Found"));
  server.Serve("www.a.org", "/one.html",
               HttpResponse::Page(SavablePage("one")).Header("Set-Cookie: visit=v1; Path=/"));
  server.Serve("www.a.org", "/two.html", HttpResponse::Page(SavablePage("two")));
  Queue({"http://www.a.org/one.html", "http://www.a.org/two.html"});
  crawler.RunSession();
  EXPECT_EQ(StoredUrls().size(), 2u);
  for (const auto& r : server.Requests()) EXPECT_FALSE(r.HasHeader("Cookie")) << r.path;
  EXPECT_FALSE(std::filesystem::exists(settings.CookieFile));
}

TEST_F(CookieSessionTest, AFileThatCannotBeWrittenIsReported) {
  settings.Cookies = 1;
  settings.CookieFile = (folder / "no such folder" / "cookies.txt").string();
  server.Serve("www.a.org", "/robots.txt", HttpResponse::Status(404, "Not Found"));
  server.Serve("www.a.org", "/one.html", HttpResponse::Page(SavablePage("one")));
  Queue({"http://www.a.org/one.html"});
  crawler.RunSession();
  EXPECT_EQ(StoredUrls().size(), 1u);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("cookies could not be saved"));
  EXPECT_THAT(prompter.messages[0].text, Not(HasSubstr("visit")));
}

}  // namespace
}  // namespace quarvel::testing
