// Pages judged by their status code (OPTIONS STATUS): error answers logged
// with their code, 200 pages about errors saved, failed requests named by
// what happened; with the key off, every entry and record as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SessionFixture.h"
#include "crawl/FailureText.h"
#include "crawl/Reachability.h"

namespace quarvel {
namespace {

using ::testing::ElementsAreArray;
using testing::HttpResponse;
using testing::HttpServer;
using testing::SavablePage;
using ::testing::UnorderedElementsAreArray;

std::string TitledPage(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title +
         "</title>\r\n<meta name=\"description\" content=\"A page about " + title +
         ".\">\r\n</head><body>" + body + "</body></html>\r\n";
}

TEST(StatusJudgement, AnswersAndTitlesAreLoggedAndSavedByTheKey) {
  struct Page {
    std::string path;
    HttpResponse response;
    std::string off;  // error text with the key off; empty: saved
    std::string on;   // with the key on
  };
  const std::string site = "http://www.docs.org";
  const std::vector<Page> pages = {
      {"/errors.html", HttpResponse::Page(TitledPage("Errors and Exceptions", "Text.")),
       "Server Error", ""},
      {"/guide.html", HttpResponse::Page(TitledPage("Error handling guide", "Text.")),
       "Server Error", ""},
      {"/nf.html", HttpResponse::Page(TitledPage("404 Not Found", "Gone away.")), "File Not Found",
       "File Not Found"},
      {"/forbidden.html", HttpResponse::Page(TitledPage(" <b>Forbidden</b> ", "No.")),
       "Unauthorized", "Unauthorized"},
      {"/client.html",
       HttpResponse::Page(TitledPage("http.client", "The server may answer 404 Not Found.")),
       "File Not Found", ""},
      {"/moved.html", HttpResponse::Redirect(site + "/target.html", 301), "", ""},
      {"/missing.html", HttpResponse::Status(404, "Not Found", "<html>x</html>"), "Server Error",
       "Not Found (404)"},
      {"/secret.html", HttpResponse::Status(403, "Forbidden"), "Server Error", "Forbidden (403)"},
      {"/gone.html", HttpResponse::Status(410, "Gone"), "Server Error", "Gone (410)"},
      {"/teapot.html", HttpResponse::Status(499, "Odd"), "Server Error", "Client Error (499)"},
      {"/broken.html", HttpResponse::Status(500, "Internal Server Error"), "Server Error",
       "Server Error (500)"},
      {"/busy.html", HttpResponse::Status(503, "Service Unavailable"), "Server Error",
       "Service Unavailable (503)"},
      {"/loop.html", HttpResponse::Redirect(site + "/loop.html", 302), "Server Error",
       "Too Many Redirects"},
  };
  // One request at a time, and many in flight (responses fetched ahead).
  for (const auto& [key, parallel] : {std::pair{0, 1}, {1, 1}, {0, 8}, {1, 8}}) {
    SCOPED_TRACE("STATUS=" + std::to_string(key) + " PARALLEL=" + std::to_string(parallel));
    testing::Session s;
    s.settings.JudgeByStatus = key;
    s.settings.Parallel = parallel;
    s.server.Serve("www.docs.org", "/target.html", HttpResponse::Page(SavablePage("target")));
    std::vector<std::string> urls;
    std::vector<std::string> saved;
    std::vector<std::pair<std::string, std::string>> errors;
    int failed = 0;
    for (const Page& p : pages) {
      s.server.Serve("www.docs.org", p.path, p.response);
      urls.push_back(site + p.path);
      const std::string& text = key == 1 ? p.on : p.off;
      if (text.empty()) {
        saved.push_back(site + p.path);
      } else {
        errors.emplace_back(site + p.path, text);
      }
      if (p.response.statusLine.find(" 200 ") == std::string::npos && p.path != "/moved.html")
        ++failed;
    }
    s.Queue(urls);
    s.crawler.RunSession();
    EXPECT_THAT(s.StoredUrls(), UnorderedElementsAreArray(saved));
    EXPECT_THAT(s.Errors(), UnorderedElementsAreArray(errors));
    // Error answers and failed requests count as failed requests either way.
    EXPECT_EQ(s.stats.RequestsFailed(1), failed);
    // The simple report's counts by kind: every entry, by its text.
    std::map<std::string, std::int32_t, std::less<>> kinds;
    if (key == 1) {
      for (const auto& entry : errors) ++kinds[entry.second];
    }
    EXPECT_EQ(s.stats.ErrorKinds(1), kinds);
    EXPECT_EQ(s.stats.CountsErrorKinds(1), key == 1);
    EXPECT_TRUE(testing::Keys(s.data.Que()).empty());
  }
}

// A site that refuses the connection is named so, and its pages stay in the
// que as pages not reached, with the robots check of either reading.
TEST(StatusJudgement, ARefusedConnectionIsNamedAndKeptInTheQue) {
  for (const int robotsRfc : {0, 1}) {
    for (const int key : {0, 1}) {
      SCOPED_TRACE("ROBOTSRFC=" + std::to_string(robotsRfc) + " STATUS=" + std::to_string(key));
      testing::Session s;
      s.settings.UseProxy = 0;
      s.settings.RobotsRfc = robotsRfc;
      s.settings.JudgeByStatus = key;
      HttpServer live;
      live.Serve("/1.htm", HttpResponse::Page(SavablePage("1")));
      const std::string dead = "http://127.0.0.1:" + std::to_string(HttpServer().Port());
      const std::string up = "http://localhost:" + std::to_string(live.Port()) + "/1.htm";
      s.Queue({dead + "/1.htm", dead + "/2.htm", up});
      s.crawler.RunSession();
      EXPECT_FALSE(s.stats.ConnectionLost(1));
      EXPECT_THAT(s.StoredUrls(), ElementsAreArray({up}));
      EXPECT_THAT(testing::Keys(s.data.Que()),
                  UnorderedElementsAreArray({dead + "/1.htm", dead + "/2.htm"}));
      ASSERT_EQ(s.Errors().size(), 1u);
      EXPECT_EQ(s.Errors()[0].second, key == 1 ? "Connection Refused" : "Server Error");
      EXPECT_EQ(s.stats.RequestsFailed(1), 1);
    }
  }
}

TEST(StatusJudgement, TextsOfStatusCodesAndFailures) {
  const std::pair<int, const char*> statuses[] = {
      {400, "Bad Request (400)"},  {401, "Unauthorized (401)"}, {403, "Forbidden (403)"},
      {404, "Not Found (404)"},    {410, "Gone (410)"},         {429, "Too Many Requests (429)"},
      {450, "Client Error (450)"}, {500, "Server Error (500)"}, {503, "Service Unavailable (503)"},
      {599, "Server Error (599)"}, {600, "HTTP Error (600)"},
  };
  for (const auto& [status, text] : statuses) EXPECT_EQ(StatusErrorText(status), text);

  using K = HttpError::Kind;
  using C = HttpError::Cause;
  struct Case {
    K kind;
    int status;
    C cause;
    const char* text;
  };
  const Case cases[] = {
      {K::Status, 404, C::Other, "Not Found (404)"},
      {K::Connect, 0, C::NameNotFound, "Name Not Found"},
      {K::Connect, 0, C::Refused, "Connection Refused"},
      {K::Connect, 0, C::TimedOut, "Timed Out"},
      {K::Connect, 0, C::Other, "Server Error"},
      {K::Certificate, 0, C::Other, "Certificate Refused"},
      {K::TooManyRedirects, 301, C::Other, "Too Many Redirects"},
      {K::BodyTooLarge, 200, C::Other, "Server Error"},
      {K::Aborted, 0, C::Other, "Server Error"},
  };
  for (const Case& c : cases) {
    const HttpError e(c.kind, "http://a.org/", "failed", c.status, HttpError::Reach::Reached,
                      c.cause);
    EXPECT_EQ(FailureErrorText(e), c.text) << c.text;
  }
}

TEST(StatusJudgement, OnlyATitleThatReadsAsAnErrorMakesAnErrorPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"404", "File Not Found"},
      {"  404 Not Found \t", "File Not Found"},
      {"404 - Page Not Found", "File Not Found"},
      {"PAGE NOT FOUND", "File Not Found"},
      {"Error 404: the page is gone", "File Not Found"},
      {"403 Forbidden", "Unauthorized"},
      {"500 Internal Server Error", "Server Error"},
      {"Service Unavailable", "Server Error"},
      {"Errors and Exceptions", ""},
      {"Error handling guide", ""},
      {"Error", ""},
      {"Redirects explained", ""},
      {"The 404 Not Found page", ""},
      {"4040 tips", ""},
      {"Not Foundation", ""},
      {"urllib.error", ""},
      {"", ""},
  };
  for (const auto& [title, text] : cases) {
    const auto found = ErrorPageTitleText(title);
    EXPECT_EQ(found.value_or(""), std::string_view(text)) << title;
  }
}

}  // namespace
}  // namespace quarvel
