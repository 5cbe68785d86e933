// The summary's counts over real table files: a responses table made with
// its fixed schema, and a pages table that grows and shrinks between counts.

#include "data/ResultsSummary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAreArray;
using testing::RawDb;
using testing::TempFolder;

// A responses table file as the crawl writes it: every field text, key URL.
void MakeResponses(const std::filesystem::path& file,
                   const std::vector<std::vector<std::string>>& rows) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  sqlite3_close(raw);
  RawDb db(file);
  std::string fields;
  for (const char* name : {"URL", "LinkedFrom", "State", "Status", "FinalURL", "ContentType",
                           "ETag", "LastModified", "Bytes", "Millis", "RequestedAt", "Outcome"}) {
    if (!fields.empty()) fields += ", ";
    fields += std::string("\"") + name + "\" TEXT NOT NULL DEFAULT ''" +
              (std::string(name) == "URL" ? " PRIMARY KEY" : "");
  }
  db.MustExec("CREATE TABLE Responses (" + fields + ")");
  db.InsertRows("Responses", {"URL", "State", "Status", "Outcome"},
                static_cast<long long>(rows.size()),
                [&](long long i, auto& values) { values = rows[static_cast<size_t>(i)]; });
}

TEST(ResultsSummary, CountsResponsesByStatusClassAndOutcome) {
  TempFolder folder;
  const auto file = folder / "responses.dat";
  MakeResponses(file, {
                          {"http://a/1", "answered", "200", "saved"},
                          {"http://a/2", "answered", "200", "saved"},
                          {"http://a/3", "answered", "200", "not saved: robots META"},
                          {"http://a/4", "answered", "301", "saved"},
                          {"http://a/5", "answered", "404", "Page Not Found"},
                          {"http://a/6", "answered", "503", "Server Error"},
                          {"http://a/7", "answered", "0", "Time Out"},
                          {"http://a/8", "answered", "999", "Server Error"},
                          {"http://a/9", "queued", "0", ""},
                      });
  const ResponseCounts counts = CountResponses(file, 3);
  EXPECT_TRUE(counts.present);
  EXPECT_EQ(counts.total, 9);
  EXPECT_THAT(counts.statusClasses, ElementsAreArray<Tally>({{"2xx", 3},
                                                             {"3xx", 1},
                                                             {"4xx", 1},
                                                             {"5xx", 1},
                                                             {"other status", 1},
                                                             {"no answer", 1},
                                                             {"queued", 1}}));
  EXPECT_THAT(counts.outcomes,
              ElementsAreArray<Tally>(
                  {{"saved", 3}, {"Server Error", 2}, {"Page Not Found", 1}, {"other", 2}}));
  EXPECT_FALSE(CountResponses(folder / "none.dat").present);
}

TEST(ResultsSummary, SiteTallyFollowsAppendsDeletionsAndAReplacedTable) {
  TempFolder folder;
  CreateProgramTables(folder.path());
  const auto pages = folder / "harvik.dat";
  const auto add = [&](const std::vector<std::string>& urls) {
    RawDb(pages).InsertRows("Pages", {"URL"}, static_cast<long long>(urls.size()),
                            [&](long long i, auto& v) { v = {urls[static_cast<size_t>(i)]}; });
  };
  int sitesAsked = 0;
  SiteTally tally([&](std::string_view url) {
    ++sitesAsked;
    return std::string(url.substr(0, url.find('/', 7)));
  });
  add({"http://a/1", "http://a/2", "http://b/1", "http://c/1", "http://c/2", "http://c/3"});
  tally.Update(pages);
  EXPECT_EQ(tally.Pages(), 6);
  EXPECT_EQ(tally.Sites(), 3);
  EXPECT_THAT(tally.Top(2),
              ElementsAreArray<Tally>({{"http://c", 3}, {"http://a", 2}, {"other sites", 1}}));

  add({"http://b/2", "http://b/3", "http://b/4"});
  sitesAsked = 0;
  tally.Update(pages);
  EXPECT_EQ(sitesAsked, 3);  // only the new pages are read
  EXPECT_THAT(tally.Top(1), ElementsAreArray<Tally>({{"http://b", 4}, {"other sites", 5}}));

  RawDb(pages).MustExec("DELETE FROM Pages WHERE URL LIKE 'http://c/%'");
  tally.Update(pages);
  EXPECT_EQ(tally.Pages(), 6);
  EXPECT_THAT(tally.Top(5), ElementsAreArray<Tally>({{"http://b", 4}, {"http://a", 2}}));

  // Emptied and filled again to the same count: the last address tells.
  RawDb(pages).MustExec("DELETE FROM Pages");
  add({"http://d/1", "http://d/2", "http://d/3", "http://d/4", "http://d/5", "http://e/1"});
  tally.Update(pages);
  EXPECT_THAT(tally.Top(5), ElementsAreArray<Tally>({{"http://d", 5}, {"http://e", 1}}));
  EXPECT_THROW(tally.Update(folder / "none.dat"), EngineError);
}

}  // namespace
}  // namespace quarvel
