// The client's protocol features against the loopback server: compressed
// responses (RequestOptions::Compress), the cookie jar (Cookies) and HTTP/2
// where it is offered (Http2). Each is off by default, and off the server
// sees the requests of before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "crawl/HttpClient.h"
#include "support/Encoders.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace quarvel {
namespace {

using ::testing::AllOf;
using testing::FakePump;
using ::testing::HasSubstr;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::Not;

// `text` compressed with zlib: windowBits 31 makes gzip, 15 the zlib format
// that "deflate" names. `repeat` times in a row, without holding them all.
std::string Zlib(const std::string& text, int windowBits, std::size_t repeat = 1) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::size_t n = 0; n < repeat; ++n) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    const int flush = n + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

class HttpFeaturesTest : public ::testing::Test {
 protected:
  HttpFeaturesTest() {
    http.RcvdStream = &body;
    http.Pump = &pump;
  }
  // Requests go through the server as a proxy, so that it plays many sites.
  void ViaProxy() {
    http.Options.Proxy = server.Host();
    http.Options.ProxyPort = std::to_string(server.Port());
  }
  HttpError GetFails(const std::string& url) {
    try {
      http.Get(url);
    } catch (const HttpError& e) {
      return e;
    }
    ADD_FAILURE() << "Get(" << url << ") returned normally";
    return HttpError(HttpError::Kind::Connect, url, "");
  }
  // Gets the page at path, served compressed in `encoding` as
  // `compressedSize` bytes (fetched ahead first with `ahead`), and checks
  // that it decodes to kProse and keeps the compressed size's header.
  void GetEncoded(const std::string& path, const char* encoding, std::size_t compressedSize,
                  bool ahead);
  // The Cookie header of the last request the server received.
  std::string LastCookie() { return server.Requests().back().Header("Cookie"); }

  HttpServer server;
  HttpClient http;
  FakePump pump;
  std::string body;
};

const std::string kProse =
    "<html><head><title>Rivers</title></head><body><p>The river runs past the mill and "
    "the mill wheel turns; the river runs past the mill and the miller sleeps.</p></body></html>";

// Off, the request is the one of before, line for line; on over plain http
// only compression adds a line (no HTTP/2 upgrade is asked for, and no
// cookie is sent before one was set).
TEST_F(HttpFeaturesTest, EachFeatureOffSendsTheRequestOfBefore) {
  struct Case {
    bool compress, http2, cookies;
    bool acceptEncoding;
  };
  const std::vector<Case> cases = {{false, false, false, false},
                                   {true, false, false, true},
                                   {false, true, false, false},
                                   {false, false, true, false}};
  server.Serve("/r", HttpResponse::Page("x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compress) + std::to_string(c.http2) + std::to_string(c.cookies));
    http.Options.Compress = c.compress;
    http.Options.Http2 = c.http2;
    http.Options.Cookies = c.cookies;
    http.Get(server.Url("/r"));
    const auto request = server.Requests().back();
    EXPECT_EQ(request.requestLine, "GET /r HTTP/1.1");
    std::vector<std::string> lines = {"Host: 127.0.0.1:" + std::to_string(server.Port()),
                                      "User-Agent: Mozilla/3.0 (compatible)"};
    // Every encoding Debian's libcurl decodes.
    if (c.acceptEncoding) lines.emplace_back("Accept-Encoding: deflate, gzip, br, zstd");
    lines.emplace_back("Accept: */*");
    EXPECT_EQ(request.headerLines, lines);
  }
}

void HttpFeaturesTest::GetEncoded(const std::string& path, const char* encoding,
                                  std::size_t compressedSize, bool ahead) {
  if (ahead) {
    http.FetchAhead(server.Url(path));
    ASSERT_TRUE(http.WaitAheadReady(server.Url(path), std::chrono::seconds(20)));
  }
  http.Get(server.Url(path));
  EXPECT_EQ(body, kProse);
  const std::string accepted = server.Requests().back().Header("Accept-Encoding");
  EXPECT_THAT(accepted, HasSubstr(encoding));
  // Content-Length (the page's file size) is the compressed size.
  EXPECT_THAT(http.RcvdHeader(),
              ::testing::Contains("Content-Length: " + std::to_string(compressedSize)));
}

TEST_F(HttpFeaturesTest, EveryEncodingIsAskedForAndDecodedHeadersStayAsSent) {
  struct Case {
    const char* encoding;
    std::string bytes;
  };
  const std::vector<Case> cases = {{"gzip", Zlib(kProse, 31)},
                                   {"deflate", Zlib(kProse, 15)},
                                   {"br", testing::BrotliEncoded(kProse)},
                                   {"zstd", testing::ZstdEncoded(kProse)}};
  http.Options.Compress = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string path = std::string("/") + c.encoding;
    server.Serve(
        path, HttpResponse::Page(c.bytes).Header(std::string("Content-Encoding: ") + c.encoding));
    // Once as the client's own request and once fetched ahead.
    for (const bool ahead : {false, true}) GetEncoded(path, c.encoding, c.bytes.size(), ahead);
  }
  EXPECT_EQ(http.AheadUsedCount(), 4);
}

