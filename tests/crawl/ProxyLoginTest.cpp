// A proxy that refuses the login (407): the error log keeps its plain
// "Server Error" entries, and the user is told once per session what is
// wrong through the prompter (a box in the window, standard error without
// one), since the status text returns to "Idle" at the end of every cycle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFixture.h"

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

}  // namespace
}  // namespace quarvel
