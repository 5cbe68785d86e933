// Reading sitemaps: url sets, indexes, text lists and gzip, the bounds of one
// file, faults that end the reading early (what was read before them is
// kept), entities refused, and the addresses of other hosts left out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crawl/Sitemaps.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char* const kSitemap = "http://www.a.org/sitemap.xml";

std::string UrlSet(const std::vector<std::string>& locs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const std::string& loc : locs) {
    xml += "  <url><loc>" + loc + "</loc><lastmod>2026-01-01</lastmod></url>\n";
  }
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

TEST(Sitemaps, UrlSetsIndexesTextAndGzipGiveTheirAddresses) {
  struct Case {
    const char* name;
    std::string body;
    bool index;
    std::vector<std::string> kept;
  };
  const std::string set =
      UrlSet({"http://www.a.org/1.htm", " http://WWW.A.ORG/2.htm?a=1&amp;b=2 "});
  const std::vector<Case> cases = {
      {"urlset", set, false, {"http://www.a.org/1.htm", "http://WWW.A.ORG/2.htm?a=1&b=2"}},
      {"gzip", Gzip(set), false, {"http://www.a.org/1.htm", "http://WWW.A.ORG/2.htm?a=1&b=2"}},
      {"index",
       "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
       "<sitemap><loc>http://www.a.org/s1.xml.gz</loc></sitemap>"
       "<sitemap><loc>https://www.a.org/s2.xml</loc></sitemap></sitemapindex>",
       true,
       {"http://www.a.org/s1.xml.gz", "https://www.a.org/s2.xml"}},
      {"prefixed",
       "<sm:urlset xmlns:sm=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><sm:url>"
       "<sm:loc>http://www.a.org/p.htm</sm:loc></sm:url></sm:urlset>",
       false,
       {"http://www.a.org/p.htm"}},
      {"text",
       "\xEF\xBB\xBFhttp://www.a.org/t1.htm\r\n\r\nhttp://www.a.org/t2.htm",
       false,
       {"http://www.a.org/t1.htm", "http://www.a.org/t2.htm"}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    const SitemapReading r = ReadSitemap(c.body, kSitemap);
    EXPECT_EQ(r.problem, "") << c.name;
    EXPECT_EQ(r.index, c.index) << c.name;
    EXPECT_THAT(c.index ? r.sitemaps : r.addresses, ElementsAreArray(c.kept)) << c.name;
    EXPECT_THAT(c.index ? r.addresses : r.sitemaps, IsEmpty()) << c.name;
  }
}

TEST(Sitemaps, OtherHostsAndOtherSchemesAreLeftOutWithTheirReason) {
  const SitemapReading r =
      ReadSitemap(UrlSet({"http://www.a.org:80/x.htm", "http://www.b.org/1.htm",
                          "https://www.a.org:443/y", "http://a.org/2.htm",
                          "http://www.a.org.evil.net/3.htm", "http://www.b.org@www.a.org/4.htm",
                          "ftp://www.a.org/5.htm", "/relative.htm", "https://www.a.org/6.htm",
                          "http://www.a.org/a b.htm", "http://www.a.org/&quot;.htm"}),
                  kSitemap);
  EXPECT_THAT(r.addresses,
              ElementsAre("http://www.a.org:80/x.htm", "https://www.a.org:443/y",
                          "http://www.b.org@www.a.org/4.htm", "https://www.a.org/6.htm"));
  std::vector<std::string> leftOut;
  for (const auto& l : r.leftOut) leftOut.push_back(l.address + " " + std::string(l.reason));
  EXPECT_THAT(
      leftOut,
      ElementsAre("http://www.b.org/1.htm other-host", "http://a.org/2.htm other-host",
                  "http://www.a.org.evil.net/3.htm other-host", "ftp://www.a.org/5.htm not-http",
                  "/relative.htm not-http", "http://www.a.org/a b.htm not-a-link",
                  "http://www.a.org/\".htm not-a-link"));
}

TEST(Sitemaps, TheBoundsOfOneFileKeepWhatCameBeforeThem) {
  std::vector<std::string> locs;
  for (std::size_t i = 0; i < kSitemapMaxAddresses + 2; ++i) {
    locs.push_back("http://www.a.org/" + std::to_string(i) + ".htm");
  }
  const SitemapReading many = ReadSitemap(Gzip(UrlSet(locs)), kSitemap);
  EXPECT_EQ(many.problem, "");
  ASSERT_EQ(many.addresses.size(), kSitemapMaxAddresses);
  EXPECT_EQ(many.addresses.back(), locs[kSitemapMaxAddresses - 1]);
  ASSERT_EQ(many.leftOut.size(), 2u);
  EXPECT_EQ(many.leftOut[0].reason, "over-limit");

  // Past 50 MiB decoded: a small gzip file that grows without end is cut.
  std::string big = UrlSet({"http://www.a.org/first.htm"});
  big.insert(big.size() - 10, std::string(kSitemapMaxBytes, ' '));
  big.insert(big.size() - 10, "<url><loc>http://www.a.org/late.htm</loc></url>");
  for (const std::string& body : {Gzip(big), big}) {
    const SitemapReading cut = ReadSitemap(body, kSitemap);
    EXPECT_THAT(cut.problem, HasSubstr("cut at 52428800"));
    EXPECT_THAT(cut.addresses, ElementsAre("http://www.a.org/first.htm"));
  }
}

TEST(Sitemaps, FaultsEndTheReadingAndSayWhy) {
  const std::string good = "<url><loc>http://www.a.org/1.htm</loc></url>";
  struct Case {
    const char* name;
    std::string body;
    const char* problem;
    bool keepsFirst;
  };
  const std::string gz = Gzip(UrlSet({"http://www.a.org/1.htm"}));
  const std::vector<Case> cases = {
      {"malformed", "<urlset>" + good + "<url><loc>x</url></urlset>", "malformed XML at line 1",
       true},
      {"unclosed", "<urlset>" + good, "malformed XML", true},
      {"root", "<html><body>Not found</body></html>", "not a sitemap: the root element is <html>",
       false},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<urlset><url><loc>http://www.a.org/&x;</loc></url></urlset>",
       "refused: the sitemap declares an entity", false},
      {"entity bomb",
       "<!DOCTYPE urlset [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<urlset><url><loc>http://www.a.org/&b;</loc></url></urlset>",
       "refused: the sitemap declares an entity", false},
      {"external dtd",
       "<!DOCTYPE urlset SYSTEM \"http://127.0.0.1:1/dtd\"><urlset>" + good + "</urlset>", "",
       true},
      {"broken gzip", gz.substr(0, gz.size() / 2), "gzip: the stream ends early", false},
  };
  for (const Case& c : cases) {
    const SitemapReading r = ReadSitemap(c.body, kSitemap);
    if (*c.problem) {
      EXPECT_THAT(r.problem, HasSubstr(c.problem)) << c.name;
    } else {
      EXPECT_EQ(r.problem, "") << c.name;
    }
    if (c.keepsFirst) {
      EXPECT_THAT(r.addresses, ElementsAre("http://www.a.org/1.htm")) << c.name;
    } else {
      EXPECT_THAT(r.addresses, IsEmpty()) << c.name;
    }
  }
}

