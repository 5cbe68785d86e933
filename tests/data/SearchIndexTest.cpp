// The search index beside a real pages table file: ranking, the typed words
// as a query, the update after appends, deletions and a replaced table, and
// a damaged index file.

#include "data/SearchIndex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

struct Page {
  std::string title, description, keywords, url;
};

// Pages of comparable lengths, so that the order says which field matched.
const std::vector<Page> kPages = {
    {"Lighthouse keepers of the north", "stories from the coast", "sea, coast", "http://a.test/1"},
    {"Stories from the coast", "the lighthouse keepers and their harbour", "sea",
     "http://b.test/2"},
    {"Coast walks of the north", "walks along the cliffs", "walks", "http://c.test/lighthouse"},
    {"Harbour tides", "when the tide comes into the harbour", "tide", "http://d.test/4"},
    {"Caf\xe9 cr\xe8me", "a Latin-1 title", "", "http://e.test/5"},
    {"Notes on example.com", "a domain kept for documentation", "", "http://f.test/6"},
};

struct SearchIndexTest : ::testing::Test {
  void SetUp() override {
    CreateProgramTables(folder.path());
    Add(kPages);
  }
  void Add(const std::vector<Page>& pages) {
    RawDb db(pagesFile);
    db.InsertRows("Pages", {"Title", "Description", "Keywords", "URL"},
                  static_cast<long long>(pages.size()), [&](long long i, auto& values) {
                    const Page& p = pages[static_cast<size_t>(i)];
                    values = {p.title, p.description, p.keywords, p.url};
                  });
  }
  std::vector<std::string> Urls(const std::string& typed) {
    std::vector<std::string> urls;
    for (const SearchHit& hit : index.Search(typed, 50)) urls.push_back(hit.url);
    return urls;
  }

  TempFolder folder;
  std::filesystem::path pagesFile = folder / "harvik.dat";
  SearchIndex index{pagesFile, SearchIndexFileFor(pagesFile)};
};

TEST_F(SearchIndexTest, RanksTitleAboveDescriptionAboveAddressAndReadsTypedWords) {
  struct Case {
    std::string typed;
    std::vector<std::string> urls;
  } const cases[] = {
      {"lighthouse", {"http://a.test/1", "http://b.test/2", "http://c.test/lighthouse"}},
      {"LIGHTHOUSE", {"http://a.test/1", "http://b.test/2", "http://c.test/lighthouse"}},
      {"lighthouse harbour", {"http://b.test/2"}},  // every word
      {"lighthouse OR tides",
       {"http://d.test/4", "http://a.test/1", "http://b.test/2", "http://c.test/lighthouse"}},
      {"\"keepers of the north\"", {"http://a.test/1"}},  // a phrase
      {"keepers north", {"http://a.test/1"}},
      {"light*", {"http://a.test/1", "http://b.test/2", "http://c.test/lighthouse"}},
      {"cafe", {"http://e.test/5"}},  // Latin-1 bytes, accents left out
      {"caf\xc3\xa9", {"http://e.test/5"}},
      {"example.com", {"http://f.test/6"}},  // punctuation is no syntax
      {"OR", {}},                            // an operator with nothing beside it is a word
      {"tide*", {"http://d.test/4"}},
      {"nothing-like-this", {}},
      // Text that would be SQL or query syntax is only ever words.
      {"x'); DELETE FROM Pages; --", {}},
      {"title: NEAR( ^ -", {}},
  };
  for (const Case& c : cases) EXPECT_THAT(Urls(c.typed), ElementsAreArray(c.urls)) << c.typed;
  EXPECT_EQ(RawDb(pagesFile).Count("Pages"), static_cast<long long>(kPages.size()));
}

