// A proxy that refuses the login (407): the error log keeps its plain
// "Server Error" entries, and the user is told once per session what is
// wrong through the prompter (a box in the window, standard error without
// one), since the status text returns to "Idle" at the end of every cycle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/CurlRequest.h"
#include "support/CoreDump.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::HttpResponse;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::SavablePage;

constexpr const char* kRefused = "The proxy refused the login (407 Proxy Authentication Required)";

class ProxyLoginTest : public testing::SessionFixture {};

TEST_F(ProxyLoginTest, ARefusedLoginIsSaidOncePerSessionAndLoggedAsBefore) {
  HttpResponse refused =
      HttpResponse::Status(407, "Proxy Authentication Required", "<html>login required</html>")
          .Header("Proxy-Authenticate: Basic realm=\"loopback\"");
  server.SetDefault(refused);  // robots.txt and every page
  settings.ProxyUserName = "USER";
  settings.ProxyPassword = "WRONG";
  const std::vector<std::string> urls = {"http://www.a.org/1.htm", "http://www.a.org/2.htm"};
  // The status text at the first pump after the message: it names the
  // refusal too, until the cycle ends.
  std::vector<std::string> statusWhileShown;
  pump.onPump = [&](int) {
    if (prompter.messages.size() > statusWhileShown.size()) statusWhileShown.push_back(view.status);
  };
  Queue(urls);
  crawler.RunSession();

  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, kRefused);
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Warning);
  EXPECT_THAT(statusWhileShown, ElementsAre(kRefused));
  EXPECT_THAT(Errors(), ElementsAre(Pair(urls[0], "Server Error"), Pair(urls[1], "Server Error")));
  EXPECT_EQ(stats.SessionErrors(1), 2);
  EXPECT_EQ(stats.UrlsAttempted(1), 2);
  EXPECT_EQ(folder.Read("debug.txt"), urls[1] + "\r\n" + urls[0] + "\r\n");
  EXPECT_EQ(view.status, "Idle");

  // The next session says it again; another error status says nothing.
  Queue({"http://www.a.org/3.htm"});
  crawler.RunSession();
  EXPECT_EQ(prompter.messages.size(), 2u);
  server.SetDefault(HttpResponse::Status(404, "Not Found"));
  server.Serve("www.b.org", "/1.htm", HttpResponse::Page(SavablePage("b")));
  Queue({"http://www.b.org/1.htm", "http://www.b.org/gone.htm"});
  crawler.RunSession();
  EXPECT_EQ(prompter.messages.size(), 2u);
  EXPECT_THAT(StoredUrls(), ElementsAre("http://www.b.org/1.htm"));
}

// A password that could not be read (its key open to others) goes out
// empty: the user hears why once, at the first session that uses the
// proxy login, and not again in the later ones.
TEST_F(ProxyLoginTest, AnUnreadablePasswordIsSaidOnceWhenTheLoginIsUsed) {
  server.SetDefault(HttpResponse::Page(SavablePage("p")));
  const std::string problem = "The proxy password cannot be read: its key /k/password.key ...";
  settings.ProxyPasswordProblem = problem;
  settings.UseProxy = 0;
  // Without the proxy the loopback server is asked straight.
  Queue({server.Url("/0.htm")});
  crawler.RunSession();
  EXPECT_THAT(prompter.messages, IsEmpty());  // no proxy, no password needed
  settings.UseProxy = 1;
  settings.ProxyUserName = "USER";
  for (int session = 1; session <= 2; ++session) {
    Queue({"http://www.a.org/" + std::to_string(session) + ".htm"});
    crawler.RunSession();
  }
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, problem);
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Warning);
}

// The login goes to libcurl as one header line made once, in memory that a
// core dump leaves out; the proxy gets the same Basic token as before.
TEST(ProxyLoginHeader, MadeOnceOutOfCoreDumps) {
  RequestOptions options;
  options.Proxy = "127.0.0.1";
  options.ProxyUsername = "Aladdin";
  options.ProxyPassword = "open sesame";
  const auto login = curl::ProxyLogin::For(options);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->HeaderLine(), "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(std::string_view(login->List()->data), login->HeaderLine());
  EXPECT_EQ(login->List()->next, nullptr);
  EXPECT_TRUE(testing::ExcludedFromCoreDump(login->HeaderLine().data()));
  EXPECT_TRUE(testing::ExcludedFromCoreDump(login->List()));
  const RequestOptions copy = options;
  EXPECT_EQ(curl::ProxyLogin::For(copy), login);  // the same login: not made again
  options.ProxyPassword = "open sesamE";
  EXPECT_NE(curl::ProxyLogin::For(options), login);
  EXPECT_NE(options.Key(), copy.Key());
  EXPECT_EQ(options.Key().find("sesam"), std::string::npos);
  options.ProxyUsername.clear();
  EXPECT_EQ(curl::ProxyLogin::For(options), nullptr);
}

}  // namespace
}  // namespace quarvel