TEST(Sitemaps, RobotsTxtLinesNameTheSitemaps) {
  EXPECT_THAT(SitemapLinesOf("User-agent: *\r\nDisallow: /x/\r\nSitemap: http://www.a.org/s.xml\r\n"
                             "SITEMAP:http://cdn.b.org/s2.xml.gz # the rest\nsitemap:\n"
                             "Sitemaps: http://no.org/\n  sitemap : http://www.a.org/3.xml"),
              ElementsAre("http://www.a.org/s.xml", "http://cdn.b.org/s2.xml.gz",
                          "http://www.a.org/3.xml"));
}

TEST(Sitemaps, AWalkFollowsIndexesOnceEachAndStopsAtItsBound) {
  std::vector<std::string> fetched;
  std::vector<std::string> problems;
  std::vector<std::string> addresses;
  SitemapWalk walk;
  walk.fetch = [&](const std::string& url) -> std::string {
    fetched.push_back(url);
    if (url == "http://www.a.org/index.xml") {
      return "<sitemapindex><sitemap><loc>http://www.a.org/one.xml</loc></sitemap>"
             "<sitemap><loc>http://www.a.org/index.xml</loc></sitemap>"
             "<sitemap><loc>http://www.a.org/gone.xml</loc></sitemap></sitemapindex>";
    }
    if (url == "http://www.a.org/gone.xml") throw std::runtime_error("status 404");
    if (url.rfind("http://www.a.org/loop.xml", 0) == 0) {
      // An index that names ever new indexes: bounded by the files of a site.
      return "<sitemapindex><sitemap><loc>http://www.a.org/loop.xml?" +
             std::to_string(fetched.size()) + "</loc></sitemap></sitemapindex>";
    }
    return UrlSet({url + "#page"});
  };
  walk.addresses = [&](const std::string&, std::vector<std::string> list) {
    addresses.insert(addresses.end(), list.begin(), list.end());
  };
  walk.problem = [&](const std::string& url, const std::string& why) {
    problems.push_back(url + ": " + why);
  };
  EXPECT_EQ(walk.Run({"http://www.a.org/index.xml", "http://www.a.org/two.xml"}), 4u);
  EXPECT_THAT(fetched, ElementsAre("http://www.a.org/index.xml", "http://www.a.org/one.xml",
                                   "http://www.a.org/gone.xml", "http://www.a.org/two.xml"));
  EXPECT_THAT(addresses,
              ElementsAre("http://www.a.org/one.xml#page", "http://www.a.org/two.xml#page"));
  EXPECT_THAT(problems, ElementsAre("http://www.a.org/gone.xml: status 404"));

  problems.clear();
  EXPECT_EQ(walk.Run({"http://www.a.org/loop.xml"}), kSitemapMaxFiles);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("past 1000 sitemaps of one site"));
}

}  // namespace
}  // namespace quarvel
