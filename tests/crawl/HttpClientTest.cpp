#include "crawl/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Fakes.h"
#include "support/HttpServer.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::FakePump;
using ::testing::HasSubstr;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::Not;

// Records what the client's events hand over.
struct Recorder {
  struct Header {
    std::vector<std::string> lines;
    int status;
  };
  std::vector<Header> headers;
  std::vector<std::string> blocks;
  std::vector<std::size_t> streamSizes;

  void Attach(HttpClient& http, const std::string& stream) {
    http.OnHeaderEnd = [this](const std::vector<std::string>& lines, int status) {
      headers.push_back({lines, status});
    };
    http.OnDocData = [this, &stream](const char* data, std::size_t size) {
      blocks.emplace_back(data, size);
      streamSizes.push_back(stream.size());
    };
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    http.RcvdStream = &body;
    http.Pump = &pump;
    events.Attach(http, body);
  }

  // Runs Get and returns the error it raised; fails the test when it returned.
  HttpError GetFails(const std::string& url) {
    try {
      http.Get(url);
    } catch (const HttpError& e) {
      return e;
    }
    ADD_FAILURE() << "Get(" << url << ") returned normally";
    return HttpError(HttpError::Kind::Connect, url, "");
  }

  HttpServer server;
  HttpClient http;
  FakePump pump;
  std::string body;
  Recorder events;
};

TEST_F(HttpClientTest, PageArrivesWithRawHeaderLinesStatusLineFirst) {
  server.Serve("/page.html", HttpResponse::Page("<html>Hello</html>")
                                 .Header("Last-Modified: Tue, 01 Mar 2005 10:00:00 GMT")
                                 .Header("X-NoBlank:value")
                                 .Header("Last-Modified: Wed, 02 Mar 2005 11:00:00 GMT"));
  http.Get(server.Url("/page.html"));

  EXPECT_EQ(body, "<html>Hello</html>");
  EXPECT_EQ(http.StatusCode(), 200);
  EXPECT_EQ(http.Location(), server.Url("/page.html"));
  ASSERT_EQ(events.headers.size(), 1u);
  EXPECT_EQ(events.headers[0].status, 200);
  EXPECT_THAT(events.headers[0].lines,
              ElementsAre("HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Length: 18",
                          "Connection: close", "Last-Modified: Tue, 01 Mar 2005 10:00:00 GMT",
                          "X-NoBlank:value", "Last-Modified: Wed, 02 Mar 2005 11:00:00 GMT"));
  EXPECT_EQ(http.RcvdHeader(), events.headers[0].lines);
  EXPECT_FALSE(http.InProgress());
}

TEST_F(HttpClientTest, HeadersWithoutBlankAndDoubledContentLengthArriveVerbatim) {
  // Two equal Content-Length headers, one written without a blank: a server
  // may send this, and the crawl reads the first one from the raw lines.
  HttpResponse r;
  r.headers = {"Content-Length:5", "Content-Length: 5", "Connection: close"};
  r.Piece("abcde");
  server.Serve("/twice", r);
  http.Get(server.Url("/twice"));
  EXPECT_EQ(body, "abcde");
  ASSERT_EQ(events.headers.size(), 1u);
  EXPECT_THAT(events.headers[0].lines, ElementsAre("HTTP/1.1 200 OK", "Content-Length:5",
                                                   "Content-Length: 5", "Connection: close"));
}

TEST_F(HttpClientTest, BodyWithNulBytesArrivesUnchanged) {
  const std::string bytes("ab\0cd\0\0\xff\r\n\x01z", 12);
  server.Serve("/nul", HttpResponse::Page(bytes, "application/octet-stream"));
  http.Get(server.Url("/nul"));
  EXPECT_EQ(body, bytes);
}

