// Many requests in flight change nothing but the time: each case crawls the
// same scripted three-site web, whose every response is delayed, with one
// request ahead (PARALLEL 1) and with many, on real table files against the
// loopback server, and compares the responses used (in order), every table,
// the error log, the status texts and the Done count. The server counts what
// the limits promise: requests in flight in all and per site, the gap
// between two requests to one site, robots.txt before a site's pages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SessionFixture.h"
#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "ports/ConsolePorts.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "support/Encoders.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::ErrorLines;
using testing::FakePrompter;
using testing::FakePump;
using testing::FakeView;
using testing::HttpResponse;
using testing::HttpServer;
using testing::RequestSpan;
using testing::StatusTexts;
using testing::TempFolder;
using Clock = std::chrono::steady_clock;

const std::string kHosts[] = {"www.a.org", "www.b.org", "www.c.org"};

std::string Page(const std::string& name, const std::vector<std::string>& links = {}) {
  std::string body;
  for (const std::string& link : links) body += "<a href=\"" + link + "\">x</a>\r\n";
  return testing::SavablePage(name, body);
}

// The fake view, also keeping the in-flight count shown.
struct View : FakeView {
  void SetInFlightCount(int count) override {
    inFlight = count;
    peakInFlight = std::max(peakInFlight, count);
  }
  int inFlight = 0;
  int peakInFlight = 0;
};

// A session as testing::Session, on the real monotonic clock, since the gap
// between two requests to one site is real time the server measures.
struct Crawl {
  explicit Crawl(int parallel, int perHost = 2, int hostGapMs = 0) {
    CreateProgramTables(folder.path());
    settings = testing::SiteSettings(server.Port());
    settings.FollowLinks = 1;
    settings.Parallel = parallel;
    settings.PerHost = perHost;
    settings.HostGapMs = hostGapMs;
    data.BindDataFiles(settings);
    crawler.Connectivity().SetAddressProvider([] { return std::string("10.0.0.5"); });
    view.enabled[Command::StopSession] = false;
  }

  void Queue(const std::vector<std::string>& urls) { testing::QueueUrls(data, urls); }

  void Serve(const std::string& host, const std::string& path, HttpResponse response, int delayMs) {
    response.pauseBeforeHeadersMs = delayMs;
    server.Serve(host, path, std::move(response));
  }

  // Runs the session; `onCrawlerPump` sees the cycle's own pumps (those
  // outside requests) with their running number.
  void Run(const std::function<void(Crawl&, int)>& onCrawlerPump = nullptr) {
    const auto start = Clock::now();
    testing::RunRecordingResponses(crawler, pump, used, crawlerPumps, [this, onCrawlerPump](int n) {
      if (onCrawlerPump) onCrawlerPump(*this, n);
    });
    took = Clock::now() - start;
  }

  TempFolder folder;
  HttpServer server;
  View view;
  FakePrompter prompter;
  FakePump pump;
  SystemClock clock;
  CrawlSettings settings;
  DataFiles data{view, prompter, pump, folder.path()};
  SessionStats stats;
  ErrorLog log{stats, clock, pump, folder.path()};
  Crawler crawler{settings, data, stats, log, CrawlPorts{view, prompter, pump, clock}};
  std::vector<std::string> used;
  int crawlerPumps = 0;
  Clock::duration took{};
};

// Three sites, every response delayed by `delayMs`. Each site's /1.htm links
// to /2.htm ... /9.htm of its own and to the next site's /1.htm; /5.htm links
// to /0a.htm and /0b.htm, which sort before the entries already fetched
// ahead; /3.htm redirects, /4.htm is missing, /private/ is excluded by
// robots.txt and linked from /6.htm.
// `robotsRules` are further lines of the robots.txt of every site.
void ThreeSites(Crawl& run, int delayMs, const std::string& robotsRules = "") {
  for (std::size_t h = 0; h < 3; ++h) {
    const std::string& host = kHosts[h];
    const std::string next = "http://" + kHosts[(h + 1) % 3] + "/1.htm";
    std::vector<std::string> links;
    for (int i = 2; i <= 9; ++i) links.push_back(std::to_string(i) + ".htm");
    links.push_back(next);
    run.Serve(host, "/1.htm", HttpResponse::Page(Page(host + "1", links)), delayMs);
    for (int i = 2; i <= 9; ++i) {
      if (i == 3 || i == 4) continue;
      std::vector<std::string> more;
      if (i == 5) more = {"0a.htm", "0b.htm"};
      if (i == 6) more = {"private/p.htm"};
      const std::string name = std::to_string(i) + ".htm";
      run.Serve(host, "/" + name, HttpResponse::Page(Page(host + name, more)), delayMs);
    }
    run.Serve(host, "/0a.htm", HttpResponse::Page(Page(host + "0a")), delayMs);
    run.Serve(host, "/0b.htm", HttpResponse::Page(Page(host + "0b")), delayMs);
    run.Serve(host, "/3.htm", HttpResponse::Redirect("/2.htm"), delayMs);
    run.Serve(host, "/4.htm", HttpResponse::Status(404, "Not Found"), delayMs);
    run.Serve(host, "/private/p.htm", HttpResponse::Page(Page(host + "p")), delayMs);
    HttpResponse robots =
        HttpResponse::Page("User-agent: *\r\nDisallow: /private/\r\n" + robotsRules, "text/plain");
    run.Serve(host, "/robots.txt", robots, delayMs);
  }
  run.Queue({"http://www.a.org/1.htm"});
}

