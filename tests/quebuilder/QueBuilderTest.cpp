// The que builder on real tables in a temporary program folder, with its
// requests made by the real HTTP adapter against the loopback server, which
// plays the search engines under host names of *.localhost (resolved to
// 127.0.0.1 without a name server) with its own port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "data/FaultSeam.h"
#include "quebuilder/QueBuilder.h"
#include "quesearch/HttpResultPages.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeClock;
using testing::HttpResponse;
using testing::HttpServer;
using ::testing::IsEmpty;
using testing::RawDb;
using namespace std::chrono_literals;

TEST(QueBuilderTexts, KeywordQueryEngineNameAndRequestAddress) {
  struct QueryCase {
    std::vector<std::string> keywords;
    bool allWords;
    const char* query;
  };
  const QueryCase queries[] = {
      {{"web design", "seo"}, true, "%2Bweb+design+%2Bseo"},
      {{"web design", "seo"}, false, "web+design+seo"},
      {{"seo"}, false, "seo"},
      {{"seo"}, true, "%2Bseo"},
      {{}, false, ""},
      // A keyword that ends in "+" loses only the separator after it.
      {{"c++"}, false, "c++"},
  };
  for (const QueryCase& c : queries) {
    EXPECT_EQ(KeywordQuery(c.keywords, c.allWords), c.query) << c.query;
  }

  struct NameCase {
    const char* address;
    const char* name;
  };
  const NameCase names[] = {
      {"http://www.engine.example/find?q=!keywords!", "engine.example"},
      {"http://search.example.org/?q=!keywords!", "example.org"},
      {"http://localhost:8080/search.cgi?q=!keywords!", "http://localhost:8080"},
      // No "/" at or after position 8: the whole address by the same rule.
      {"http://www.engine.example", "engine.example"},
      {"www.other.example?q=!keywords!", "other.example?q=!keywords!"},
      {"", ""},
  };
  for (const NameCase& c : names) {
    EXPECT_EQ(EngineName(c.address), c.name) << c.address;
    EXPECT_EQ(EngineName(c.address, true), c.name) << c.address;
  }
  // An https engine is named by its host when secure sites are followed, so
  // that its own https links are skipped; without the setting, as before.
  EXPECT_EQ(EngineName("https://www.engine.example/find?q=!keywords!", true), "engine.example");
  EXPECT_EQ(EngineName("HTTPS://search.example.org", true), "example.org");
  EXPECT_EQ(EngineName("https://www.engine.example/find?q=!keywords!", false), "https:/");

  EXPECT_EQ(RequestAddress("http://e.example/s?q=!keywords!&again=!keywords!", "a+b"),
            "http://e.example/s?q=a+b&again=a+b");
  // Exact and case-sensitive; an address without the placeholder is unchanged.
  EXPECT_EQ(RequestAddress("http://e.example/s?q=!KEYWORDS!", "a"),
            "http://e.example/s?q=!KEYWORDS!");
  EXPECT_EQ(BuildingFromText("engine.example"), "Building from: engine.example...");
}

// The dialog as the builder sees it.
struct RecordingView : QueBuildView {
  void SetQueStatus(const std::string& text) override { statuses.push_back(text); }
  void SetBuildRunning(bool running) override { runningStates.push_back(running); }
  std::vector<std::string> statuses;
  std::vector<bool> runningStates;
};

struct QueBuilderTest : testing::ProgramFolderTest {
  FakeClock clock;
  RecordingView builderView;
  HttpResultPages pages{pump, clock};
  QueBuilder builder{files, pages, QueBuildPorts{builderView, prompter, pump}};
  HttpServer server;

  ~QueBuilderTest() override { DisarmFault(); }

  std::string Address(const std::string& host, const std::string& path = "/search?q=") const {
    return "http://" + host + ":" + std::to_string(server.Port()) + path + "!keywords!";
  }
  std::string Name(const std::string& host) const { return EngineName(Address(host)); }
  std::vector<std::string> Column(const char* file, const char* sql) {
    RawDb db(folder / file);
    return db.Column(sql);
  }
  std::vector<std::string> Que() { return Column("que.dat", "SELECT URL FROM Que ORDER BY URL"); }
  std::vector<std::string> Track() {
    return Column("track.dat", "SELECT TRACK FROM Track ORDER BY TRACK");
  }
  // Puts an address into a table behind the engine's back.
  void AddTo(const char* file, const char* table, const char* field, const std::string& url) {
    RawDb db(folder / file);
    db.MustExec(std::string("INSERT INTO ") + table + " (" + field + ") VALUES ('" + url + "')");
  }
  // Harvests one page for the engine named "engine.example" on the open tables.
  HarvestCount Harvest(const std::string& page, bool followHttps = false) {
    OpenTables open;
    open.OpenForWriting(files.Que());
    open.OpenForWriting(files.Track());
    const std::string engine = "engine.example";
    return HarvestLinks(
        HarvestContext{page, engine, files.Que(), files.Track(), &pump, nullptr, followHttps});
  }
};