TEST_F(HttpClientTest, GzipBodyIsKeptAsSentAndNoEncodingIsAsked) {
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  server.Serve("/gz", HttpResponse::Page(gz).Header("Content-Encoding: gzip"));
  http.Get(server.Url("/gz"));
  EXPECT_EQ(body, gz);
  EXPECT_FALSE(server.Requests().at(0).HasHeader("Accept-Encoding"));
}

TEST_F(HttpClientTest, DrippedBodyGivesOneDataEventPerBlockAndPumpsWhileWaiting) {
  HttpResponse r;
  r.headers = {"Connection: close"};
  r.Piece("first,", 0).Piece("second,", 150).Piece("third", 150);
  server.Serve("/drip", r);
  http.Get(server.Url("/drip"));

  EXPECT_EQ(body, "first,second,third");
  EXPECT_THAT(events.blocks, ElementsAre("first,", "second,", "third"));
  // The stream holds the bytes so far when each block is reported.
  EXPECT_THAT(events.streamSizes, ElementsAre(6u, 13u, 18u));
  // 300 ms of waiting with a poll of at most 50 ms.
  EXPECT_GE(pump.count, 5);
}

TEST_F(HttpClientTest, RedirectChainShowsEveryResponseInTurnAndKeepsTheLastBody) {
  server.Serve("www.a.org", "/start", HttpResponse::Redirect("/second", 301));
  server.Serve("www.a.org", "/second",
               HttpResponse::Redirect("http://www.b.org/last?x=1")
                   .WithoutHeader("Content-Length")
                   .Header("Content-Length: 9")
                   .Piece("moved-on!"));
  server.Serve("www.b.org", "/last?x=1", HttpResponse::Page("final body"));
  http.Options.Proxy = server.Host();
  http.Options.ProxyPort = std::to_string(server.Port());
  std::vector<std::string> hops;
  http.OnRedirect = [&](const std::string& from, const std::string& to) {
    hops.push_back(from + " -> " + to);
  };

  http.Get("http://www.a.org/start");

  EXPECT_EQ(body, "final body");
  EXPECT_EQ(http.StatusCode(), 200);
  EXPECT_EQ(http.Location(), "http://www.b.org/last?x=1");
  ASSERT_EQ(events.headers.size(), 3u);
  EXPECT_EQ(events.headers[0].status, 301);
  EXPECT_EQ(events.headers[0].lines[0], "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(events.headers[1].status, 302);
  EXPECT_EQ(events.headers[2].status, 200);
  // The redirect's own body was reported too, before the next response.
  EXPECT_THAT(events.blocks, ElementsAre("moved-on!", "final body"));
  EXPECT_THAT(hops, ElementsAre("http://www.a.org/start -> http://www.a.org/second",
                                "http://www.a.org/second -> http://www.b.org/last?x=1"));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "http://www.a.org/start");
  EXPECT_EQ(requests[1].target, "http://www.a.org/second");
  EXPECT_EQ(requests[2].target, "http://www.b.org/last?x=1");
}

TEST_F(HttpClientTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  // /r0 -> /r1 -> ... -> /r10 (ten redirects) gives the page;
  // /r0 -> ... -> /r11 (eleven) fails.
  for (int n = 0; n < 11; ++n) {
    server.Serve("/r" + std::to_string(n), HttpResponse::Redirect("/r" + std::to_string(n + 1)));
  }
  server.Serve("/r10", HttpResponse::Page("after ten"));
  http.Get(server.Url("/r0"));
  EXPECT_EQ(body, "after ten");
  EXPECT_EQ(events.headers.size(), 11u);

  server.Serve("/r10", HttpResponse::Redirect("/r11"));
  server.Serve("/r11", HttpResponse::Page("after eleven"));
  server.ClearRequests();
  HttpError e = GetFails(server.Url("/r0"));
  EXPECT_EQ(e.kind(), HttpError::Kind::TooManyRedirects);
  EXPECT_THAT(e.what(), HasSubstr(server.Url("/r0")));
  EXPECT_THAT(e.what(), HasSubstr("redirects"));
  EXPECT_EQ(server.RequestCount(), 11u);  // /r11 is never asked for
}