// No page and no robots.txt was requested twice, as the server counts them:
// only the target of ThreeSites' redirect (/3.htm to /2.htm) may be asked
// for once more.
void ExpectNoRequestTwice(const Crawl& run) {
  std::map<std::string, int> asked;
  for (const RequestSpan& span : run.server.Spans()) ++asked[span.host + span.path];
  for (const auto& [url, times] : asked) {
    const bool redirectTarget = url.ends_with("/2.htm");
    EXPECT_LE(times, redirectTarget ? 2 : 1) << url;
  }
}

// What the server saw honours the limits: in flight in all and per site, the
// gap per site, robots.txt first, nothing excluded, nothing asked twice.
void ExpectLimitsHeld(const Crawl& run) {
  ExpectNoRequestTwice(run);
  const std::vector<RequestSpan> spans = run.server.Spans();
  EXPECT_LE(run.server.PeakInFlight(), run.settings.Parallel);
  std::map<std::string, std::vector<Clock::time_point>> starts;
  std::map<std::string, bool> robotsSeen;
  for (const RequestSpan& span : spans) {
    EXPECT_LE(run.server.PeakInFlight(span.host), run.settings.PerHost) << span.host;
    EXPECT_THAT(span.path, ::testing::Not(::testing::StartsWith("/private/")));
    if (span.path == "/robots.txt") {
      robotsSeen[span.host] = true;
    } else {
      EXPECT_TRUE(robotsSeen[span.host]) << "robots.txt first: " << span.host << span.path;
    }
    starts[span.host].push_back(span.start);
  }
  // The client keeps the gap between the moments it sends two requests to
  // one site; the server sees their arrivals, which connection set-up on a
  // loaded two-core machine can bring tens of milliseconds closer (the gap
  // of the test with one is 100 ms, so a missing gap still shows).
  const auto jitter = std::chrono::milliseconds(run.settings.HostGapMs > 0 ? 30 : 0);
  const auto gap = std::chrono::milliseconds(run.settings.HostGapMs) - jitter;
  for (auto& [host, times] : starts) {
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], gap) << host << " request " << i;
    }
  }
}

void ExpectAlike(Crawl& many, Crawl& one) {
  EXPECT_EQ(many.used, one.used);
  EXPECT_EQ(testing::Records(many.data.Pages()), testing::Records(one.data.Pages()));
  EXPECT_EQ(testing::Records(many.data.Que()), testing::Records(one.data.Que()));
  EXPECT_EQ(testing::Records(many.data.Track()), testing::Records(one.data.Track()));
  EXPECT_EQ(ErrorLines(many.folder), ErrorLines(one.folder));
  EXPECT_EQ(many.crawler.DoneCount(), one.crawler.DoneCount());
  EXPECT_EQ(StatusTexts(many.view), StatusTexts(one.view));
  EXPECT_EQ(many.crawler.Options().autoRun, one.crawler.Options().autoRun);
}

struct Limits {
  int parallel, perHost, hostGapMs;
  int delayMs = 10;
  int workers = 0;
};