TEST_F(QueBuilderTest, StoredFormsOfResultLinks) {
  struct Case {
    const char* html;
    const char* stored;  // "" when the link is dropped
  };
  const Case cases[] = {
      {"<a href=\"http://www.example.com/\">", "http://www.example.com"},
      {"<a href=\"http://www.example.com/dir//\">", "http://www.example.com/dir/"},
      {"<a HREF=\"http://www.upper.com/a.htm\">", "http://www.upper.com/a.htm"},
      {"<a href=\"HTTP://WWW.Scheme.com/B.htm\">", "HTTP://WWW.Scheme.com/B.htm"},
      {"<a href=http://www.bare.com/x.htm>", "http://www.bare.com/x.htm"},
      {"<a href=http://www.spaced.com/ target=_top>", "http://www.spaced.com"},
      {"<a href=\"http://www.quoted.com/a\"b\">", "http://www.quoted.com/a"},
      {"<a href=\"/about.htm\">", ""},
      {"<a href=\"about.htm\">", ""},
      {"<a href=\"http://www.example.com/?a=1\">", ""},
      {"<a href=\"http://www.example.com/a;b\">", ""},
      {"<a href=\"http://www.example.com/a,b\">", ""},
      {"<a href='http://www.single.com/'>", ""},
      {"<a href=\"https://www.secure.com/\">", ""},
      {"<a href=\"mailto:a@example.com\">", ""},
      {"<a href=\"http://www.ENGINE.example/help.htm\">", ""},
      {"<a href=\"http://ads.doubleclick.net/x\">", ""},
      {"<a href=\"http://WWW.GOOGLE.COM/search\">", ""},
      {"<a href=\"http://www.yahoo.com.example/\">", ""},
      {"<a href=\"http://www.unclosed.com/", ""},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const size_t before = Que().size();
    const HarvestCount count = Harvest(c.html);
    EXPECT_EQ(count.kept, *c.stored ? 1 : 0);
    EXPECT_EQ(Que().size(), before + (*c.stored ? 1 : 0));
    if (*c.stored) expected.push_back(c.stored);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Que(), expected);
  EXPECT_EQ(Track(), expected);
}

// With secure sites followed, https result links are kept by the same tests
// as http ones; without, they are dropped as before.
TEST_F(QueBuilderTest, HttpsResultLinksAreKeptWithTheSetting) {
  struct Case {
    const char* html;
    const char* stored;  // with the setting on; "" when dropped
  };
  const Case cases[] = {
      {"<a href=\"https://www.secure.com/\">", "https://www.secure.com"},
      {"<a href=\"HTTPS://WWW.Upper.com/A.htm\">", "HTTPS://WWW.Upper.com/A.htm"},
      {"<a href=https://www.bare.com/x.htm>", "https://www.bare.com/x.htm"},
      {"<a href=\"https://www.example.com/?a=1\">", ""},
      {"<a href=\"https://www.example.com/a;b\">", ""},
      {"<a href=\"https://www.ENGINE.example/help.htm\">", ""},
      {"<a href=\"https://www.bing.com/search\">", ""},
      {"<a href=\"https:/www.slash.com/\">", ""},
      {"<a href=\"ftps://www.other.com/\">", ""},
  };
  for (const bool https : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.html) + (https ? " on" : " off"));
      const bool kept = https && *c.stored;
      EXPECT_EQ(Harvest(c.html, https).kept, kept ? 1 : 0);
      if (kept) {
        EXPECT_THAT(Que(), ::testing::Contains(c.stored));
      }
    }
  }
  EXPECT_EQ(Que().size(), 3u);
  EXPECT_EQ(Track(), Que());
  // http links are kept either way; an http and an https link of one host
  // are two addresses.
  EXPECT_EQ(Harvest("<a href=\"http://www.secure.com/\">", true).kept, 1);
}