TEST_F(HttpClientTest, RedirectLoopFails) {
  server.Serve("/loop", HttpResponse::Redirect("loop"));
  HttpError e = GetFails(server.Url("/loop"));
  EXPECT_EQ(e.kind(), HttpError::Kind::TooManyRedirects);
  EXPECT_EQ(server.RequestCount(), 11u);
  EXPECT_FALSE(http.InProgress());
}

TEST_F(HttpClientTest, StatusOf400OrMoreRaisesAfterTheResponseWasSeen) {
  struct Case {
    int code;
    const char* reason;
  };
  for (Case c : {Case{404, "Not Found"}, Case{400, "Bad Request"}, Case{500, "Oops"}}) {
    SCOPED_TRACE(c.code);
    events = {};
    server.Serve("/err", HttpResponse::Status(c.code, c.reason, "<html>error page</html>"));
    HttpError e = GetFails(server.Url("/err"));
    EXPECT_EQ(e.kind(), HttpError::Kind::Status);
    EXPECT_EQ(e.status(), c.code);
    EXPECT_EQ(http.StatusCode(), c.code);
    EXPECT_THAT(e.what(), HasSubstr(server.Url("/err")));
    EXPECT_THAT(e.what(), HasSubstr(std::to_string(c.code)));
    ASSERT_EQ(events.headers.size(), 1u);
    EXPECT_EQ(events.headers[0].status, c.code);
  }
  // Below 400 returns normally, also a redirect status without a Location.
  server.Serve("/moved", HttpResponse::Status(302, "Found", "nowhere"));
  http.Get(server.Url("/moved"));
  EXPECT_EQ(http.StatusCode(), 302);
  EXPECT_EQ(body, "nowhere");
}

TEST_F(HttpClientTest, RedirectToAMissingPageRaises) {
  server.Serve("/go", HttpResponse::Redirect("/gone"));
  HttpError e = GetFails(server.Url("/go"));
  EXPECT_EQ(e.kind(), HttpError::Kind::Status);
  EXPECT_EQ(e.status(), 404);
  EXPECT_THAT(e.what(), HasSubstr("/gone"));
}

