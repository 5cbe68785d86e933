// Whole sessions on https sites: the loopback server plays them through
// CONNECT (it is the session's proxy) with certificates of a test authority
// made at run time, which CaFile adds to the trust store. A site that moved
// to https costs one redirect per session, mixed http and https links are
// followed, a certificate that fails verification is refused and logged,
// and with Follow https off everything stays as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SessionFixture.h"
#include "support/TestCertificates.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::HttpRequest;
using testing::HttpResponse;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::SavablePage;

class HttpsSessionTest : public testing::SessionFixture {
 protected:
  HttpsSessionTest() {
    server.SetCertificate(
        certificates.Issue("site", {"www.alpha.localhost", "www.beta.localhost"}));
    settings.DomainExtensions.push_back(".localhost");
    settings.FollowLinks = 1;
    settings.FollowHttps = 1;
    settings.CaFile = certificates.AuthorityFile().string();
    data.BindDataFiles(settings);
  }

  // The GET requests for host and path, over TLS or not.
  std::vector<HttpRequest> Gets(const std::string& host, const std::string& path, bool secure) {
    std::vector<HttpRequest> found;
    for (const HttpRequest& r : server.RequestsFor(host, path)) {
      if (r.method == "GET" && r.secure == secure) found.push_back(r);
    }
    return found;
  }

