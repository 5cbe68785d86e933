// harvik-inspect sitemap, run as the program it is.

#include <gtest/gtest.h>

#include <string>

#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using testing::Inspect;
using testing::ToolRun;

const std::string kSet =
    "<urlset><url><loc>http://www.a.org/1.htm</loc></url>"
    "<url><loc>http://www.b.org/2.htm</loc></url>"
    "<url><loc>http://www.a.org/3.pdf</loc></url><url>";

TEST(SitemapCommand, PrintsTheAddressesAndWhyAnyIsLeftOut) {
  ToolRun run = Inspect("sitemap --url http://www.a.org/sitemap.xml", kSet);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"index\": false, \"addresses\": [\"http://www.a.org/1.htm\", "
            "\"http://www.a.org/3.pdf\"], \"sitemaps\": [], \"left_out\": [{\"address\": "
            "\"http://www.b.org/2.htm\", \"reason\": \"other-host\"}], \"more_left_out\": 0, "
            "\"problem\": \"malformed XML at line 1: no element found\"}\n");
}

TEST(SitemapCommand, WithSettingsShowsTheFollowRules) {
  testing::TempFolder folder;
  folder.Write("harvik.ini", "[FOLLOWING]\nEXT1=.org\nEXT2=.htm\n");
  ToolRun run = Inspect("sitemap --url http://www.a.org/sitemap.xml --ini '" +
                            (folder.path() / "harvik.ini").string() + "'",
                        kSet);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"follow\": {\"passes\": [{\"candidate\": \"http://www.a.org/1.htm\", "
                         "\"link\": \"http://www.a.org/1.htm\", \"result\": \"added\", "
                         "\"reason\": \"\"}, {\"candidate\": \"http://www.a.org/3.pdf\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"reason\": \"page-extension\""), std::string::npos) << run.out;
  EXPECT_EQ(Inspect("sitemap", "").status, 2);
}

}  // namespace
}  // namespace quarvel