// With the robots standard on, what is fetched ahead is judged by the very
// rules the cycle reads: "/*9.htm$" excludes /9.htm by the standard, which
// the prefix rules would let through.
TEST(ParallelCrawlTest, WithTheRobotsStandardNothingItExcludesIsRequested) {
  // Entries of every site in the que from the start, so that other sites'
  // pages are fetched ahead by their robots.txt fetched ahead.
  const auto crawl = [](Crawl& run, int delayMs) {
    run.settings.RobotsRfc = 1;
    ThreeSites(run, delayMs, "Disallow: /*9.htm$\r\n");
    for (const std::string& host : kHosts) {
      run.Queue({"http://" + host + "/2.htm", "http://" + host + "/9.htm"});
    }
    run.Run();
  };
  Crawl one(1);
  crawl(one, 5);
  Crawl many(8, 2);
  crawl(many, 5);
  ExpectAlike(many, one);
  ExpectLimitsHeld(many);
  EXPECT_GT(many.crawler.Http().AheadUsedCount(), 0);
  for (const RequestSpan& span : many.server.Spans()) EXPECT_NE(span.path, "/9.htm") << span.host;
}

TEST(ParallelCrawlTest, ManyInFlightCrawlLikeOneAndKeepTheLimits) {
  // The last case answers at once: the servers count as near, and the
  // scheduler holds little ahead for the sites after the cycle's own.
  // The last but one checkpoints the tables' logs on a thread of its own.
  const Limits cases[] = {{8, 2, 0}, {8, 8, 0},        {6, 1, 100},
                          {3, 3, 0}, {8, 2, 0, 10, 1}, {8, 2, 0, 0}};
  Crawl one(1);
  ThreeSites(one, 10);
  one.Run();
  ASSERT_GE(testing::Keys(one.data.Pages()).size(), 24u);
  for (const Limits& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel) + "/" + std::to_string(c.perHost) + "/" +
                 std::to_string(c.hostGapMs) + " at " + std::to_string(c.delayMs) + " ms");
    Crawl many(c.parallel, c.perHost, c.hostGapMs);
    many.settings.Workers = c.workers;
    ThreeSites(many, c.delayMs);
    many.Run();
    ExpectAlike(many, one);
    ExpectLimitsHeld(many);
    EXPECT_GT(many.crawler.Http().AheadUsedCount(), 0);
    EXPECT_EQ(many.server.InFlight(), 0);
    EXPECT_EQ(many.view.inFlight, 0) << "the count shown goes back to 0";
    EXPECT_GT(many.view.peakInFlight, 1);
  }
}

// Each site's pages all in the que from the start, the que's head on one
// site: a scheduler that looked only at the head would keep two in flight.
void WideQue(Crawl& run, int pages, int delayMs) {
  std::vector<std::string> urls;
  for (const std::string& host : kHosts) {
    run.Serve(host, "/robots.txt", HttpResponse::Page("User-agent: *\r\n", "text/plain"), delayMs);
    for (int i = 0; i < pages; ++i) {
      const std::string path = "/p" + std::to_string(100 + i) + ".htm";
      run.Serve(host, path, HttpResponse::Page(Page(host + path)), delayMs);
      urls.push_back(std::string("http://").append(host).append(path));
    }
  }
  run.settings.FollowLinks = 0;
  run.Queue(urls);
}

