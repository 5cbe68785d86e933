// harvik-tables export pages and export sitemap, run as the program: the
// pages of the folder's database file with their options, and a bad command
// line refused with the usage (exit 2).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "support/GeneratedPages.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

struct TablesPagesTest : ::testing::Test {
  TablesPagesTest() {
    CreateProgramTables(folder.path());
    testing::FillGeneratedPages(folder / "harvik.dat", 30);
  }
  testing::ToolRun Tool(const Args& args) {
    return testing::RunTool(testing::BinPath("harvik-tables"), args);
  }
  testing::TempFolder folder;
};

TEST_F(TablesPagesTest, ExportsThePagesOfAFolder) {
  const std::string csv = (folder / "p.csv").string(), jsonl = (folder / "p.jsonl").string();
  testing::ToolRun run = Tool({"export", "pages", csv, folder.str()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exported 30 pages to " + csv + "\n");
  EXPECT_THAT(folder.Read("p.csv"), HasSubstr("\r\nPage 7,\"a \"\"quoted\"\", described page\",k7,"
                                              "http://site1.example/page/0000007,"));

  // Pages 1, 4, ..., 28 are on site1; of them only page 19 holds a "9"
  // (keywords k9 are pages 9 and 20, of other sites).
  run = Tool({"export", "pages", jsonl, folder.str(), "--format", "jsonl", "--site",
              "SITE1.example", "--match", "9"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exported 1 page to " + jsonl + "\n");
  EXPECT_THAT(folder.Read("p.jsonl"), HasSubstr("\"URL\":\"http://site1.example/page/0000019\""));

  const std::string map = (folder / "map.xml").string();
  run = Tool({"export", "sitemap", map, folder.str()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exported 30 pages to " + map + "\n");
  EXPECT_THAT(folder.Read("map.xml"), HasSubstr("<loc>http://site0.example/page/0000003</loc>"));
}

TEST_F(TablesPagesTest, RefusesABadCommandLine) {
  const std::string out = (folder / "x").string();
  for (const Args& args : {Args{"export", "pages", out},
                           Args{"export", "pages", out, folder.str(), "--format", "text"},
                           Args{"export", "pages", out, folder.str(), "--site"},
                           Args{"export", "pages", out, folder.str(), "--sites", "a"},
                           Args{"export", "sitemap", out, folder.str(), "extra"}}) {
    const testing::ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_THAT(run.err, HasSubstr("usage:"));
  }
  const testing::ToolRun missing = Tool({"export", "pages", out, (folder / "none").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("not a folder"));
}

}  // namespace
}  // namespace quarvel