// WireBytes counts the header and the body as they came over the
// connection: a compressed body before decoding, every response a redirect
// led through; alike for the client's own request and one fetched ahead,
// and fresh for each Get on the reused handles.
TEST_F(HttpFeaturesTest, WireBytesAreTheHeaderAndTheBodyAsTheyTravelled) {
  const HttpResponse plain = HttpResponse::Page(kProse);
  const HttpResponse gz = HttpResponse::Page(Zlib(kProse, 31)).Header("Content-Encoding: gzip");
  const HttpResponse moved = HttpResponse::Redirect("/gz", 301);
  const HttpResponse missing = HttpResponse::Status(404, "Not Found", "<html>no</html>");
  server.Serve("/plain", plain);
  server.Serve("/gz", gz);
  server.Serve("/moved", moved);
  server.Serve("/missing", missing);
  struct Case {
    std::string path;
    std::size_t wire;
  };
  const std::vector<Case> cases = {{"/plain", plain.WireSize()},
                                   {"/gz", gz.WireSize()},
                                   {"/moved", moved.WireSize() + gz.WireSize()},
                                   {"/missing", missing.WireSize()}};
  http.Options.Compress = true;
  for (const bool ahead : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (ahead ? " fetched ahead" : " own request"));
      const std::string url = server.Url(c.path);
      if (ahead) {
        http.FetchAhead(url);
        // Whole, or (a redirect) the header at least: taken over either way.
        http.WaitAheadReady(url, std::chrono::seconds(10));
      }
      try {
        http.Get(url);
      } catch (const HttpError&) {
        EXPECT_EQ(c.path, "/missing");
      }
      EXPECT_EQ(http.WireBytes(), static_cast<std::int64_t>(c.wire));
    }
  }
  EXPECT_EQ(body, "<html>no</html>");
  EXPECT_EQ(http.AheadUsedCount(), 4);
}

TEST_F(HttpFeaturesTest, AServerThatIgnoresTheEncodingsIsReadAsSentAndOffAsksForNone) {
  server.Serve("/plain", HttpResponse::Page(kProse));
  const std::string gz = Zlib(kProse, 31);
  server.Serve("/gz", HttpResponse::Page(gz).Header("Content-Encoding: gzip"));
  http.Options.Compress = true;
  http.Get(server.Url("/plain"));
  EXPECT_EQ(body, kProse);
  EXPECT_TRUE(server.Requests().back().HasHeader("Accept-Encoding"));

  http.Options.Compress = false;
  http.Get(server.Url("/gz"));
  EXPECT_EQ(body, gz);
  EXPECT_FALSE(server.Requests().back().HasHeader("Accept-Encoding"));
}

TEST_F(HttpFeaturesTest, ABombIsCutAtTheBodyLimitOfTheDecodedBytes) {
  // 256 MiB of zeros in about a quarter of a megabyte.
  const std::string bomb = Zlib(std::string(std::size_t{1} << 20, '\0'), 31, 256);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  server.Serve("/bomb", HttpResponse::Page(bomb).Header("Content-Encoding: gzip"));
  http.Options.Compress = true;
  http.Options.MaxBodyBytes = std::int64_t{1} << 20;
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "fetched ahead" : "own request");
    if (ahead) http.FetchAhead(server.Url("/bomb"));
    const HttpError e = GetFails(server.Url("/bomb"));
    EXPECT_EQ(e.kind(), HttpError::Kind::BodyTooLarge);
    EXPECT_LE(body.size(), std::size_t{1} << 20);
  }
}

