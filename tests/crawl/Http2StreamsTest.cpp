// HTTP/2 against a server that offers it: with Http2 on, every request to
// one site (those fetched ahead and Get's own alike) travels as a stream of
// one connection, as the server's log shows; off, the requests are
// HTTP/1.1 as before.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    ASSERT_TRUE(testing::WaitFor([&] { return server->Requests().size() >= before + 7; }));
    const std::vector<NginxServer::Request> all = server->Requests();
    ASSERT_EQ(all.size(), before + 7);
    std::set<std::string> connections;
    std::set<std::string> protocols;
    for (std::size_t n = before; n < all.size(); ++n) {
      connections.insert(all[n].connection);
      protocols.insert(all[n].protocol);
    }
    EXPECT_EQ(protocols, std::set<std::string>{c.protocol});
    EXPECT_EQ(connections.size() == 1, c.http2) << connections.size() << " connections";
  }
}

}  // namespace
}  // namespace quarvel
