// harvik-inspect noindex, robots and page, run as the program they are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "tools/Inspect.h"

namespace quarvel {
namespace {

using testing::Inspect;
using testing::ToolRun;

// These tests run three commands that apply page and site rules, and compare the printed text with
// what the rules should decide. The page tests go furthest: they write a harvik.ini into the
// fixture's folder, pass its path with --ini, and read single fields back with Field. Settings
// matter to nearly all of those results, since the defaults alone already change the title and
// keep a page from being saved. Bad command lines are told apart by exit status 2.
class RuleCommandsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a harvik.ini written by one test is not
  // picked up by the next.
  quarvel::testing::TempFolder folder;
};

TEST_F(RuleCommandsTest, NoIndexPrintsTrueOrFalse) {
  ToolRun run = Inspect("noindex", "<html><META NAME=\"robots\" CONTENT=\"NoIndex\"></html>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "true");
  // Unlike the first tag, this one has no quotes around robots and spells noindex in small
  // letters; it is expected not to count. The answer is printed without a line end, so it is
  // compared whole.
  run = Inspect("noindex", "<meta name=robots content=\"noindex\">");
  EXPECT_EQ(run.out, "false");
  EXPECT_EQ(Inspect("noindex --url x").status, 2);
}

TEST_F(RuleCommandsTest, RobotsPrintsTheRulesAndTheMatch) {
  // Three line endings are mixed on purpose: LF, CRLF and a lone CR. The rules are taken although
  // the group names another robot, and the last line, with two spaces before /x, comes out as the
  // bare site.
  const std::string body = "User-agent: otherbot\nDisallow: /private/\r\nDisallow:  /x\r";
  // The address differs from the rules in the case of its host and path, so it is excluded only if
  // case is ignored.
  ToolRun run = Inspect("robots --site http://a.com --url 'http://A.com/Private/x.html'", body);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"rules\": [\"http://a.com/private/\", \"http://a.com\"], \"excluded\": true}\n");

  // Byte E9 of the rule is printed as UTF-8, C3 A9. Without --url there is nothing to match and
  // "excluded" stays false.
  run = Inspect("robots --site http://b.com", "Disallow: /caf\xE9\n");
  EXPECT_EQ(run.out, "{\"rules\": [\"http://b.com/caf\xC3\xA9\"], \"excluded\": false}\n");

  run = Inspect("robots --site http://a.com --url http://b.com/", body);
  EXPECT_EQ(run.out,
            "{\"rules\": [\"http://a.com/private/\", \"http://a.com\"], \"excluded\": false}\n");

  EXPECT_EQ(Inspect("robots", body).status, 2);
  EXPECT_EQ(Inspect("robots --site", body).status, 2);
  EXPECT_EQ(Inspect("robots --site http://a.com --verbose", body).status, 2);
}

// The page of the tests: a title with apostrophes, META tags and one link.
const std::string kPage =
    "<html><head><title>Bob's Tools</title>\r\n"
    "<meta name=\"description\" content=\"Precision tools for the trade.\">\r\n"
    "<meta name=\"keywords\" content=\"tools, 'parts'\"></head>\r\n"
    "<body>Tools and parts for every workshop. <a href=\"mailto:bob@a.com\">Bob</a></body></html>";

// CUTOFF=70 leaves room for the test titles; at the default of 0 they would shrink to "...".
// DATE=1998 makes a page of 1995 an old document, FOLLOW=0 leaves "links" null, and NOINDEX=1
// makes the page's own NOINDEX tag count.
const std::string kIni =
    "[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB4=1\r\n[OPTIONS]\r\nFOLLOW=0\r\nNOINDEX=1\r\n";

TEST_F(RuleCommandsTest, PageShowsTheCycleAndTheStoredRecord) {
  folder.Write("harvik.ini", kIni);
  const ToolRun run =
      Inspect("page --url http://a.com/tools.htm --ini '" + (folder / "harvik.ini").string() +
                  "' --year 2001 --last-modified 'Mon, 01 Jan 2001 10:00:00 GMT' "
                  "--file-size 512",
              kPage);
  ASSERT_EQ(run.status, 0) << run.err;
  // The fields at the top show the page as analysed, "stored" shows the record as saved:
  // apostrophes are gone there, so Bob's Tools is stored as Bobs Tools. The body text ends in a
  // CRLF that the page itself does not have. The std::string in the middle is needed because two
  // string literals cannot be joined with +.
  EXPECT_EQ(run.out,
            "{\n"
            "  \"title\": \"Bob's Tools\",\n"
            "  \"meta_description\": \"Precision tools for the trade.\",\n"
            "  \"keywords\": \"tools, 'parts'\",\n"
            "  \"body_text\": " +
                std::string("\"") +
                "<html><head><title>Bob's Tools</title>\\r\\n<meta name=\\\"description\\\" "
                "content=\\\"Precision tools for the trade.\\\">\\r\\n<meta "
                "name=\\\"keywords\\\" content=\\\"tools, 'parts'\\\"></head>\\r\\n<body>Tools "
                "and parts for every workshop. <a href=\\\"mailto:bob@a.com\\\">Bob</a></body></"
                "html>\\r\\n\",\n"
                "  \"description\": \"Precision tools for the trade.\",\n"
                "  \"email\": \"bob@a.com\",\n"
                "  \"last_modified\": \"Mon, 01 Jan 2001 10:00:00 GMT\",\n"
                "  \"file_size\": \"512\",\n"
                "  \"noindex\": false,\n"
                "  \"saved\": true,\n"
                "  \"error\": null,\n"
                "  \"stored\": {\"title\": \"Bobs Tools\", \"description\": \"Precision tools for "
                "the trade.\", \"keywords\": \"tools, parts\"},\n"
                "  \"links\": null\n"
                "}\n");
}

// Pulls the value of one top-level field out of the page command's output.
std::string Field(const std::string& json, const std::string& name) {
  // The line break and the two spaces tie the key to the top level. "stored" has a title of its
  // own, but it sits inside a line and so is not found by mistake.
  const std::string key = "\n  \"" + name + "\": ";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + key.size();
  // The value runs to the start of the next top-level field. A comma inside it does no harm,
  // because a line break within a JSON string is escaped. Quotes are kept, so a title comes back
  // as "Bob's Tools" with its quotes and a null as the bare word.
  size_t end = json.find(",\n  \"", start);
  // The last field has no successor; it ends at the closing brace.
  if (end == std::string::npos) end = json.find("\n}", start);
  return json.substr(start, end - start);
}

TEST_F(RuleCommandsTest, PageDecisions) {
  struct Case {
    const char* what;
    std::string body;
    std::string options;
    // Expected values are written as raw JSON, as Field returns them, which keeps the text "null"
    // apart from null.
    std::string title, saved, error;
  };
  // "error" and "saved" are separate answers: an old document gets an error text and is still
  // saved, while a page held back by NOINDEX is not saved and has no error. Its empty title shows
  // that the analysis never started.
  const std::vector<Case> cases = {
      {"an error page is logged and refused",
       "<title>404 Not Found</title><p>The page you asked for is gone.</p>", "",
       "\"404 Not Found\"", "false", "\"File Not Found\""},
      {"an unknown date is an old document, still saved", kPage, "--year 2001", "\"Bob's Tools\"",
       "true", "\"Old Document\""},
      {"a year before the oldest", kPage, "--year 2001 --last-modified 'Sun, 1 Jan 1995'",
       "\"Bob's Tools\"", "true", "\"Old Document\""},
      {"NOINDEX obeyed: nothing analysed",
       "<title>Hidden page</title><meta name=\"robots\" content=\"NoIndex\"><p>text text</p>", "",
       "\"\"", "false", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("harvik.ini", kIni);
    const ToolRun run = Inspect("page --url http://a.com/x.htm --ini '" +
                                    (folder / "harvik.ini").string() + "' " + c.options,
                                c.body);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Field(run.out, "title"), c.title);
    EXPECT_EQ(Field(run.out, "saved"), c.saved);
    EXPECT_EQ(Field(run.out, "error"), c.error);
    // A refused page must leave no record behind.
    if (c.saved == "false") {
      EXPECT_EQ(Field(run.out, "stored"), "null");
    }
  }
}

TEST_F(RuleCommandsTest, PageWithoutSettingsFileSavesNothing) {
  // Without a file the title cut-off is 0, so every title becomes "...".
  const ToolRun run = Inspect("page --url http://a.com/x.htm --year 2001", kPage);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Field(run.out, "title"), "\"...\"");
  EXPECT_EQ(Field(run.out, "saved"), "false");
  // The date and size are not read from the page; without --last-modified and --file-size they are
  // reported as Unknown.
  EXPECT_EQ(Field(run.out, "last_modified"), "\"Unknown\"");
  EXPECT_EQ(Field(run.out, "file_size"), "\"Unknown\"");
  // No META description first: the body text after HTML removal, title element gone.
  EXPECT_EQ(Field(run.out, "description"), "\"Tools and parts for every workshop. Bob \"");
  EXPECT_EQ(Field(run.out, "error"), "\"Old Document\"");
}