// A body that cannot be decoded fails the page as a fault of the connection
// that reached the site, with the reason in the message; a header naming
// more than five codings is refused before its header end is raised. The
// same for the client's own request, one fetched ahead and one taken over
// before it arrived whole.
TEST_F(HttpFeaturesTest, ABodyThatCannotBeDecodedFailsThePageWithItsReason) {
  const std::string gz = Zlib(kProse, 31);
  std::string corrupt = gz;
  for (std::size_t n = 10; n < 40; ++n) corrupt[n] = '\xff';
  struct Case {
    std::string path;
    std::string encoding;
    std::string bytes;
    std::string reason;
    bool headerRaised;
  };
  const std::vector<Case> cases = {
      {"/corrupt", "gzip", corrupt, "Error while processing content unencoding: ", true},
      {"/after-end", "gzip", gz + "garbage", "Failed writing received data", true},
      {"/unknown", "compress", "abc", "Unrecognized content encoding type", true},
      {"/bad-zstd", "zstd", "not zstd at all", "Unrecognized or bad HTTP Content", true},
      {"/six", "identity, identity, identity, identity, identity, gzip", gz,
       "Reject response due to more than 5 content encodings", false},
  };
  http.Options.Compress = true;
  int headers = 0;
  http.OnHeaderEnd = [&headers](const std::vector<std::string>&, int) { ++headers; };
  for (const Case& c : cases) {
    server.Serve(c.path, HttpResponse::Page(c.bytes).Header("Content-Encoding: " + c.encoding));
    for (const int way : {0, 1, 2}) {
      SCOPED_TRACE(c.path + " way " + std::to_string(way));
      const std::string url = server.Url(c.path);
      if (way == 1) {
        http.FetchAhead(url);
        http.WaitAheadReady(url, std::chrono::seconds(10));
      } else if (way == 2) {
        http.FetchAhead(url);
      }
      headers = 0;
      const HttpError e = GetFails(url);
      EXPECT_EQ(e.kind(), HttpError::Kind::Connect);
      EXPECT_EQ(e.reach(), HttpError::Reach::Reached);
      EXPECT_EQ(e.cause(), HttpError::Cause::Other);
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
      EXPECT_EQ(headers, c.headerRaised ? 1 : 0);
    }
  }
  // A body of an unknown coding without bytes is no fault.
  server.Serve("/empty", HttpResponse::Page("").Header("Content-Encoding: compress"));
  http.Get(server.Url("/empty"));
  EXPECT_EQ(body, "");
}

TEST_F(HttpFeaturesTest, CookiesGoBackToTheirSiteAndPathOnly) {
  ViaProxy();
  http.Options.Cookies = true;
  server.Serve("www.a.org", "/login",
               HttpResponse::Page("in")
                   .Header("Set-Cookie: sid=s1; Path=/")
                   .Header("Set-Cookie: deep=d2; Path=/docs")
                   .Header("Set-Cookie: wide=w3; Domain=a.org; Path=/")
                   .Header("Set-Cookie: alien=x4; Domain=b.org; Path=/")
                   .Header("Set-Cookie: old=o5; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT")
                   .Header("Set-Cookie: brief=b6; Path=/; Max-Age=3600"));
  server.Serve("www.a.org", "/logout",
               HttpResponse::Page("out").Header("Set-Cookie: brief=; Path=/; Max-Age=0"));
  server.SetDefault(HttpResponse::Page("any"));

  http.Get("http://www.a.org/login");
  EXPECT_FALSE(server.Requests().back().HasHeader("Cookie"));
  http.Get("http://www.a.org/docs/x");
  const std::string docs = LastCookie();
  for (const char* sent : {"sid=s1", "deep=d2", "wide=w3", "brief=b6"}) {
    EXPECT_THAT(docs, HasSubstr(sent));
  }
  EXPECT_THAT(docs, AllOf(Not(HasSubstr("alien")), Not(HasSubstr("old="))));
  http.Get("http://www.a.org/other");
  EXPECT_THAT(LastCookie(), Not(HasSubstr("deep")));
  // A cookie without Domain is the host's alone; Domain=a.org reaches its
  // other hosts; another site gets none.
  http.Get("http://sub.a.org/");
  EXPECT_EQ(LastCookie(), "wide=w3");
  http.Get("http://www.b.org/");
  EXPECT_FALSE(server.Requests().back().HasHeader("Cookie"));
  // A cookie the site ends is no longer sent.
  http.Get("http://www.a.org/logout");
  http.Get("http://www.a.org/");
  EXPECT_THAT(LastCookie(), Not(HasSubstr("brief")));
  EXPECT_THAT(LastCookie(), HasSubstr("sid=s1"));

  // Off: nothing is sent, and nothing new is kept.
  http.Options.Cookies = false;
  http.Get("http://www.a.org/login");
  http.Get("http://www.a.org/docs/x");
  EXPECT_FALSE(server.Requests().back().HasHeader("Cookie"));
}