TEST_F(HttpClientTest, AbortFromThePumpEndsAStalledRequestPromptly) {
  HttpResponse r = HttpResponse::Page("too late");
  r.pauseBeforeHeadersMs = 30000;
  server.Serve("/stall", r);
  pump.onPump = [&](int n) {
    if (n == 5) http.Abort();
  };
  const auto start = std::chrono::steady_clock::now();
  HttpError e = GetFails(server.Url("/stall"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.kind(), HttpError::Kind::Aborted);
  EXPECT_THAT(e.what(), HasSubstr(server.Url("/stall")));
  EXPECT_EQ(pump.count, 5);
  // Far below the stall, and enough for a loaded two-core machine.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_FALSE(http.InProgress());

  // The client is usable again, and Abort between requests does nothing.
  pump.onPump = nullptr;
  http.Abort();
  server.Serve("/ok", HttpResponse::Page("fine"));
  http.Get(server.Url("/ok"));
  EXPECT_EQ(body, "fine");
}

TEST_F(HttpClientTest, AbortInsideTheEventsEndsTheRequest) {
  HttpResponse r;
  r.headers = {"Connection: close"};
  r.Piece("one", 0).Piece("two", 100).Piece("three", 100);
  server.Serve("/slow", r);

  http.OnDocData = [&](const char*, std::size_t) { http.Abort(); };
  EXPECT_EQ(GetFails(server.Url("/slow")).kind(), HttpError::Kind::Aborted);
  EXPECT_EQ(body, "one");

  http.OnDocData = nullptr;
  http.OnHeaderEnd = [&](const std::vector<std::string>&, int) { http.Abort(); };
  EXPECT_EQ(GetFails(server.Url("/slow")).kind(), HttpError::Kind::Aborted);
  EXPECT_EQ(body, "");
}

TEST_F(HttpClientTest, ErrorOfAHandlerLeavesGetAndTheClientStaysUsable) {
  HttpResponse r = HttpResponse::Page("late");
  r.pauseBeforeHeadersMs = 5000;
  server.Serve("/late", r);
  pump.onPump = [](int) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(http.Get(server.Url("/late")), std::runtime_error);
  EXPECT_FALSE(http.InProgress());

  pump.onPump = nullptr;
  server.Serve("/ok", HttpResponse::Page("fine"));
  http.OnDocData = [](const char*, std::size_t) { throw std::logic_error("data handler"); };
  EXPECT_THROW(http.Get(server.Url("/ok")), std::logic_error);
  http.OnDocData = nullptr;
  http.Get(server.Url("/ok"));
  EXPECT_EQ(body, "fine");
}

TEST_F(HttpClientTest, StallInTheMiddleOfTheBodyKeepsPumping) {
  HttpResponse r;
  r.headers = {"Connection: close"};
  r.Piece("head-", 0).Stall(400).Piece("tail");
  server.Serve("/pause", r);
  int waits = 0;
  http.OnWaiting = [&] { ++waits; };
  http.Get(server.Url("/pause"));
  EXPECT_EQ(body, "head-tail");
  EXPECT_GE(pump.count, 8);
  EXPECT_EQ(waits, pump.count);
}

TEST_F(HttpClientTest, EndlessBodyFailsAtTheLimitWithoutHoldingMore) {
  server.Serve("/endless", HttpResponse::Endless(16 * 1024));
  http.Options.MaxBodyBytes = 256 * 1024;
  std::size_t largest = 0;
  http.OnDocData = [&](const char*, std::size_t) { largest = std::max(largest, body.size()); };

  HttpError e = GetFails(server.Url("/endless"));
  EXPECT_EQ(e.kind(), HttpError::Kind::BodyTooLarge);
  EXPECT_THAT(e.what(), HasSubstr("262144"));
  EXPECT_LE(body.size(), 256u * 1024);
  EXPECT_LE(largest, 256u * 1024);
  // The client hung up: the server stops long before its own cap.
  for (int i = 0; i < 200 && server.ActiveConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.ActiveConnections(), 0);
  EXPECT_LT(server.BodyBytesSent(), 64u * 1024 * 1024);
}

TEST_F(HttpClientTest, BodyExactlyAtTheLimitPassesAndOneByteMoreFails) {
  server.Serve("/exact", HttpResponse::Page(std::string(1000, 'a')));
  http.Options.MaxBodyBytes = 1000;
  http.Get(server.Url("/exact"));
  EXPECT_EQ(body.size(), 1000u);
  http.Options.MaxBodyBytes = 999;
  EXPECT_EQ(GetFails(server.Url("/exact")).kind(), HttpError::Kind::BodyTooLarge);
  EXPECT_TRUE(body.empty());
}

TEST_F(HttpClientTest, ProxyFormWithBasicProxyAuthorization) {
  server.Serve("www.a.org", "/index.html", HttpResponse::Page("site a"));
  server.Serve("www.b.org", "/index.html", HttpResponse::Page("site b"));
  http.Options.Proxy = server.Host();
  http.Options.ProxyPort = std::to_string(server.Port());
  http.Options.ProxyUsername = "USER";
  http.Options.ProxyPassword = "SECRET-PW";

  http.Get("http://www.a.org/index.html");
  EXPECT_EQ(body, "site a");
  http.Get("http://WWW.B.ORG/index.html");
  EXPECT_EQ(body, "site b");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].proxyForm);
  EXPECT_EQ(requests[0].requestLine, "GET http://www.a.org/index.html HTTP/1.1");
  EXPECT_EQ(requests[0].host, "www.a.org");
  EXPECT_EQ(requests[0].Header("Host"), "www.a.org");
  // base64("USER:SECRET-PW")
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic VVNFUjpTRUNSRVQtUFc=");
  EXPECT_EQ(requests[1].host, "www.b.org");

  // No password ever appears in an error text.
  HttpError e = GetFails("http://www.a.org/missing");
  EXPECT_EQ(e.status(), 404);
  EXPECT_THAT(e.what(), Not(HasSubstr("SECRET-PW")));
  http.Options.ProxyPort = "notaport";
  e = GetFails("http://www.a.org/index.html");
  EXPECT_EQ(e.kind(), HttpError::Kind::BadUrl);
  EXPECT_THAT(e.what(), Not(HasSubstr("SECRET-PW")));
}

