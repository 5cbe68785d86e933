// HTTP/2 against a server that offers it: with Http2 on, every request to
// one site (those fetched ahead and Get's own alike, in a client and in a
// whole session with many requests in flight) travels as a stream of one
// connection, as the server's log shows; off, the requests are HTTP/1.1 as
// before.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/HttpClient.h"
#include "support/Fakes.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace quarvel {
namespace {

using testing::NginxServer;

// The page `name` as the fixture wrote it.
std::string Page(const std::string& name) {
  std::string page = "<html><title>";
  page += name;
  page += "</title><body>page ";
  page += name;
  page += "</body></html>";
  return page;
}

class Http2StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
    server =
        std::make_unique<NginxServer>(folder.path(), certificates.Issue("site", {"localhost"}));
    for (const char* name : {"a", "b", "c", "d", "e", "own", "mid"}) {
      std::ofstream(server->Root() / (std::string(name) + ".htm")) << Page(name);
    }
  }
  // A client of its own for each case: connections are not carried over.
  std::unique_ptr<HttpClient> Client(bool http2) {
    auto http = std::make_unique<HttpClient>();
    http->RcvdStream = &body;
    http->Pump = &pump;
    http->Options.CaFile = certificates.AuthorityFile().string();
    http->Options.Http2 = http2;
    return http;
  }
  std::string Url(const std::string& name) const {
    return "https://localhost:" + std::to_string(server->Port()) + "/" + name + ".htm";
  }

  // One request of Get's own, then requests in flight on the fetch thread
  // and another of Get's own beside them before they are taken over; the
  // last response is of the pooled page "e".
  void FetchSevenPages(HttpClient& http) {
    http.Get(Url("own"));
    EXPECT_EQ(body, Page("own"));
    const std::vector<std::string> ahead = {"a", "b", "c", "d", "e"};
    for (const std::string& name : ahead) ASSERT_TRUE(http.Pool().Add(Url(name)));
    http.Get(Url("mid"));
    EXPECT_EQ(body, Page("mid"));
    for (const std::string& name : ahead) {
      http.Get(Url(name));
      EXPECT_EQ(body, Page(name));
    }
    EXPECT_EQ(http.AheadUsedCount(), static_cast<std::int64_t>(ahead.size()));
    http.DropAhead();
  }

  // The connections and protocols of the requests the server logged after
  // the first `before`, once it logged `count` of them.
  struct Seen {
    std::size_t count = 0;
    std::set<std::string> connections;
    std::set<std::string> protocols;
    std::string firstPath;
  };
  Seen SeenSince(std::size_t before, std::size_t count) const {
    testing::WaitFor([&] { return server->Requests().size() >= before + count; });
    const std::vector<NginxServer::Request> all = server->Requests();
    Seen seen;
    for (std::size_t n = before; n < all.size(); ++n) {
      if (seen.count++ == 0) seen.firstPath = all[n].path;
      seen.connections.insert(all[n].connection);
      seen.protocols.insert(all[n].protocol);
    }
    return seen;
  }

  testing::TempFolder folder;
  testing::TestCertificates certificates{folder.path()};
  std::unique_ptr<NginxServer> server;
  testing::FakePump pump;
  std::string body;
};

TEST_F(Http2StreamsTest, OneConnectionCarriesEveryRequestToASite) {
  struct Case {
    bool http2;
    const char* protocol;
    const char* status;
  };
  for (const Case& c :
       {Case{true, "HTTP/2.0", "HTTP/2 200 "}, Case{false, "HTTP/1.1", "HTTP/1.1 200 OK"}}) {
    SCOPED_TRACE(c.protocol);
    const std::size_t before = server->Requests().size();
    const std::unique_ptr<HttpClient> client = Client(c.http2);
    FetchSevenPages(*client);
    EXPECT_EQ(client->RcvdHeader().at(0), c.status);
    const Seen seen = SeenSince(before, 7);
    EXPECT_EQ(seen.count, 7U);
    EXPECT_EQ(seen.protocols, std::set<std::string>{c.protocol});
    EXPECT_EQ(seen.connections.size() == 1, c.http2) << seen.connections.size() << " connections";
  }
}

// A session with eight pages of one site in the que and four requests in
// flight: robots.txt (the cycle's own request) and the pages fetched ahead
// share one connection.
TEST_F(Http2StreamsTest, ASessionKeepsOneConnectionToTheSite) {
  std::ofstream(server->Root() / "robots.txt") << "User-agent: *\nDisallow:\n";
  std::vector<std::string> pages;
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "p" + std::to_string(n);
    std::ofstream(server->Root() / (name + ".htm")) << testing::SavablePage(name);
    pages.push_back(Url(name));
  }
  for (const bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "HTTP2=1" : "HTTP2=0");
    const std::size_t before = server->Requests().size();
    testing::Session session;
    session.settings.UseProxy = 0;
    session.settings.FollowHttps = 1;
    session.settings.CaFile = certificates.AuthorityFile().string();
    session.settings.Parallel = 4;
    session.settings.PerHost = 4;
    session.settings.Http2 = http2 ? 1 : 0;
    session.Queue(pages);
    session.crawler.RunSession();
    EXPECT_EQ(session.StoredUrls().size(), pages.size());

    const Seen seen = SeenSince(before, 1 + pages.size());
    EXPECT_EQ(seen.count, 1 + pages.size());
    EXPECT_EQ(seen.firstPath, "/robots.txt");
    EXPECT_EQ(seen.protocols, std::set<std::string>{http2 ? "HTTP/2.0" : "HTTP/1.1"});
    EXPECT_EQ(seen.connections.size() == 1, http2) << seen.connections.size() << " connections";
  }
}

}  // namespace
}  // namespace quarvel