TEST_F(HttpFeaturesTest, OneJarServesTheClientAndTheRequestsFetchedAhead) {
  ViaProxy();
  http.Options.Cookies = true;
  server.Serve("www.a.org", "/ahead", HttpResponse::Page("a").Header("Set-Cookie: fromAhead=1"));
  server.Serve("www.a.org", "/own", HttpResponse::Page("o").Header("Set-Cookie: fromOwn=2"));
  server.SetDefault(HttpResponse::Page("any"));

  http.FetchAhead("http://www.a.org/ahead");
  ASSERT_TRUE(http.WaitAheadReady("http://www.a.org/ahead", std::chrono::seconds(20)));
  http.Get("http://www.a.org/ahead");
  http.Get("http://www.a.org/own");
  EXPECT_EQ(LastCookie(), "fromAhead=1");
  // Several at once on the fetch thread while the client asks too.
  for (int n = 0; n < 8; ++n) http.Pool().Add("http://www.a.org/p" + std::to_string(n));
  http.Get("http://www.a.org/mine");
  for (int n = 0; n < 8; ++n) http.Get("http://www.a.org/p" + std::to_string(n));
  int seen = 0;
  for (const auto& r : server.Requests()) {
    if (r.path.rfind("/p", 0) != 0) continue;
    ++seen;
    EXPECT_THAT(r.Header("Cookie"), HasSubstr("fromOwn=2"));
    EXPECT_THAT(r.Header("Cookie"), HasSubstr("fromAhead=1"));
  }
  EXPECT_EQ(seen, 8);
}

TEST_F(HttpFeaturesTest, TheJarIsTakenFromAndGivenAsCookieFileText) {
  ViaProxy();
  http.Options.Cookies = true;
  server.Serve("www.a.org", "/set",
               HttpResponse::Page("s").Header("Set-Cookie: made=m1; Path=/; Max-Age=86400"));
  server.SetDefault(HttpResponse::Page("any"));
  http.ResetCookies(
      "# Netscape HTTP Cookie File\n"
      "www.a.org\tFALSE\t/\tFALSE\t0\tstored\tt1\n"
      "www.a.org\tFALSE\t/\tFALSE\t1\texpired\te1\n"
      "Set-Cookie: header=h1; Domain=a.org\n"
      "www.b.org\tFALSE\t/\tFALSE\t0\tother\tb1\n");
  http.Get("http://www.a.org/set");
  EXPECT_EQ(LastCookie(), "stored=t1");
  const std::string text = http.CookieText();
  EXPECT_THAT(text, HasSubstr("\tmade\tm1"));
  EXPECT_THAT(text, HasSubstr("\tstored\tt1"));
  EXPECT_THAT(text, HasSubstr("\tother\tb1"));
  EXPECT_THAT(text, Not(HasSubstr("expired")));

  // Another client takes the text over: the cookies go out again.
  HttpClient next;
  next.Options = http.Options;
  next.ResetCookies(text);
  next.Get("http://www.a.org/again");
  EXPECT_THAT(LastCookie(), HasSubstr("made=m1"));
  EXPECT_THAT(LastCookie(), HasSubstr("stored=t1"));
  // A reset forgets what was there.
  next.ResetCookies("");
  next.Get("http://www.a.org/again");
  EXPECT_FALSE(server.Requests().back().HasHeader("Cookie"));
}

class HttpsFeaturesTest : public HttpFeaturesTest {
 protected:
  HttpsFeaturesTest() {
    server.SetCertificate(certificates.Issue("site", {"www.a.org"}));
    http.Options.CaFile = certificates.AuthorityFile().string();
    ViaProxy();
  }
  testing::TempFolder folder;
  testing::TestCertificates certificates{folder.path()};
};

