// The TLS side of the loopback test server, seen through libcurl as the
// crawl's client will see it: a certificate of the test's own authority is
// trusted only when that authority is given, an expired certificate and one
// for other names are refused, and through the server as a proxy https goes
// through CONNECT with the proxy login.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/HttpServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace quarvel::testing {
namespace {

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One GET with libcurl; `proxy` "host:port" and `login` "user:password" when
// given; `trust` the extra authority file.
Fetched Fetch(const std::string& url, const std::string& trust, const std::string& proxy = "",
              const std::string& login = "") {
  Fetched result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
  if (!trust.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trust.c_str());
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!login.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, login.c_str());
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  return result;
}

class TlsServerTest : public ::testing::Test {
 protected:
  TempFolder folder;
  TestCertificates certificates{folder.path()};
  HttpServer server;
};

TEST_F(TlsServerTest, DirectTlsIsTrustedOnlyThroughTheTestAuthority) {
  server.SetCertificate(certificates.Issue("site", {"www.alpha.localhost", "www.beta.localhost"}));
  server.SetCertificate(certificates.Issue("old", {"www.old.localhost"}, true),
                        "www.old.localhost");
  server.SetCertificate(certificates.Issue("other", {"www.other.localhost"}),
                        "www.wrong.localhost");
  server.SetDirectTls(true);
  for (const char* host : {"www.alpha.localhost", "www.old.localhost", "www.wrong.localhost"}) {
    server.ServeSecure(host, "/page.html", HttpResponse::Page(std::string("secure ") + host));
  }
  const std::string trust = certificates.AuthorityFile().string();

  const Fetched good = Fetch(server.SecureUrl("www.alpha.localhost", "/page.html"), trust);
  ASSERT_EQ(good.code, CURLE_OK) << curl_easy_strerror(good.code);
  EXPECT_EQ(good.body, "secure www.alpha.localhost");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_TRUE(server.Requests()[0].secure);
  EXPECT_EQ(server.Requests()[0].host, "www.alpha.localhost");

  struct Refused {
    const char* host;
    bool trustAuthority;
  };
  for (const Refused& c :
       {Refused{"www.alpha.localhost", false}, Refused{"www.old.localhost", true},
        Refused{"www.wrong.localhost", true}}) {
    SCOPED_TRACE(std::string(c.host) + (c.trustAuthority ? " with" : " without") + " authority");
    const Fetched refused =
        Fetch(server.SecureUrl(c.host, "/page.html"), c.trustAuthority ? trust : "");
    EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);
    EXPECT_TRUE(refused.body.empty());
  }
  EXPECT_EQ(server.RequestCount(), 1u);  // no refused client sent a request
  // The server sees the refusal a moment after the client gave up.
  for (int i = 0; i < 200 && server.TlsRefusals() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.TlsRefusals(), 3);
}

TEST_F(TlsServerTest, HttpsThroughTheProxyUsesConnectWithTheProxyLogin) {
  server.SetCertificate(certificates.Issue("site", {"www.alpha.localhost"}));
  server.Serve("www.alpha.localhost", "/x.html", HttpResponse::Page("plain"));
  server.ServeSecure("www.alpha.localhost", "/x.html", HttpResponse::Page("tunneled"));
  const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
  const std::string trust = certificates.AuthorityFile().string();

  const Fetched plain = Fetch("http://www.alpha.localhost/x.html", trust, proxy, "joe:pw");
  ASSERT_EQ(plain.code, CURLE_OK) << curl_easy_strerror(plain.code);
  EXPECT_EQ(plain.body, "plain");
  const Fetched secure = Fetch("https://www.alpha.localhost/x.html", trust, proxy, "joe:pw");
  ASSERT_EQ(secure.code, CURLE_OK) << curl_easy_strerror(secure.code);
  EXPECT_EQ(secure.body, "tunneled");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "CONNECT");
  EXPECT_EQ(requests[1].target, "www.alpha.localhost:443");
  EXPECT_EQ(requests[1].Header("Proxy-Authorization"), "Basic am9lOnB3");  // joe:pw
  EXPECT_FALSE(requests[1].secure);
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_TRUE(requests[2].secure);
  EXPECT_EQ(requests[2].path, "/x.html");
  EXPECT_FALSE(requests[2].HasHeader("Proxy-Authorization"));  // the login stays outside
}

TEST_F(TlsServerTest, ConnectWithoutACertificateIsRefused) {
  const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
  const Fetched refused = Fetch("https://www.alpha.localhost/x.html", "", proxy);
  EXPECT_NE(refused.code, CURLE_OK);
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace quarvel::testing