// A robots.txt read by the standard has a body limit of its own. The pool
// makes each request as the Get that takes it over will, whatever the cycle
// reads meanwhile: a site's robots.txt fetched ahead while the cycle fetches
// a page, and pages fetched ahead while the cycle reads a robots.txt, are
// taken over, not asked for again.
TEST(ParallelCrawlTest, NothingFetchedAheadIsAskedForAgainByTheCycle) {
  struct Case {
    const char* name;
    std::function<void(Crawl&)> site;
  };
  const Case cases[] = {
      // The other sites are found by links while the cycle fetches pages:
      // their robots.txt goes ahead then.
      {"robots.txt ahead", [](Crawl& run) { ThreeSites(run, 20); }},
      // The first site's robots.txt is slow, the others' quick: their pages
      // go ahead while the cycle reads it.
      {"pages ahead",
       [](Crawl& run) {
         WideQue(run, 6, 10);
         run.Serve("www.a.org", "/robots.txt",
                   HttpResponse::Page("User-agent: *\r\n", "text/plain"), 150);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Crawl one(1);
    Crawl many(10, 10);
    for (Crawl* run : {&one, &many}) {
      run->settings.RobotsRfc = 1;
      c.site(*run);
      run->Run();
    }
    ExpectAlike(many, one);
    ExpectLimitsHeld(many);
    EXPECT_GT(many.crawler.Http().AheadUsedCount(), 0);
  }
}

// With the page in hand first, the cycle's own request never waits for a
// place that requests ahead hold: the one needed last gives it up and is
// asked for again when its turn comes. The records stay those of one in
// flight; no page is asked for more than twice (the redirect's target three
// times), robots.txt once.
TEST(ParallelCrawlTest, ThePageInHandFirstCrawlsAlike) {
  Crawl one(1);
  ThreeSites(one, 20);
  one.Run();
  for (const Limits& c : {Limits{3, 3, 0}, Limits{10, 10, 0}}) {
    SCOPED_TRACE(std::to_string(c.parallel) + "/" + std::to_string(c.perHost));
    Crawl many(c.parallel, c.perHost);
    many.settings.CycleFirst = 1;
    ThreeSites(many, 20);
    many.Run();
    ExpectAlike(many, one);
    std::map<std::string, int> asked;
    for (const RequestSpan& span : many.server.Spans()) ++asked[span.host + span.path];
    for (const auto& [url, times] : asked) {
      const int most = url.ends_with("/robots.txt") ? 1 : url.ends_with("/2.htm") ? 3 : 2;
      EXPECT_LE(times, most) << url;
    }
    EXPECT_EQ(many.crawler.Http().Pool().RunningCount(), 0u);
  }
}

// Read as HTML does, with helper threads the pages fetched ahead are
// analysed on them as they arrive; the cycle takes the finished work. Many
// small pages (some in Latin-1, named so by their Content-Type) and a few of
// 5 MB: the records are those of one in flight without helpers, byte for
// byte, the body text included. With links resolved as browsers do, the
// helpers find the link values too (a <base href> and links written in
// several ways among them).
TEST(ParallelCrawlTest, PagesAnalysedOnHelperThreadsGiveTheSameRecords) {
  const auto crawl = [](Crawl& run, int urlStandard) {
    run.settings.HtmlStandard = 1;
    run.settings.UrlStandard = urlStandard;
    run.settings.MetaDescriptionFirst = 0;
    run.settings.FollowLinks = 1;
    std::string big;
    while (big.size() < std::size_t{5} * 1024 * 1024) {
      big += "<p>A paragraph of prose &amp; more prose, with <b>tags</b> in it.</p>\r\n";
    }
    std::vector<std::string> urls;
    for (const std::string& host : kHosts) {
      run.Serve(host, "/robots.txt", HttpResponse::Page("User-agent: *\r\n", "text/plain"), 5);
      for (int i = 0; i < 12; ++i) {
        const std::string path = "/p" + std::to_string(100 + i) + ".htm";
        const std::string name = host + path;
        std::string links = "<a href=\"p1" + std::to_string(50 + i) + ".htm\">x</a>";
        if (i % 4 == 2) {
          links.append("<base href=\"http://").append(host).append("/d/\">");
          links += "<a href=../p100.htm>b</a>";
        } else {
          links.append("<a href=\"http://").append(host).append("/p101.htm#f\">a</a>");
        }
        HttpResponse page = i % 4 == 1
                                ? HttpResponse::Page(testing::SavablePage(name, " caf\xe9 \xa9"),
                                                     "text/html; charset=iso-8859-1")
                                : HttpResponse::Page(testing::SavablePage(name, links));
        if (i == 5) page = HttpResponse::Page(testing::SavablePage(name, big));
        run.Serve(host, path, page, 5);
        run.Serve(host, "/p1" + std::to_string(50 + i) + ".htm",
                  HttpResponse::Page(testing::SavablePage(name + " linked")), 5);
        urls.push_back(std::string("http://").append(host).append(path));
      }
    }
    run.Queue(urls);
    run.Run();
  };
  for (const int urlStandard : {0, 1}) {
    SCOPED_TRACE(urlStandard);
    Crawl one(1);
    crawl(one, urlStandard);
    // Resolved against their <base href>, the links of three pages a host
    // lead to pages the site does not have.
    ASSERT_EQ(testing::Keys(one.data.Pages()).size(), urlStandard == 1 ? 54u : 63u);
    Crawl many(8, 2);
    many.settings.Workers = 2;
    crawl(many, urlStandard);
    ExpectAlike(many, one);
    ExpectLimitsHeld(many);
    EXPECT_GT(many.crawler.AnalysedAheadCount(), 0);
  }
}

// With compression on, the pages fetched ahead are decoded on the helper
// threads with their analysis, and the cycle uses that work: the records
// are those of one in flight, which decodes every page on the cycle's own
// thread. Pages in every coding, a robots.txt sent compressed (read by the
// scheduler from the pool), a body that cannot be decoded (the same error
// either way) and a large page.
TEST(ParallelCrawlTest, CompressedPagesDecodedOnHelperThreadsGiveTheSameRecords) {
  const auto crawl = [](Crawl& run) {
    run.settings.HtmlStandard = 1;
    run.settings.MetaDescriptionFirst = 0;
    run.settings.FollowLinks = 1;
    run.settings.Compress = 1;
    std::string big;
    while (big.size() < std::size_t{2} * 1024 * 1024) {
      big += "<p>A paragraph of prose &amp; more prose, with <b>tags</b> in it.</p>\r\n";
    }
    const char* codings[] = {"gzip", "deflate", "br", "zstd", "identity"};
    std::vector<std::string> urls;
    for (const std::string& host : kHosts) {
      run.Serve(
          host, "/robots.txt",
          HttpResponse::Page(testing::Encoded("User-agent: *\r\nDisallow: /p103.htm\r\n", "gzip"),
                             "text/plain")
              .Header("Content-Encoding: gzip"),
          5);
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/p" + std::to_string(100 + i) + ".htm";
        const std::string name = host + path;
        const std::string coding = codings[i % 5];
        const std::string page = testing::SavablePage(
            name, (i == 4 ? big : "") + "<a href=\"q" + std::to_string(i) + ".htm\">x</a>");
        HttpResponse response = HttpResponse::Page(testing::Encoded(page, coding));
        response.Header("Content-Encoding: " + coding);
        if (i == 7) response = HttpResponse::Page("no gzip").Header("Content-Encoding: gzip");
        run.Serve(host, path, response, 5);
        run.Serve(host, "/q" + std::to_string(i) + ".htm",
                  HttpResponse::Page(testing::Encoded(testing::SavablePage(name + " q"), "br"))
                      .Header("Content-Encoding: br"),
                  5);
        urls.push_back(std::string("http://").append(host).append(path));
      }
    }
    run.Queue(urls);
    run.Run();
  };
  Crawl one(1);
  crawl(one);
  // Per host: nine pages, one of them disallowed, with a linked page each.
  ASSERT_EQ(testing::Keys(one.data.Pages()).size(), 3u * 8u * 2u);
  Crawl many(8, 2);
  many.settings.Workers = 2;
  crawl(many);
  ExpectAlike(many, one);
  ExpectLimitsHeld(many);
  EXPECT_GT(many.crawler.AnalysedAheadCount(), 0);
}

// The gap between two requests to a site holds with one request in flight
// too, and with the robots standard a site's Crawl-delay widens it.
TEST(ParallelCrawlTest, GapsHoldAtOneInFlightAndACrawlDelayWidensThem) {
  struct Case {
    int parallel, hostGapMs;
    const char* crawlDelay;  // the robots.txt line's value; nullptr: none
    int gapMs;               // what the server must see at least
  };
  const Case cases[] = {{1, 120, nullptr, 120}, {1, 0, "0.15", 150}, {6, 40, "0.15", 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel) + " " + std::to_string(c.hostGapMs));
    Crawl run(c.parallel, 2, c.hostGapMs);
    run.settings.RobotsRfc = 1;
    WideQue(run, 3, 0);
    if (c.crawlDelay) {
      for (const std::string& host : kHosts) {
        run.Serve(host, "/robots.txt",
                  HttpResponse::Page(
                      std::string("User-agent: *\r\nCrawl-delay: ") + c.crawlDelay + "\r\n",
                      "text/plain"),
                  0);
      }
    }
    run.Run();
    EXPECT_EQ(testing::Keys(run.data.Pages()).size(), 9u);
    std::map<std::string, std::vector<Clock::time_point>> starts;
    for (const RequestSpan& span : run.server.Spans()) starts[span.host].push_back(span.start);
    // As in ExpectLimitsHeld: the server sees arrivals, which connection
    // set-up on a loaded machine can bring tens of milliseconds closer.
    const auto gap = std::chrono::milliseconds(c.gapMs - 30);
    for (auto& [host, times] : starts) {
      ASSERT_EQ(times.size(), 4u) << host;
      std::sort(times.begin(), times.end());
      for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], gap) << host << " request " << i;
      }
    }
  }
}