TEST_F(HttpsFeaturesTest, SecureCookiesGoOverHttpsAlone) {
  http.Options.Cookies = true;
  server.ServeSecure("www.a.org", "/set",
                     HttpResponse::Page("s").Header("Set-Cookie: safe=1; Secure; Path=/"));
  server.Serve("www.a.org", "/plainset",
               HttpResponse::Page("p").Header("Set-Cookie: forged=1; Secure; Path=/"));
  server.ServeSecure("www.a.org", "/", HttpResponse::Page("s"));
  server.Serve("www.a.org", "/", HttpResponse::Page("p"));

  http.Get("https://www.a.org/set");
  http.Get("http://www.a.org/plainset");
  http.Get("https://www.a.org/");
  EXPECT_TRUE(server.Requests().back().secure);
  EXPECT_EQ(LastCookie(), "safe=1");
  http.Get("http://www.a.org/");
  EXPECT_FALSE(server.Requests().back().HasHeader("Cookie"));
}

TEST_F(HttpsFeaturesTest, Http2OnStillSpeaksHttp11ToAServerWithoutIt) {
  // The test server offers no HTTP/2 in its handshake: the request goes on
  // over HTTP/1.1, fetched ahead as well.
  server.ServeSecure("www.a.org", "/", HttpResponse::Page(kProse));
  http.Options.Http2 = true;
  http.Get("https://www.a.org/");
  EXPECT_EQ(body, kProse);
  EXPECT_EQ(http.RcvdHeader().at(0), "HTTP/1.1 200 OK");
  EXPECT_EQ(server.Requests().back().version, "HTTP/1.1");
  http.FetchAhead("https://www.a.org/");
  http.Get("https://www.a.org/");
  EXPECT_EQ(body, kProse);
  EXPECT_EQ(http.AheadUsedCount(), 1);
}

// With HTTP/2 on, Get's own https requests run on the fetch thread's
// connections; what a caller sees of them is what it saw before: the
// redirects followed, the status refused, the body limit, Abort.
TEST_F(HttpsFeaturesTest, Http2OnGetsOwnRequestsEndAsBefore) {
  server.ServeSecure("www.a.org", "/moved", HttpResponse::Redirect("/page"));
  server.ServeSecure("www.a.org", "/page", HttpResponse::Page(kProse));
  server.ServeSecure("www.a.org", "/gone", HttpResponse::Status(404, "Not Found", "none"));
  server.ServeSecure("www.a.org", "/endless", HttpResponse::Endless());
  server.ServeSecure("www.a.org", "/slow", HttpResponse::Page(kProse).Stall(5000));
  http.Options.MaxBodyBytes = std::int64_t{64} * 1024;
  struct Outcome {
    std::string what;  // the error's text, or the body and the redirects
    HttpError::Kind kind = HttpError::Kind::Connect;
  };
  const auto run = [this](const std::string& path, bool http2) {
    http.Options.Http2 = http2;
    std::string redirects;
    int waits = 0;
    http.OnRedirect = [&redirects](const std::string& from, const std::string& to) {
      redirects += from + " > " + to + "; ";
    };
    http.OnWaiting = [this, &waits, path] {
      if (path == "/slow" && ++waits == 3) http.Abort();
    };
    Outcome outcome;
    try {
      http.Get("https://www.a.org" + path);
      outcome.what = redirects + body;
    } catch (const HttpError& e) {
      outcome.what = e.what();
      outcome.kind = e.kind();
    }
    http.OnRedirect = nullptr;
    http.OnWaiting = nullptr;
    return outcome;
  };
  struct Case {
    std::string path;
    HttpError::Kind kind;  // Connect: no error
  };
  const std::vector<Case> cases = {{"/moved", HttpError::Kind::Connect},
                                   {"/gone", HttpError::Kind::Status},
                                   {"/endless", HttpError::Kind::BodyTooLarge},
                                   {"/slow", HttpError::Kind::Aborted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome before = run(c.path, false);
    const Outcome now = run(c.path, true);
    EXPECT_EQ(before.kind, c.kind) << before.what;
    EXPECT_EQ(now.what, before.what);
    EXPECT_EQ(now.kind, before.kind);
  }
  EXPECT_EQ(run("/moved", true).what,
            "https://www.a.org/moved > https://www.a.org/page; " + kProse);
  EXPECT_EQ(http.AheadUsedCount(), 0);
}

}  // namespace
}  // namespace quarvel
