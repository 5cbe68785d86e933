// Whole sessions with sitemaps on (FOLLOWING SITEMAPS=1): a site's robots.txt
// names its sitemaps (or /sitemap.xml stands in), indexes and gzip files are
// followed, the addresses on the site's host are queued and crawled like
// links of its home page, others are left out, faults are logged and end
// nothing; with the key off no sitemap is asked for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponse;
using ::testing::IsEmpty;
using testing::Keys;
using ::testing::Pair;
using testing::SavablePage;
using ::testing::StartsWith;

std::string UrlSet(const std::vector<std::string>& locs) {
  std::string xml = "<?xml version=\"1.0\"?>\n<urlset>\n";
  for (const std::string& loc : locs) xml += "<url><loc>" + loc + "</loc></url>\n";
  return xml + "</urlset>\n";
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class SitemapSessionTest : public testing::SessionFixture {
 protected:
  SitemapSessionTest() {
    settings.Sitemaps = 1;
    settings.FollowLinks = 1;  // the pages served have no links of their own
  }

  void ServePages(const std::string& host, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      server.Serve(host, path, HttpResponse::Page(SavablePage(host + path)));
    }
  }

  // How often each of `paths` was asked of `host`.
  std::vector<long> TimesAsked(const std::string& host, const std::vector<std::string>& paths) {
    const auto asked = PathsAskedOf(host);
    std::vector<long> times;
    times.reserve(paths.size());
    for (const std::string& path : paths) {
      times.push_back(std::count(asked.begin(), asked.end(), path));
    }
    return times;
  }

  std::vector<std::string> PathsAskedOf(const std::string& host) {
    std::vector<std::string> paths;
    for (const auto& r : server.Requests()) {
      if (r.host == host) paths.push_back(r.path);
    }
    return paths;
  }
};

TEST_F(SitemapSessionTest, IndexesAndGzipSitemapsQueueTheSitesOwnPages) {
  // Both readings of robots.txt hand over its Sitemap: lines, with one
  // request at a time and with many in flight.
  for (const auto& [rfc, parallel] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{1, 8}}) {
    SCOPED_TRACE(std::to_string(rfc) + "/" + std::to_string(parallel));
    settings.RobotsRfc = rfc;
    settings.Parallel = parallel;
    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
    server.ServeRobots("www.a.org",
                       "User-agent: *\nDisallow: /private/\nSitemap: http://www.a.org/index.xml\n");
    server.Serve("www.a.org", "/index.xml",
                 HttpResponse::Page("<sitemapindex><sitemap><loc>http://www.a.org/s1.xml.gz</loc>"
                                    "</sitemap><sitemap><loc>http://www.a.org/s2.xml</loc>"
                                    "</sitemap></sitemapindex>",
                                    "application/xml"));
    server.Serve(
        "www.a.org", "/s1.xml.gz",
        HttpResponse::Page(Gzip(UrlSet({"http://www.a.org/1.htm", "http://www.b.org/elsewhere.htm",
                                        "http://www.a.org/private/p.htm"})),
                           "application/gzip"));
    server.Serve("www.a.org", "/s2.xml",
                 HttpResponse::Page(UrlSet({"http://www.a.org/2.htm", "http://www.a.org/1.htm",
                                            "http://www.a.org/skip.pdf"}),
                                    "text/xml"));
    ServePages("www.a.org", {"/", "/1.htm", "/2.htm", "/private/p.htm"});
    ServePages("www.b.org", {"/elsewhere.htm"});
    Queue({"http://www.a.org/"});
    crawler.RunSession();

    EXPECT_THAT(StoredUrls(), ElementsAre("http://www.a.org/", "http://www.a.org/1.htm",
                                          "http://www.a.org/2.htm"));
    // The other host's page never reached the tables; the excluded one was
    // queued as any link is and then kept out by robots.txt.
    EXPECT_THAT(Keys(data.Track()),
                ElementsAre("http://www.a.org/", "http://www.a.org/1.htm", "http://www.a.org/2.htm",
                            "http://www.a.org/private/p.htm"));
    EXPECT_THAT(Errors(), ElementsAre(Pair("http://www.a.org/private/p.htm", "In Robots.txt")));
    EXPECT_THAT(PathsAskedOf("www.b.org"), IsEmpty());
    EXPECT_EQ(TimesAsked("www.a.org", {"/index.xml", "/s1.xml.gz", "/s2.xml"}),
              (std::vector<long>{1, 1, 1}));
    EXPECT_THAT(Keys(data.Que()), IsEmpty());
    std::filesystem::remove(folder.path() / "error.txt");
  }
}

TEST_F(SitemapSessionTest, WithoutASitemapLineTheUsualPlaceIsAskedOnce) {
  // www.a.org has /sitemap.xml; www.b.org has none (404: no fault); www.c.org
  // serves a broken one, which is logged and ends nothing: the page whose
  // cycle read it keeps its own entry.
  server.Serve("www.a.org", "/sitemap.xml", HttpResponse::Page(UrlSet({"http://www.a.org/x.htm"})));
  server.Serve("www.c.org", "/sitemap.xml",
               HttpResponse::Page("<urlset><url><loc>http://www.c.org/y.htm</loc></url><url>"));
  ServePages("www.a.org", {"/", "/x.htm", "/z.htm"});
  ServePages("www.b.org", {"/"});
  ServePages("www.c.org", {"/", "/y.htm"});  // the pages' text names the site
  server.Serve("www.c.org", "/gone.htm", HttpResponse::Status(404, "Not Found"));
  Queue({"http://www.a.org/", "http://www.a.org/z.htm", "http://www.b.org/",
         "http://www.c.org/gone.htm"});
  crawler.RunSession();
  EXPECT_THAT(StoredUrls(),
              ElementsAre("http://www.a.org/", "http://www.a.org/x.htm", "http://www.a.org/z.htm",
                          "http://www.b.org/", "http://www.c.org/", "http://www.c.org/y.htm"));
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].first, "http://www.c.org/sitemap.xml");
  EXPECT_THAT(errors[0].second, StartsWith("Sitemap: malformed XML"));
  EXPECT_THAT(errors[1], Pair("http://www.c.org/gone.htm", "Server Error"));
  for (const char* host : {"www.a.org", "www.b.org", "www.c.org"}) {
    const auto asked = PathsAskedOf(host);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/sitemap.xml"), 1) << host;
  }
}

TEST_F(SitemapSessionTest, WithTheKeyOffOrFollowLinksOffNoSitemapIsAskedFor) {
  server.ServeRobots("www.a.org", "Sitemap: http://www.a.org/s.xml\n");
  server.Serve("www.a.org", "/s.xml", HttpResponse::Page(UrlSet({"http://www.a.org/1.htm"})));
  ServePages("www.a.org", {"/", "/1.htm"});
  for (const auto& [sitemaps, follow] : {std::pair{0, 1}, std::pair{1, 0}}) {
    SCOPED_TRACE(std::to_string(sitemaps) + "/" + std::to_string(follow));
    settings.Sitemaps = sitemaps;
    settings.FollowLinks = follow;
    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
    Queue({"http://www.a.org/"});
    crawler.RunSession();
    EXPECT_THAT(PathsAskedOf("www.a.org"), ElementsAre("/robots.txt", "/"));
    EXPECT_THAT(StoredUrls(), ElementsAre("http://www.a.org/"));
  }
}

}  // namespace
}  // namespace quarvel