TEST_F(HttpClientTest, WithoutUserNameNoProxyAuthorizationIsSent) {
  server.Serve("www.a.org", "/", HttpResponse::Page("a"));
  http.Options.Proxy = server.Host();
  http.Options.ProxyPort = std::to_string(server.Port());
  http.Get("http://www.a.org/");
  EXPECT_FALSE(server.Requests().at(0).HasHeader("Proxy-Authorization"));

  // Switching the proxy off goes straight to the server again.
  http.Options.Proxy.clear();
  http.Options.ProxyPort = "80";
  server.Serve("/direct", HttpResponse::Page("direct"));
  http.Get(server.Url("/direct"));
  EXPECT_EQ(body, "direct");
  EXPECT_FALSE(server.Requests().at(1).proxyForm);
  EXPECT_EQ(server.Requests().at(1).target, "/direct");
}

TEST_F(HttpClientTest, SendsUserAgentAndAcceptAndNoCacheHeader) {
  server.Serve("/ua", HttpResponse::Page("x"));
  http.Options.Agent = "TestRobot/1.0 (+loopback)";
  http.Get(server.Url("/ua"));
  const auto request = server.Requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "TestRobot/1.0 (+loopback)");
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_FALSE(request.HasHeader("Pragma"));
  EXPECT_FALSE(request.HasHeader("Cache-Control"));

  // The default agent until the crawl sets its own.
  HttpClient fresh;
  EXPECT_EQ(fresh.Options.Agent, "Mozilla/3.0 (compatible)");
  EXPECT_EQ(fresh.Options.Accept, "*/*");
  EXPECT_EQ(fresh.Options.ProxyPort, "80");
}

TEST_F(HttpClientTest, ConnectionRefusedRaises) {
  // A port that was free a moment ago and has no listener now.
  int port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  HttpError e = GetFails(url);
  EXPECT_EQ(e.kind(), HttpError::Kind::Connect);
  EXPECT_EQ(e.status(), 0);
  EXPECT_EQ(e.url(), url);
  EXPECT_THAT(e.what(), HasSubstr(url));
  EXPECT_TRUE(events.headers.empty());

  // Through a proxy that is not there, with a password set.
  http.Options.Proxy = "127.0.0.1";
  http.Options.ProxyPort = std::to_string(port);
  http.Options.ProxyUsername = "u";
  http.Options.ProxyPassword = "hunter2-secret";
  e = GetFails("http://www.a.org/");
  EXPECT_EQ(e.kind(), HttpError::Kind::Connect);
  EXPECT_THAT(e.what(), Not(HasSubstr("hunter2-secret")));
}

TEST_F(HttpClientTest, UnusableAddressesRaise) {
  server.Serve("/ftp", HttpResponse::Redirect("ftp://files.example/x"));
  for (const std::string& url :
       {std::string(), std::string("ftp://127.0.0.1/x"), server.Url("/ftp")}) {
    SCOPED_TRACE(url);
    HttpError e = GetFails(url);
    EXPECT_EQ(e.kind(), HttpError::Kind::BadUrl);
    EXPECT_EQ(e.url(), url);
  }
}