TEST_F(QueBuilderTest, KnownLinksAreNotStoredAgainButPagesDoNotCount) {
  AddTo("que.dat", "Que", "URL", "http://www.inque.com");
  AddTo("track.dat", "Track", "TRACK", "http://www.intrack.com");
  AddTo("harvik.dat", "Pages", "URL", "http://www.saved.com");
  const HarvestCount count = Harvest(
      "<a href=\"http://www.inque.com/\"><a href=\"http://www.intrack.com\">"
      "<a href=\"http://www.saved.com/\"><a href=\"http://www.saved.com\">");
  EXPECT_EQ(count.candidates, 4);
  EXPECT_EQ(count.kept, 1);  // the second one was found in the track table
  EXPECT_THAT(Que(), ElementsAre("http://www.inque.com", "http://www.saved.com"));
  EXPECT_THAT(Track(), ElementsAre("http://www.intrack.com", "http://www.saved.com"));
}

// Another program queues an address between the lookup and the append: the
// refusal for the unique key (played by a trigger that refuses the insert
// as a constraint) means "already known", and the harvest goes on.
TEST_F(QueBuilderTest, UniqueKeyRefusalAtTheAppendIsAlreadyKnown) {
  {
    RawDb db(folder / "que.dat");
    db.MustExec(
        "CREATE TRIGGER raced BEFORE INSERT ON Que WHEN NEW.URL = 'http://www.raced.com' "
        "BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: Que.URL'); END");
  }
  const HarvestCount count = Harvest(
      "<a href=\"http://www.first.com\"><a href=\"http://www.raced.com\">"
      "<a href=\"http://www.last.com\">");
  EXPECT_EQ(count.kept, 2);
  EXPECT_THAT(Que(), ElementsAre("http://www.first.com", "http://www.last.com"));
  EXPECT_THAT(Track(), ElementsAre("http://www.first.com", "http://www.last.com"));
}

TEST_F(QueBuilderTest, WithoutKeywordsItSaysSoAndRequestsNothing) {
  const std::vector<std::string> engines = {Address("www.engine-a.localhost")};
  const std::vector<std::string> none;
  EXPECT_EQ(builder.BuildQue({engines, none, false}), 0);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "You must have keywords specified in the Targeted tab before using this.");
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
  EXPECT_THAT(builderView.statuses, IsEmpty());
  EXPECT_THAT(builderView.runningStates, ElementsAre(true, false));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(QueBuilderTest, AnEmptyEngineListFinishesAtOnce) {
  const std::vector<std::string> engines;
  const std::vector<std::string> keywords = {"seo"};
  EXPECT_EQ(builder.BuildQue({engines, keywords, false}), 0);
  EXPECT_THAT(builderView.statuses, ElementsAre("Finished building que."));
  EXPECT_THAT(builderView.runningStates, ElementsAre(true, false));
  EXPECT_THAT(prompter.messages, IsEmpty());
}

// A page of about 5 MB holding `links` distinct links to other sites.
std::string LargeResultPage(int links) {
  std::string page = "<html><body>\r\n";
  const std::string filler(48, 'w');
  for (int i = 0; i < links; ++i) {
    page += "<p><a href=\"http://www.site" + std::to_string(i) + ".com/page.htm\">Result " +
            std::to_string(i) + "</a> " + filler + "</p>\r\n";
  }
  page += "</body></html>\r\n";
  return page;
}