TEST_F(SearchIndexTest, SnippetMarksTheMatchingWords) {
  const std::vector<SearchHit> hits = index.Search("harbour", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].title, "Harbour tides");
  EXPECT_EQ(MarkMatches(hits[0].snippet, "[", "]"), "[Harbour] tides");
  EXPECT_EQ(MarkMatches(hits[1].snippet, "[", "]"), "the lighthouse keepers and their [harbour]");
  EXPECT_LT(hits[0].score, hits[1].score);
  EXPECT_EQ(index.Search("harbour", 1).size(), 1u);  // the limit

  // Stored bytes come back as stored; the snippet is UTF-8.
  const std::vector<SearchHit> latin1 = index.Search("creme", 10);
  ASSERT_EQ(latin1.size(), 1u);
  EXPECT_EQ(latin1[0].title, "Caf\xe9 cr\xe8me");
  EXPECT_EQ(MarkMatches(latin1[0].snippet, "[", "]"), "Caf\xc3\xa9 [cr\xc3\xa8me]");
}

TEST(SearchQuery, TypedWordsBecomeQuotedTerms) {
  struct Case {
    std::string typed, expression;
  } const cases[] = {
      {"lighthouse", "\"lighthouse\""},
      {"  two   words ", "\"two\" \"words\""},
      {"a OR b", "\"a\" OR \"b\""},
      {"OR a", "\"OR\" \"a\""},
      {"a AND", "\"a\" \"AND\""},
      {"a OR NOT b", "\"a\" \"OR\" \"NOT\" \"b\""},
      {"or", "\"or\""},
      {"pre*", "\"pre\"*"},
      {"*", "\"*\""},
      {"\"a phrase\" x", "\"a phrase\" \"x\""},
      {"\"open phrase", "\"open phrase\""},
      {"\"pre phrase\"*", "\"pre phrase\"*"},
      {"say\"hi\"", "\"say\"\"hi\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchExpression(c.typed), c.expression) << c.typed;
  for (const char* empty : {"", "   ", "\t\n"}) {
    EXPECT_THROW(MatchExpression(empty), SearchQueryError) << empty;
  }
}

TEST_F(SearchIndexTest, AddsAppendedPagesAndRebuildsAfterDeletionsOrAReplacedTable) {
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const SearchIndex::Progress record = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
  };
  IndexUpdate first = index.Update(record);
  EXPECT_EQ(first.kind, IndexUpdate::Kind::Rebuilt);
  EXPECT_EQ(first.reason, "there was no index");
  EXPECT_EQ(first.indexed, 6);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{6}, std::int64_t{6}));
  EXPECT_EQ(index.Update().kind, IndexUpdate::Kind::UpToDate);

  Add({{"Lighthouse lamps", "", "", "http://g.test/7"}, {"Tides", "", "", "http://g.test/8"}});
  const IndexUpdate added = index.Update();
  EXPECT_EQ(added.kind, IndexUpdate::Kind::Added);
  EXPECT_EQ(added.added, 2);
  EXPECT_EQ(added.indexed, 8);
  EXPECT_THAT(Urls("lamps"), ElementsAreArray({"http://g.test/7"}));

  // A page deleted from the middle: the counts disagree.
  RawDb(pagesFile).MustExec("DELETE FROM Pages WHERE URL = 'http://a.test/1'");
  const IndexUpdate afterDelete = index.Update();
  EXPECT_EQ(afterDelete.kind, IndexUpdate::Kind::Rebuilt);
  EXPECT_EQ(afterDelete.reason, "the index held 8 of 7 pages");
  EXPECT_THAT(Urls("keepers"), ElementsAreArray({"http://b.test/2"}));

  // The last page deleted and another one saved: it takes the same rowid,
  // the counts agree, the address at that rowid tells.
  {
    RawDb db(pagesFile);
    db.MustExec("DELETE FROM Pages WHERE URL = 'http://g.test/8'");
    db.MustExec("INSERT INTO Pages (Title, URL) VALUES ('Rock pools', 'http://h.test/9')");
  }
  const IndexUpdate replaced = index.Update();
  EXPECT_EQ(replaced.kind, IndexUpdate::Kind::Rebuilt);
  EXPECT_EQ(replaced.reason, "pages were deleted or replaced");
  EXPECT_THAT(Urls("rock"), ElementsAreArray({"http://h.test/9"}));
  EXPECT_THAT(Urls("tides"), ElementsAreArray({"http://d.test/4"}));

  // Emptied: nothing is found any more.
  RawDb(pagesFile).MustExec("DELETE FROM Pages");
  EXPECT_TRUE(Urls("coast").empty());
  EXPECT_EQ(index.Update().indexed, 0);
}

