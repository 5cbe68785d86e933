// harvik-tables search and report sites, run as the program they are on a
// program folder; what they write is read back in each of its formats.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

using Rows = std::vector<std::vector<std::string>>;

// RFC 4180 read back: quoted fields with doubled quotes, rows ended by CR LF.
Rows ReadCsv(const std::string& text) {
  Rows rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  return rows;
}

// The string value of `name` in one JSON Lines record (no nested objects);
// enough for the records these commands write.
std::string JsonField(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "<missing>";
  std::string value;
  for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\') ++at;
    value += line[at];
  }
  return value;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

struct TablesSearchTest : ::testing::Test {
  void SetUp() override {
    CreateProgramTables(folder.path());
    RawDb(folder / "harvik.dat")
        .MustExec(
            "INSERT INTO Pages (Title, Description, URL) VALUES "
            "('Lighthouse \"keepers\", north', 'stories', 'http://a.test/1'),"
            "('Harbour', 'the lighthouse, near', 'http://b.test/2'),"
            "('Caf\xe9', 'a lighthouse by the caf\xe9', 'http://b.test/3'),"
            "('Tides', 'none', 'http://b.test/4')");
  }
  testing::ToolRun Run(const std::vector<std::string>& args) {
    return testing::RunTool(testing::BinPath("harvik-tables"), args);
  }
  TempFolder folder;
};

TEST_F(TablesSearchTest, SearchWritesEachFormatBestFirst) {
  const testing::ToolRun csv = Run({"search", "lighthouse", folder.str(), "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const Rows rows = ReadCsv(csv.out);
  ASSERT_EQ(rows.size(), 4u) << csv.out;
  EXPECT_THAT(rows[0], ElementsAre("Rank", "URL", "Title", "Snippet", "Score"));
  EXPECT_THAT(rows[1], ElementsAre("1", "http://a.test/1", "Lighthouse \"keepers\", north",
                                   "[Lighthouse] \"keepers\", north", ::testing::_));
  EXPECT_EQ(rows[2][1], "http://b.test/2");
  EXPECT_EQ(rows[3][2], "Caf\xc3\xa9");  // Latin-1 written as UTF-8

  const testing::ToolRun jsonl =
      Run({"search", "lighthouse", folder.str(), "--format", "jsonl", "--limit", "2"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  const std::vector<std::string> lines = Lines(jsonl.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(JsonField(lines[0], "Title"), "Lighthouse \"keepers\", north");
  EXPECT_EQ(JsonField(lines[1], "Snippet"), "the [lighthouse], near");

  const testing::ToolRun text = Run({"search", "harbour", folder.str()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "1. Harbour\n   http://b.test/2\n   [Harbour]\n");
  EXPECT_EQ(text.err, "");  // no progress: standard error is no terminal
}

TEST_F(TablesSearchTest, ReportSitesCountsPagesAndResponsesWhenRecorded) {
  const testing::ToolRun csv = Run({"report", "sites", folder.str(), "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(ReadCsv(csv.out), ElementsAreArray<std::vector<std::string>>({
                                    {"Section", "Name", "Count"},
                                    {"pages", "", "4"},
                                    {"sites", "", "2"},
                                    {"site", "http://b.test", "3"},
                                    {"site", "http://a.test", "1"},
                                }));
  // A responses table as the crawl records it (schema fixed: text fields).
  {
    sqlite3* raw = nullptr;
    sqlite3_open((folder / "responses.dat").c_str(), &raw);
    sqlite3_close(raw);
    RawDb db(folder / "responses.dat");
    db.MustExec(
        "CREATE TABLE Responses (URL TEXT NOT NULL DEFAULT '' PRIMARY KEY, "
        "State TEXT NOT NULL DEFAULT '', Status TEXT NOT NULL DEFAULT '', "
        "Outcome TEXT NOT NULL DEFAULT '');"
        "INSERT INTO Responses VALUES ('http://a.test/1', 'answered', '200', 'saved'),"
        "('http://a.test/x', 'answered', '404', 'Page Not Found'),"
        "('http://a.test/y', 'queued', '0', '')");
  }
  const testing::ToolRun jsonl =
      Run({"report", "sites", folder.str(), "--format", "jsonl", "--top", "1"});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  std::vector<std::string> read;
  for (const std::string& line : Lines(jsonl.out)) {
    read.push_back(JsonField(line, "Section") + "/" + JsonField(line, "Name") + "/" +
                   JsonField(line, "Count"));
  }
  EXPECT_THAT(read,
              ElementsAre("pages//4", "sites//2", "site/http://b.test/3", "site/other sites/1",
                          "responses//3", "status/2xx/1", "status/4xx/1", "status/queued/1",
                          "outcome/Page Not Found/1", "outcome/saved/1"));
  const testing::ToolRun text = Run({"report", "sites", folder.str()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("pages: 4 on 2 sites\n"));
  EXPECT_THAT(text.out, HasSubstr("responses: 3\nby status:\n"));
}

TEST_F(TablesSearchTest, BadCommandLinesAndQueriesSaySo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } const cases[] = {
      {{"search", "x"}, 2, "search takes a query and a folder"},
      {{"search", "x", folder.str(), "--format", "xml"}, 2, "--format takes text, csv or jsonl"},
      {{"search", "x", folder.str(), "--limit", "0"}, 2, "--limit takes a number"},
      {{"search", "x", folder.str(), "--colour"}, 2, "unknown option --colour"},
      {{"search", "x", (folder / "nowhere").string()}, 2, "not a folder"},
      {{"search", "  ", folder.str()}, 1, "type one or more words to search for"},
      {{"report", "pages", folder.str()}, 2, "cannot report \"pages\""},
  };
  for (const Case& c : cases) {
    const testing::ToolRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace quarvel
