// harvik-inspect robots --rfc, run as the program it is.

#include <gtest/gtest.h>

#include <string>

#include "support/Subprocess.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using testing::Inspect;
using testing::ToolRun;

const std::string kBody =
    "\xEF\xBB\xBFUser-agent: otherbot\r\n"
    "Disallow: /\r\n"
    "\r\n"
    "User-agent: quarvel # us\r\n"
    "Disallow: /\r\n"
    "Allow: /public/\r\n"
    "\r\n"
    "User-agent: *\r\n"
    "Disallow: /*.pdf$\r\n";

TEST(RobotsRfcCommand, PrintsTheGroupAndTheRuleThatDecided) {
  ToolRun run = Inspect("robots --rfc --url 'http://a.com/public/%7Ex.htm'", kBody);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"agent\": \"Quarvel\", \"group\": {\"user_agent\": \"quarvel\", \"lines\": [4]}, "
            "\"rules\": [{\"line\": 5, \"kind\": \"disallow\", \"pattern\": \"/\"}, "
            "{\"line\": 6, \"kind\": \"allow\", \"pattern\": \"/public/\"}], "
            "\"path\": \"/public/~x.htm\", \"excluded\": false, "
            "\"rule\": {\"line\": 6, \"kind\": \"allow\", \"pattern\": \"/public/\"}}\n");

  run = Inspect("robots --rfc --url http://a.com/private.htm", kBody);
  EXPECT_NE(run.out.find("\"excluded\": true, \"rule\": {\"line\": 5, \"kind\": \"disallow\""),
            std::string::npos)
      << run.out;
}

TEST(RobotsRfcCommand, AgentChoosesTheGroup) {
  // Another robot's own group; a full user-agent text counts by its token.
  ToolRun run = Inspect("robots --rfc --agent 'OtherBot/2.0 (x)' --url http://a.com/x", kBody);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"agent\": \"OtherBot\", \"group\": {\"user_agent\": \"otherbot\", "
                         "\"lines\": [1]}"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"excluded\": true"), std::string::npos);

  // A robot without a group of its own gets the "*" group.
  run = Inspect("robots --rfc --agent newbot --url http://a.com/d/x.pdf", kBody);
  EXPECT_NE(run.out.find("\"group\": {\"user_agent\": \"*\", \"lines\": [8]}"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"excluded\": true, \"rule\": {\"line\": 9"), std::string::npos);

  // Without --url: the group and its rules only; no group at all gives null.
  run = Inspect("robots --rfc", "User-agent: otherbot\nDisallow: /\n");
  EXPECT_EQ(run.out,
            "{\"agent\": \"Quarvel\", \"group\": null, \"rules\": [], \"path\": null, "
            "\"excluded\": false, \"rule\": null}\n");
}

TEST(RobotsRfcCommand, RefusesWhatItDoesNotTake) {
  // --site belongs to the robots command without --rfc; here it is refused, not ignored.
  EXPECT_EQ(Inspect("robots --rfc --site http://a.com", kBody).status, 2);
  EXPECT_EQ(Inspect("robots --rfc --agent", kBody).status, 2);
  EXPECT_EQ(Inspect("robots --rfc --verbose", kBody).status, 2);
}

}  // namespace
}  // namespace quarvel