TEST_F(SearchIndexTest, AnswersWhileACrawlHoldsTheTablesWriteLock) {
  index.Update();
  RawDb crawl(pagesFile);
  crawl.MustExec("BEGIN IMMEDIATE");
  crawl.MustExec("INSERT INTO Pages (Title, URL) VALUES ('Uncommitted lighthouse', 'http://u/')");
  EXPECT_EQ(Urls("lighthouse").size(), 3u);  // what is committed, no wait
  crawl.MustExec("COMMIT");
  EXPECT_EQ(Urls("lighthouse").size(), 4u);
}

TEST_F(SearchIndexTest, RebuildsAMissingOrDamagedIndexFile) {
  // Enough pages that the index spans many file pages.
  std::vector<Page> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back({"Filler page " + std::to_string(i),
                    "words about gulls and terns number " + std::to_string(i), "birds",
                    "http://many.test/" + std::to_string(i)});
  }
  Add(many);
  const std::filesystem::path file = SearchIndexFileFor(pagesFile);
  struct Damage {
    const char* what;
    void (*apply)(const std::filesystem::path&);
  } const damages[] = {
      {"not a database",
       [](const std::filesystem::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::trunc) << "this is not an index\n";
       }},
      {"second half zeroed",
       [](const std::filesystem::path& f) {
         const auto size = std::filesystem::file_size(f);
         std::fstream out(f, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(static_cast<std::streamoff>(size / 2));
         out << std::string(size - size / 2, '\0');
       }},
      {"cut short",
       [](const std::filesystem::path& f) {
         std::filesystem::resize_file(f, std::filesystem::file_size(f) / 3);
       }},
      {"removed", [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
      // The file reads as a database, its word lists do not: found by the
      // query itself.
      {"word lists cut short",
       [](const std::filesystem::path& f) {
         RawDb(f).MustExec("UPDATE Search_data SET block = substr(block, 1, 3) WHERE id > 10");
       }},
  };
  for (const Damage& damage : damages) {
    index.Update();
    damage.apply(file);
    const std::vector<SearchHit> hits = index.Search("gulls", 5000);
    EXPECT_EQ(hits.size(), 3000u) << damage.what;
    EXPECT_THAT(Urls("lighthouse"), ElementsAreArray({"http://a.test/1", "http://b.test/2",
                                                      "http://c.test/lighthouse"}))
        << damage.what;
  }
}

TEST_F(SearchIndexTest, WaitsForAnotherUpdaterAndSaysSo) {
  // Another program holds the index's lock; it lets go once this one has
  // said three times that it waits.
  const std::string lockName = SearchIndexFileFor(pagesFile).string() + ".lock";
  int other = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  int waits = 0;
  const IndexUpdate update = index.Update([&](std::int64_t done, std::int64_t total) {
    if (done < 0 && ++waits == 3) {
      ::close(other);
      other = -1;
    }
    EXPECT_TRUE(done >= 0 || total == 0);
  });
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(update.indexed, 6);
  if (other >= 0) ::close(other);
}

TEST_F(SearchIndexTest, AMissingPagesTableIsAnError) {
  SearchIndex nowhere(folder / "none.dat", folder / "search.dat");
  try {
    nowhere.Search("word", 10);
    FAIL() << "no error";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr("there is no pages table at"));
  }
}

}  // namespace
}  // namespace quarvel