// Five engines in a row: one with links of every kind, one that never
// answers (the 30 s time-out, on the fake clock advanced by its pumps), one
// that answers 500, one whose body never ends, and one with a result page of
// 5 MB and 50,000 links. Each failure adds nothing and the next engine
// follows; the status texts name each engine in turn.
TEST_F(QueBuilderTest, BuildsFromLoopbackEnginesThroughTheirFailures) {
  const std::string query = "/search?q=%2Bweb+design+%2Bseo";
  const std::string linkPage =
      "<html><body>"
      "<a href=\"http://www.kept-one.com/\">1</a>"
      "<a href=\"HTTP://www.Kept-Two.com/Page.htm\">2</a>"
      "<A HREF=http://www.kept-three.com/a/b.htm>3</A>"
      "<a href=\"/relative.htm\">r</a>"
      "<a href=\"http://www.q.com/?x=1\">q</a>"
      "<a href=\"http://www.semi.com/a;b\">s</a>"
      "<a href=\"http://www.comma.com/a,b\">c</a>"
      "<a href='http://www.single.com/'>'</a>"
      "<a href=\"http://www.engine-a.localhost:" +
      std::to_string(server.Port()) +
      "/help\">own</a>"
      "<a href=\"http://www.msn.com/\">portal</a>"
      "<a href=\"http://www.kept-one.com\">again</a>"
      "</body></html>";
  server.Serve("www.engine-a.localhost", query, HttpResponse::Page(linkPage));
  HttpResponse slow = HttpResponse::Page("<a href=\"http://www.too-late.com/\">");
  slow.pauseBeforeHeadersMs = 120000;
  server.Serve("www.engine-b.localhost", query, slow);
  server.Serve("www.engine-c.localhost", query,
               HttpResponse::Status(500, "Internal Server Error",
                                    "<a href=\"http://www.from-error.com/\">"));
  HttpResponse endless = HttpResponse::Endless();
  endless.body.insert(endless.body.begin(),
                      HttpResponse::BodyPiece{"<a href=\"http://www.from-endless.com/\">", 0});
  server.Serve("www.engine-d.localhost", query, endless);
  constexpr int kLinks = 50000;
  const std::string large = LargeResultPage(kLinks);
  ASSERT_GT(large.size(), 4u << 20);
  server.Serve("www.engine-e.localhost", query, HttpResponse::Page(large));

  const std::vector<std::string> engines = {
      Address("www.engine-a.localhost"), Address("www.engine-b.localhost"),
      Address("www.engine-c.localhost"), Address("www.engine-d.localhost"),
      Address("www.engine-e.localhost")};
  // The time-out engine's wait: each pump moves the clock on by 5 s.
  const std::string slowStatus = BuildingFromText(Name("www.engine-b.localhost"));
  int slowPumps = 0;
  pump.onPump = [&](int) {
    if (!builderView.statuses.empty() && builderView.statuses.back() == slowStatus) {
      ++slowPumps;
      clock.Advance(5s);
    }
  };
  const std::vector<std::string> keywords = {"web design", "seo"};
  EXPECT_EQ(builder.BuildQue({engines, keywords, true}), 3 + kLinks);

  std::vector<std::string> statuses;
  for (const char* host :
       {"www.engine-a.localhost", "www.engine-b.localhost", "www.engine-c.localhost",
        "www.engine-d.localhost", "www.engine-e.localhost"}) {
    statuses.push_back(BuildingFromText(Name(host)));
    EXPECT_EQ(server.RequestsFor(host, query).size(), 1u) << host;
  }
  statuses.push_back("Finished building que.");
  EXPECT_EQ(builderView.statuses, statuses);
  EXPECT_EQ(builderView.statuses[0],
            "Building from: engine-a.localhost:" + std::to_string(server.Port()) + "...");
  EXPECT_THAT(builderView.runningStates, ElementsAre(true, false));
  // Aborted once 30 s had passed: at the sixth pump of 5 s.
  EXPECT_GE(slowPumps, 6);
  EXPECT_LE(slowPumps, 7);
  // The endless body ended at the client's limit of 32 MiB, far below the
  // server's own cap (socket buffers hold a few MB more on their way).
  EXPECT_LT(server.BodyBytesSent(), std::uint64_t{64} << 20);

  const std::vector<std::string> que = Que();
  EXPECT_EQ(que.size(), 3u + kLinks);
  EXPECT_EQ(Track(), que);
  EXPECT_TRUE(std::binary_search(que.begin(), que.end(), "http://www.kept-one.com"));
  EXPECT_TRUE(std::binary_search(que.begin(), que.end(), "HTTP://www.Kept-Two.com/Page.htm"));
  EXPECT_TRUE(std::binary_search(que.begin(), que.end(), "http://www.kept-three.com/a/b.htm"));
  EXPECT_TRUE(std::binary_search(que.begin(), que.end(), "http://www.site49999.com/page.htm"));
  for (const char* never :
       {"http://www.too-late.com", "http://www.from-error.com", "http://www.from-endless.com"}) {
    EXPECT_FALSE(std::binary_search(que.begin(), que.end(), never)) << never;
  }
  // The tables are closed again.
  EXPECT_FALSE(files.Que().Active());
  EXPECT_FALSE(files.Track().Active());
  EXPECT_FALSE(files.Pages().Active());
}

// The build hands the lists' secure-sites flag to each harvest.
TEST_F(QueBuilderTest, BuildKeepsHttpsLinksWhenItsListsSaySo) {
  server.Serve("www.engine-a.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"https://www.secure.com/\">"
                                  "<a href=\"http://www.plain.com/\">"));
  const std::vector<std::string> engines = {Address("www.engine-a.localhost")};
  const std::vector<std::string> keywords = {"seo"};
  EXPECT_EQ(builder.BuildQue({engines, keywords, false}), 1);
  EXPECT_THAT(Que(), ElementsAre("http://www.plain.com"));
  EXPECT_EQ(builder.BuildQue({engines, keywords, false, true}), 1);
  EXPECT_THAT(Que(), ElementsAre("http://www.plain.com", "https://www.secure.com"));
  EXPECT_THAT(Track(), ElementsAre("http://www.plain.com", "https://www.secure.com"));
}