TEST(ParallelCrawlTest, SixInFlightOnThreeSitesMostOfTheTime) {
  Crawl run(6, 2);
  WideQue(run, 20, 150);
  run.Run();
  ASSERT_EQ(testing::Keys(run.data.Pages()).size(), 60u);
  ExpectLimitsHeld(run);
  // The time with six requests in the server, from the first page request to
  // the last response.
  const std::vector<RequestSpan> spans = run.server.Spans();
  std::vector<std::pair<Clock::time_point, int>> events;
  for (const RequestSpan& span : spans) {
    if (span.path == "/robots.txt") continue;
    events.emplace_back(span.start, 1);
    events.emplace_back(span.end, -1);
  }
  std::sort(events.begin(), events.end());
  Clock::duration six{};
  double weighted = 0;  // requests in flight times seconds
  int inFlight = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    inFlight += events[i].second;
    const auto span = events[i + 1].first - events[i].first;
    if (inFlight >= 6) six += span;
    weighted += inFlight * std::chrono::duration<double>(span).count();
  }
  const auto all = events.back().first - events.front().first;
  const double average = weighted / std::chrono::duration<double>(all).count();
  // Between a response's end and the next request's start the place is
  // empty for a moment (the cycle hands out the places between its steps),
  // so six are not in flight every instant; each response takes 150 ms, so
  // that moment, longer on a loaded machine, stays small beside it. A
  // scheduler that looked only at
  // the head of the que would keep two (one site's PERHOST); this one keeps
  // six often and well over three on average, also on a machine busy with
  // other tests (on a quiet one the average is above 4.5).
  EXPECT_EQ(run.server.PeakInFlight(), 6);
  EXPECT_GE(average, 3.5) << "six in flight for "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(six).count()
                          << " of "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(all).count()
                          << " ms";
  EXPECT_GT(six * 5, all);
}