TEST_F(RuleCommandsTest, PageWithFollowLinksShowsTheLinksAndTheirSaveDomainTest) {
  const std::string page =
      "<title>Tools</title><p>Tools and parts for every workshop.</p>"
      "<a href=\"http://www.b.com/y.htm\">y</a>";
  // FOLLOW=1 is what fills "links". The file sets no DATE, and the page, which has no known date
  // either, is expected to pass without an error.
  const std::string ini = "[OUTPUT]\r\nCUTOFF=70\r\nB2=1\r\n[OPTIONS]\r\nFOLLOW=1\r\n";
  struct Case {
    const char* saveDomains;
    const char* saved;
    const char* mayBeSaved;
  };
  for (const Case& c : {Case{"zzz.com", "true", "true"}, Case{"a.com", "false", "false"}}) {
    SCOPED_TRACE(c.saveDomains);
    folder.Write("harvik.ini", ini + "[FILTER2]\r\nDOMAINS1=" + c.saveDomains + "\r\n");
    const ToolRun run = Inspect("page --url http://www.a.com/x.htm --year 2001 --ini '" +
                                    (folder / "harvik.ini").string() + "'",
                                page);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Field(run.out, "saved"), c.saved);
    EXPECT_EQ(Field(run.out, "error"), "null");
    const std::string links = Field(run.out, "links");
    EXPECT_EQ(links.rfind("{\"passes\": [{\"candidate\": \"http://www.b.com/y.htm\"", 0), 0u)
        << links;
    // The closing brace in the search text also pins may_be_saved as the last entry of "links".
    EXPECT_NE(links.find(std::string("\"may_be_saved\": ") + c.mayBeSaved + "}"), std::string::npos)
        << links;
  }
}

TEST_F(RuleCommandsTest, PageRejectsABadCommandLine) {
  EXPECT_EQ(Inspect("page", kPage).status, 2);
  // The year must be digits to the end, so 20x1 is not read as 20. The next value does not fit a
  // 32-bit integer and must be refused, not wrapped to some other year.
  EXPECT_EQ(Inspect("page --url http://a.com/ --year 20x1", kPage).status, 2);
  EXPECT_EQ(Inspect("page --url http://a.com/ --year 99999999999", kPage).status, 2);
  EXPECT_EQ(Inspect("page --url http://a.com/ --depth 3", kPage).status, 2);
}

}  // namespace
}  // namespace quarvel