// Stop (the dialog closed) during a slow request: the request ends at once,
// no further engine is asked, and what was kept before stays.
TEST_F(QueBuilderTest, StopAbortsTheRequestAndEndsTheBuild) {
  server.Serve("www.engine-a.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.kept.com/\">"));
  HttpResponse slow = HttpResponse::Page("<a href=\"http://www.too-late.com/\">");
  slow.pauseBeforeHeadersMs = 120000;
  server.Serve("www.engine-b.localhost", "/search?q=seo", slow);
  server.Serve("www.engine-c.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.never.com/\">"));
  const std::vector<std::string> engines = {Address("www.engine-a.localhost"),
                                            Address("www.engine-b.localhost"),
                                            Address("www.engine-c.localhost")};
  const std::string slowStatus = BuildingFromText(Name("www.engine-b.localhost"));
  pump.onPump = [&](int) {
    if (builderView.statuses.back() == slowStatus &&
        server.RequestsFor("www.engine-b.localhost", "/search?q=seo").size() == 1) {
      builder.Stop();
    }
  };
  const std::vector<std::string> keywords = {"seo"};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(builder.BuildQue({engines, keywords, false}), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(builder.Running());
  EXPECT_THAT(builderView.runningStates, ElementsAre(true, false));
  EXPECT_TRUE(server.RequestsFor("www.engine-c.localhost", "/search?q=seo").empty());
  EXPECT_THAT(Que(), ElementsAre("http://www.kept.com"));
  EXPECT_THAT(Track(), ElementsAre("http://www.kept.com"));
  // Stop outside a build does nothing; the next build runs whole.
  builder.Stop();
  server.Serve("www.engine-b.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.in-time.com/\">"));
  pump.onPump = nullptr;
  EXPECT_EQ(builder.BuildQue({engines, keywords, false}), 2);
}

// Stop while a large result page is harvested: the harvest ends at its next
// pump, the links kept so far stay, no further engine is asked.
TEST_F(QueBuilderTest, StopEndsTheHarvestAtItsNextPump) {
  server.Serve("www.engine-a.localhost", "/search?q=seo",
               HttpResponse::Page(LargeResultPage(2000)));
  server.Serve("www.engine-b.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.never.com/\">"));
  const std::vector<std::string> engines = {Address("www.engine-a.localhost"),
                                            Address("www.engine-b.localhost")};
  int harvestPumps = 0;
  pump.onPump = [&](int) {
    // Pumps of the harvest come once the tables are open.
    if (files.Que().Active() && ++harvestPumps == 3) builder.Stop();
  };
  const std::vector<std::string> keywords = {"seo"};
  const std::int64_t kept = builder.BuildQue({engines, keywords, false});
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 2000);
  EXPECT_EQ(static_cast<std::int64_t>(Que().size()), kept);
  EXPECT_TRUE(server.RequestsFor("www.engine-b.localhost", "/search?q=seo").empty());
  EXPECT_FALSE(builder.Running());
}

// A table error other than a known key ends the build with that error; the
// buttons come back and the links kept before stay.
TEST_F(QueBuilderTest, AnAppendErrorEndsTheBuild) {
  server.Serve("www.engine-a.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.one.com/\"><a href=\"http://www.two.com/\">"
                                  "<a href=\"http://www.three.com/\">"));
  server.Serve("www.engine-b.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.four.com/\">"));
  const std::vector<std::string> engines = {Address("www.engine-a.localhost"),
                                            Address("www.engine-b.localhost")};
  const std::vector<std::string> keywords = {"seo"};
  ArmFault(FaultPoint::FailAppend, "que.dat", 2);
  EXPECT_THROW(builder.BuildQue({engines, keywords, false}), EngineError);
  EXPECT_FALSE(builder.Running());
  EXPECT_THAT(builderView.runningStates, ElementsAre(true, false));
  EXPECT_NE(builderView.statuses.back(), "Finished building que.");
  EXPECT_TRUE(server.RequestsFor("www.engine-b.localhost", "/search?q=seo").empty());
  EXPECT_THAT(Que(), ElementsAre("http://www.one.com"));
  EXPECT_FALSE(files.Que().Active());
}

}  // namespace
}  // namespace quarvel