TEST(ParallelCrawlTest, AStalledSiteDoesNotHoldTheOthers) {
  // The first page of www.a.org, the que's head, stalls for up to 5 s; the
  // stall ends as soon as the other sites' pages have all been answered, so
  // the test waits only while they are fetched.
  Crawl run(6, 2);
  WideQue(run, 8, 20);
  auto release = std::make_shared<std::atomic<bool>>(false);
  HttpResponse stalled = HttpResponse::Page(Page("stalled"));
  stalled.pauseBeforeHeadersMs = 5000;
  stalled.release = release;
  run.server.Serve("www.a.org", "/p100.htm", stalled);
  bool othersDoneFirst = false;
  run.crawler.Http().OnWaiting = [&run, &release, &othersDoneFirst,
                                  waiting = run.crawler.Http().OnWaiting] {
    waiting();
    if (release->load()) return;
    std::size_t others = 0;
    for (const RequestSpan& span : run.server.Spans()) {
      if (span.host != "www.a.org" && span.path != "/robots.txt" && span.ended) ++others;
    }
    if (others == 16) {
      othersDoneFirst = true;
      release->store(true);
    }
  };
  run.Run();
  std::string seen;
  const std::vector<RequestSpan> spans = run.server.Spans();
  for (const RequestSpan& span : spans) {
    const auto ms = [&](Clock::time_point t) {
      return std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(t - spans.front().start).count());
    };
    seen += span.host + span.path + " " + ms(span.start) + "-" + (span.ended ? ms(span.end) : "") +
            "\n";
  }
  EXPECT_TRUE(othersDoneFirst) << seen;
  EXPECT_EQ(testing::Keys(run.data.Pages()).size(), 24u);
}

TEST(ParallelCrawlTest, StopAtEveryPumpLeavesNothingRunningAndNothingUnprocessedSaved) {
  // The pumps of a short session with one request ahead, counted once.
  int pumps = 0;
  {
    Crawl one(1);
    ThreeSites(one, 2);
    one.Run();
    pumps = one.crawlerPumps;
  }
  ASSERT_GT(pumps, 20);
  const int step = std::max(1, pumps / 12);
  for (int at = 1; at <= pumps; at += step) {
    SCOPED_TRACE("stop at pump " + std::to_string(at));
    std::unique_ptr<Crawl> runs[2] = {std::make_unique<Crawl>(1), std::make_unique<Crawl>(8, 3)};
    for (auto& run : runs) {
      ThreeSites(*run, 2);
      run->Run([at](Crawl& r, int n) {
        if (n == at) r.crawler.Stop();
      });
    }
    Crawl& many = *runs[1];
    ExpectAlike(many, *runs[0]);
    EXPECT_EQ(many.crawler.Http().Pool().RunningCount(), 0u);
    // Every page stored was processed: it is in the view's list.
    std::vector<std::string> shown;
    for (const SavedPageRow& row : many.view.rows) shown.push_back(row.url);
    for (const std::string& url : testing::Keys(many.data.Pages())) {
      EXPECT_THAT(shown, ::testing::Contains(url));
    }
  }
}

}  // namespace
}  // namespace quarvel