TEST_F(HttpClientTest, CutConnectionBeforeTheBodyEndsRaises) {
  HttpResponse r;
  r.headers = {"Content-Length: 100", "Connection: close"};
  r.Piece("only ten..");
  server.Serve("/cut", r);
  EXPECT_EQ(GetFails(server.Url("/cut")).kind(), HttpError::Kind::Connect);
}

TEST_F(HttpClientTest, GetFromInsideAHandlerIsRefusedAndLeavesTheRequestAlone) {
  HttpResponse r;
  r.headers = {"Connection: close"};
  r.Piece("a", 0).Piece("b", 100);
  server.Serve("/outer", r);
  bool refused = false;
  pump.onPump = [&](int n) {
    if (n != 1) return;
    try {
      http.Get(server.Url("/inner"));
    } catch (const HttpError& e) {
      refused = e.kind() == HttpError::Kind::Busy;
    }
  };
  http.Get(server.Url("/outer"));
  EXPECT_TRUE(refused);
  EXPECT_EQ(body, "ab");
  EXPECT_EQ(http.URL, server.Url("/outer"));
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(HttpClientTest, ChunkedBodyIsDecodedAndTrailersAreNoHeaderLines) {
  HttpResponse r;
  r.headers = {"Transfer-Encoding: chunked", "Connection: close"};
  r.Piece("5\r\nhello\r\n", 0).Piece("6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n", 50);
  server.Serve("/chunked", r);
  http.Get(server.Url("/chunked"));
  EXPECT_EQ(body, "hello world");
  ASSERT_EQ(events.headers.size(), 1u);
  EXPECT_EQ(events.headers[0].lines.size(), 3u);
}

TEST_F(HttpClientTest, InterimResponseIsNotReported) {
  HttpResponse r = HttpResponse::Page("after continue");
  r.statusLine = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK";
  server.Serve("/interim", r);
  http.Get(server.Url("/interim"));
  EXPECT_EQ(body, "after continue");
  ASSERT_EQ(events.headers.size(), 1u);
  EXPECT_EQ(events.headers[0].lines[0], "HTTP/1.1 200 OK");
}

TEST_F(HttpClientTest, BlanksAndHighBytesInThePathAreSentEncoded) {
  server.Serve("/a%20b.html", HttpResponse::Page("blank"));
  http.Get(server.Url("/a b.html"));
  EXPECT_EQ(body, "blank");
  EXPECT_EQ(server.Requests().at(0).target, "/a%20b.html");

  // Also in a relative Location, which resolves against the page's address.
  server.Serve("/dir/start", HttpResponse::Redirect("caf\xc3\xa9 menu?q=a b"));
  server.Serve("/dir/caf%C3%A9%20menu?q=a%20b", HttpResponse::Page("found"));
  http.Get(server.Url("/dir/start"));
  EXPECT_EQ(body, "found");
  EXPECT_EQ(http.Location(), server.Url("/dir/caf%C3%A9%20menu?q=a%20b"));
}

TEST_F(HttpClientTest, TestServerAnswers404ForUnknownPathsAndServesRobotsPerHost) {
  server.ServeRobots("www.a.org", "User-agent: *\r\nDisallow: /private/\r\n");
  http.Options.Proxy = server.Host();
  http.Options.ProxyPort = std::to_string(server.Port());
  http.Get("http://www.a.org/robots.txt");
  EXPECT_EQ(body, "User-agent: *\r\nDisallow: /private/\r\n");
  EXPECT_EQ(GetFails("http://www.b.org/robots.txt").status(), 404);
  EXPECT_EQ(server.RequestsFor("www.a.org", "/robots.txt").size(), 1u);
  EXPECT_EQ(server.RequestsFor("", "/robots.txt").size(), 2u);
}

}  // namespace
}  // namespace quarvel