  // The server counts a refusal a moment after the client gave up.
  int SettledTlsRefusals(int expected) {
    for (int i = 0; i < 200 && server.TlsRefusals() < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server.TlsRefusals();
  }

  testing::TestCertificates certificates{folder.path()};
};

TEST_F(HttpsSessionTest, ASiteThatMovedToHttpsCostsOneRedirectPerSession) {
  const std::string links = "<a href=\"a.html\">a</a> <a href=\"/b.html\">b</a>";
  struct Case {
    bool followHttps;
    std::vector<std::string> stored;  // the saved records keep the que address
    std::size_t plainLinkGets;        // http requests for a.html (each a redirect)
  };
  const std::vector<Case> cases = {
      // The https site's root comes into the que with its first link.
      {true,
       {"http://www.alpha.localhost/", "https://www.alpha.localhost/",
        "https://www.alpha.localhost/a.html", "https://www.alpha.localhost/b.html"},
       0},
      // Off: the links resolve against the que address, and each one is
      // redirected on its own.
      {false,
       {"http://www.alpha.localhost/", "http://www.alpha.localhost/a.html",
        "http://www.alpha.localhost/b.html"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.followHttps ? "https on" : "https off");
    for (const char* path : {"/", "/a.html", "/b.html"}) {
      server.Serve("www.alpha.localhost", path,
                   HttpResponse::Redirect(std::string("https://www.alpha.localhost") + path, 301));
    }
    server.ServeSecure("www.alpha.localhost", "/", HttpResponse::Page(SavablePage("home", links)));
    server.ServeSecure("www.alpha.localhost", "/a.html", HttpResponse::Page(SavablePage("a")));
    server.ServeSecure("www.alpha.localhost", "/b.html", HttpResponse::Page(SavablePage("b")));
    settings.FollowHttps = c.followHttps ? 1 : 0;
    data.BindDataFiles(settings);
    Queue({"http://www.alpha.localhost/"});

    crawler.RunSession();
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_THAT(StoredUrls(), ElementsAreArray(c.stored));
    EXPECT_EQ(Gets("www.alpha.localhost", "/", false).size(), 1u);
    EXPECT_EQ(Gets("www.alpha.localhost", "/a.html", false).size(), c.plainLinkGets);
    EXPECT_EQ(Gets("www.alpha.localhost", "/a.html", true).size(), 1u);
    EXPECT_EQ(Gets("www.alpha.localhost", "/b.html", true).size(), 1u);

    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
  }
}

TEST_F(HttpsSessionTest, MixedLinksAreFollowedOnlyWithHttpsOn) {
  const std::string links =
      "<a href=\"https://www.beta.localhost/s.html\">s</a> "
      "<a href=\"http://www.beta.localhost/p.html\">p</a> <a href=\"r.html\">r</a>";
  server.Serve("www.beta.localhost", "/", HttpResponse::Page(SavablePage("home", links)));
  server.Serve("www.beta.localhost", "/p.html", HttpResponse::Page(SavablePage("p")));
  server.Serve("www.beta.localhost", "/r.html", HttpResponse::Page(SavablePage("r")));
  server.ServeSecure("www.beta.localhost", "/s.html", HttpResponse::Page(SavablePage("s")));
  // The root of the https site, which its link brings into the que too.
  server.ServeSecure("www.beta.localhost", "/", HttpResponse::Page(SavablePage("secure home")));
  struct Case {
    bool followHttps;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {true,
       {"http://www.beta.localhost/", "http://www.beta.localhost/p.html",
        "http://www.beta.localhost/r.html", "https://www.beta.localhost/",
        "https://www.beta.localhost/s.html"}},
      {false,
       {"http://www.beta.localhost/", "http://www.beta.localhost/p.html",
        "http://www.beta.localhost/r.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.followHttps ? "https on" : "https off");
    settings.FollowHttps = c.followHttps ? 1 : 0;
    data.BindDataFiles(settings);
    Queue({"http://www.beta.localhost/"});
    crawler.RunSession();
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_THAT(StoredUrls(), ElementsAreArray(c.stored));
    // The https site reads its own robots.txt.
    EXPECT_EQ(Gets("www.beta.localhost", "/robots.txt", true).size(), c.followHttps ? 1u : 0u);
    EXPECT_EQ(Gets("www.beta.localhost", "/robots.txt", false).size(), 1u);
    std::filesystem::remove(folder.path() / "error.txt");
    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
  }
}

TEST_F(HttpsSessionTest, ABadCertificateIsRefusedAndLoggedAsAServerError) {
  server.SetCertificate(certificates.Issue("other", {"www.other.localhost"}), "www.bad.localhost");
  server.SetCertificate(certificates.Issue("old", {"www.old.localhost"}, true),
                        "www.old.localhost");
  for (const char* host : {"www.bad.localhost", "www.old.localhost"}) {
    server.ServeSecure(host, "/robots.txt", HttpResponse::Page("", "text/plain"));
    server.ServeSecure(host, "/x.html", HttpResponse::Page(SavablePage(host)));
  }
  const std::string links =
      "<a href=\"https://www.bad.localhost/x.html\">bad</a> "
      "<a href=\"https://www.old.localhost/x.html\">old</a>";
  server.Serve("www.beta.localhost", "/", HttpResponse::Page(SavablePage("home", links)));
  // The robots standard's reading of an unreachable robots.txt must not
  // turn the refusal into a robots exclusion.
  // Judged by the status code, the entry names the refusal.
  for (const auto& [robotsRfc, judge] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    SCOPED_TRACE(robotsRfc == 1 ? "robots standard" : "robots as before");
    SCOPED_TRACE(judge == 1 ? "STATUS=1" : "STATUS=0");
    settings.RobotsRfc = robotsRfc;
    settings.JudgeByStatus = judge;
    const std::string logged = judge == 1 ? "Certificate Refused" : "Server Error";
    const int refusedBefore = server.TlsRefusals();
    view.statusHistory.clear();
    Queue({"http://www.beta.localhost/"});
    crawler.RunSession();
    EXPECT_THAT(StoredUrls(), ElementsAre("http://www.beta.localhost/"));
    EXPECT_THAT(Errors(), ElementsAre(Pair("https://www.bad.localhost/x.html", logged),
                                      Pair("https://www.old.localhost/x.html", logged)));
    // No request reached either host over TLS: each connection ended in
    // its handshake (robots.txt's, and the page's with the robots as before).
    for (const char* host : {"www.bad.localhost", "www.old.localhost"}) {
      EXPECT_THAT(Gets(host, "/x.html", true), IsEmpty());
      EXPECT_THAT(Gets(host, "/robots.txt", true), IsEmpty());
    }
    const int refusals = robotsRfc == 1 ? 2 : 4;
    EXPECT_EQ(SettledTlsRefusals(refusedBefore + refusals), refusedBefore + refusals);
    // The reason reached the status bar.
    int shown = 0;
    for (const std::string& text : view.statusHistory) {
      if (text.rfind("Certificate refused: ", 0) == 0) ++shown;
    }
    EXPECT_EQ(shown, 2);
    std::filesystem::remove(folder.path() / "error.txt");
    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
  }
}

TEST_F(HttpsSessionTest, TheTestAuthorityIsTrustedOnlyThroughCaFile) {
  server.ServeSecure("www.alpha.localhost", "/page.html", HttpResponse::Page(SavablePage("p")));
  settings.FollowLinks = 0;
  struct Case {
    const char* name;
    std::string caFile;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"with the authority", certificates.AuthorityFile().string(), true},
      {"without it", "", false},
      // A trust file that cannot be read fails the request: it is never
      // made without verification.
      {"missing file", (folder.path() / "missing.pem").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.CaFile = c.caFile;
    Queue({"https://www.alpha.localhost/page.html"});
    crawler.RunSession();
    if (c.saved) {
      EXPECT_THAT(StoredUrls(), ElementsAre("https://www.alpha.localhost/page.html"));
      EXPECT_THAT(Errors(), IsEmpty());
    } else {
      EXPECT_THAT(StoredUrls(), IsEmpty());
      EXPECT_THAT(Errors(),
                  ElementsAre(Pair("https://www.alpha.localhost/page.html", "Server Error")));
      EXPECT_THAT(Gets("www.alpha.localhost", "/page.html", true), IsEmpty());
    }
    std::filesystem::remove(folder.path() / "error.txt");
    data.EmptyDatabaseTable();
    data.EmptyTrackTable();
    server.ClearRequests();
  }
}

TEST_F(HttpsSessionTest, HttpsThroughTheProxyTunnelsWithTheProxyLogin) {
  server.ServeSecure("www.alpha.localhost", "/1.html", HttpResponse::Page(SavablePage("1")));
  server.ServeSecure("www.alpha.localhost", "/2.html", HttpResponse::Page(SavablePage("2")));
  settings.FollowLinks = 0;
  settings.ProxyUserName = "joe";
  settings.ProxyPassword = "pw";
  Queue({"https://www.alpha.localhost/1.html", "https://www.alpha.localhost/2.html"});
  crawler.RunSession();
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_THAT(StoredUrls(), ElementsAre("https://www.alpha.localhost/1.html",
                                        "https://www.alpha.localhost/2.html"));
  int connects = 0;
  for (const HttpRequest& r : server.Requests()) {
    if (r.method == "CONNECT") {
      ++connects;
      EXPECT_EQ(r.target, "www.alpha.localhost:443");
      EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic am9lOnB3");  // joe:pw
    } else {
      EXPECT_TRUE(r.secure) << r.requestLine;
      // The login stays with the proxy: the site never sees it.
      EXPECT_FALSE(r.HasHeader("Proxy-Authorization")) << r.requestLine;
    }
  }
  EXPECT_GE(connects, 1);
  EXPECT_EQ(Gets("www.alpha.localhost", "/2.html", true).size(), 1u);
}

}  // namespace
}  // namespace quarvel
