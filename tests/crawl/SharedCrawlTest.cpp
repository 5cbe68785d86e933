// Several headless robots crawling one server's que at once ([PATHS] SHARED):
// together they save exactly what one robot saves, no page is asked for
// twice, no site gets more than PERHOST requests at once, and a robot killed
// with -9 loses nothing while one started late joins in. Also the lease
// statements themselves and the retry of a statement the server cancels.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crawl/ConnectivityProbe.h"
#include "crawl/SessionFixture.h"
#include "crawl/SiteLeases.h"
#include "data/ServerLeases.h"
#include "data/ServerTables.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/Subprocess.h"

namespace quarvel {
namespace {

using testing::PostgresCluster;
using testing::ServerDatabase;
using Records = std::vector<std::vector<std::string>>;

Records ServerRecords(RecordTable& table) {
  Records records;
  std::optional<std::string> after;
  do {
    after = table.Scan(after, 100, [&](const std::vector<std::string_view>& values) {
      records.emplace_back(values.begin(), values.end());
    });
  } while (after);
  return records;
}

std::string Host(int h) {
  return "www.h" + std::to_string(h) + ".org";
}

std::string PagePath(int p) {
  return p == 0 ? "/" : "/p" + std::to_string(p) + ".htm";
}

// `hosts` sites of `pages` pages each: a page links to two more of its site
// (a tree from the home page) and to the same page of the next site, so
// every page is reachable from any home page. Each answer waits `delayMs`,
// so that the robots' requests overlap.
void ServeSites(testing::HttpServer& server, int hosts, int pages, int delayMs) {
  for (int h = 0; h < hosts; ++h) {
    for (int p = 0; p < pages; ++p) {
      std::string links;
      for (const int child : {2 * p + 1, 2 * p + 2}) {
        if (child < pages) links += "<a href=\"" + PagePath(child) + "\">c</a> ";
      }
      links += "<a href=\"http://" + Host((h + 1) % hosts) + PagePath(p) + "\">n</a>";
      testing::HttpResponse page = testing::HttpResponse::Page(
          testing::SavablePage(std::to_string(h) + "-" + std::to_string(p), links));
      page.pauseBeforeHeadersMs = delayMs;
      server.Serve(Host(h), PagePath(p), page);
    }
  }
}

// Every page address of ServeSites, in key order.
std::vector<std::string> AllPages(int hosts, int pages) {
  std::vector<std::string> urls;
  for (int h = 0; h < hosts; ++h) {
    for (int p = 0; p < pages; ++p) urls.push_back("http://" + Host(h) + PagePath(p));
  }
  std::sort(urls.begin(), urls.end());
  return urls;
}

struct RobotSettings {
  int parallel = 4;
  int perHost = 2;
  int leaseSeconds = 60;
};

// A program folder for one robot (a machine of its own): its table files,
// its settings with the tables on `conninfo`, the que shared, its requests
// through the loopback site and named by their User-Agent.
std::unique_ptr<testing::TempFolder> RobotFolder(const std::string& name, int port,
                                                 const std::string& conninfo,
                                                 const RobotSettings& robot) {
  auto folder = std::make_unique<testing::TempFolder>();
  // The folder's table files are not used with the tables on a server, but
  // the program looks for them at its start.
  const testing::ToolRun created =
      testing::RunTool(testing::BinPath("harvik-tables"), {"create", folder->str()});
  if (created.status != 0) ADD_FAILURE() << created.err;
  folder->Write("harvik.ini",
                "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(port) +
                    "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
                    "[OPTIONS]\r\nFOLLOW=1\r\n[MISC]\r\nUSERAGENT=" +
                    name + "\r\n[CONNECTION]\r\nPARALLEL=" + std::to_string(robot.parallel) +
                    "\r\nPERHOST=" + std::to_string(robot.perHost) +
                    "\r\n[PATHS]\r\nSERVER=" + conninfo +
                    "\r\nSHARED=1\r\nLEASE=" + std::to_string(robot.leaseSeconds) + "\r\n");
  return folder;
}

testing::RunOptions RobotOptions(const testing::TempFolder& folder) {
  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                 {"HARVIK_HOME", folder.str()},
                 {"PGPASSWORD", PostgresCluster::kPassword}};
  options.timeout = std::chrono::seconds(90);
  return options;
}

// The requests of the site, as (host, path) -> how many, robots.txt apart;
// and who asked (the User-Agent) for pages.
struct RequestLog {
  std::map<std::pair<std::string, std::string>, int> pages;
  std::map<std::string, int> byRobot;
};

RequestLog ReadLog(const testing::HttpServer& server) {
  RequestLog log;
  for (const testing::HttpRequest& request : server.Requests()) {
    if (request.path == "/robots.txt") continue;
    ++log.pages[{request.host, request.path}];
    ++log.byRobot[request.Header("User-Agent")];
  }
  return log;
}

std::vector<std::pair<std::string, std::string>> AskedTwice(const RequestLog& log) {
  std::vector<std::pair<std::string, std::string>> twice;
  for (const auto& [page, count] : log.pages) {
    if (count > 1) twice.push_back(page);
  }
  return twice;
}

std::vector<std::string> SavedUrls(TableStore& store) {
  std::vector<std::string> urls;
  for (const auto& record : ServerRecords(store.Table("Pages"))) urls.push_back(record[3]);
  std::sort(urls.begin(), urls.end());
  return urls;
}

void Seed(const ServerDatabase& db, int hosts) {
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  for (int h = 0; h < hosts; ++h) {
    const std::string home = "http://" + Host(h) + "/";
    store.Table("Que").AppendIfAbsent({home});
    store.Table("Track").AppendIfAbsent({home});
  }
}

std::int64_t LiveLeases(const ServerDatabase& db) {
  return std::stoll(db.Psql("SELECT count(*) FROM \"RobotLeases\" WHERE expires > now()"));
}

class SharedCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
  }

  PostgresCluster* cluster_ = nullptr;
};

// The headless robots need an address other than loopback, or they find the
// connection lost (see ConnectivityProbe).
bool HasNetworkAddress() {
  const std::string local = GetLocalAddress();
  return !local.empty() && local != "127.0.0.1" && local != "0.0.0.0";
}

// Four robots at once against four sites save what one robot saves, field
// by field; each page is asked for once; no site has more than PERHOST
// requests in flight; the work is spread over the robots; and they leave no
// lease behind.
TEST_F(SharedCrawl, FourRobotsSaveWhatOneSavesAndFetchNothingTwice) {
  if (!HasNetworkAddress()) GTEST_SKIP() << "no address other than loopback";
  constexpr int kHosts = 4;
  constexpr int kPages = 15;
  const RobotSettings robot;

  testing::HttpServer alone;
  ServeSites(alone, kHosts, kPages, 5);
  const ServerDatabase oneDb(*cluster_);
  Seed(oneDb, kHosts);
  const auto oneFolder = RobotFolder("robot0", alone.Port(), oneDb.ConnInfo(), robot);
  const testing::ToolRun one =
      testing::RunTool(testing::BinPath("harvik"), {"/start"}, "", RobotOptions(*oneFolder));
  ASSERT_EQ(one.status, 0) << one.err;

  testing::HttpServer site;
  ServeSites(site, kHosts, kPages, 20);
  const ServerDatabase db(*cluster_);
  Seed(db, kHosts);
  std::vector<std::unique_ptr<testing::TempFolder>> folders;
  std::vector<std::unique_ptr<testing::RunningTool>> robots;
  for (int r = 1; r <= 4; ++r) {
    folders.push_back(RobotFolder("robot" + std::to_string(r), site.Port(), db.ConnInfo(), robot));
    robots.push_back(std::make_unique<testing::RunningTool>(testing::BinPath("harvik"),
                                                            std::vector<std::string>{"/start"},
                                                            RobotOptions(*folders.back())));
  }
  for (auto& running : robots) {
    const testing::ToolRun ended = running->Finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
  }

  ServerStore oneStore(oneDb.ConnInfo());
  ServerStore store(db.ConnInfo());
  ASSERT_EQ(SavedUrls(oneStore), AllPages(kHosts, kPages));
  EXPECT_EQ(ServerRecords(store.Table("Pages")), ServerRecords(oneStore.Table("Pages")));
  EXPECT_EQ(ServerRecords(store.Table("Track")), ServerRecords(oneStore.Table("Track")));
  EXPECT_EQ(store.Table("Que").Count(), 0);
  const RequestLog log = ReadLog(site);
  EXPECT_EQ(log.pages.size(), static_cast<std::size_t>(kHosts * kPages));
  EXPECT_THAT(AskedTwice(log), ::testing::IsEmpty());
  for (int h = 0; h < kHosts; ++h) {
    EXPECT_LE(site.PeakInFlight(Host(h)), robot.perHost) << Host(h);
  }
  EXPECT_GE(log.byRobot.size(), 2U) << "one robot did all the work";
  EXPECT_EQ(std::stoll(db.Psql("SELECT count(*) FROM \"RobotLeases\"")), 0);
}

// A robot killed with -9 mid-crawl: its sites come back after the lease
// time (2 s here), the others finish, every page is saved; a robot started
// after the kill does part of the work.
TEST_F(SharedCrawl, AKilledRobotLosesNothingAndALateRobotJoins) {
  if (!HasNetworkAddress()) GTEST_SKIP() << "no address other than loopback";
  constexpr int kHosts = 6;
  constexpr int kPages = 15;
  RobotSettings robot;
  robot.parallel = 2;
  robot.perHost = 1;
  robot.leaseSeconds = 2;
  testing::HttpServer site;
  ServeSites(site, kHosts, kPages, 40);
  const ServerDatabase db(*cluster_);
  Seed(db, kHosts);

  const auto killedFolder = RobotFolder("killed", site.Port(), db.ConnInfo(), robot);
  const auto stayingFolder = RobotFolder("staying", site.Port(), db.ConnInfo(), robot);
  const auto lateFolder = RobotFolder("late", site.Port(), db.ConnInfo(), robot);
  testing::RunningTool killed(testing::BinPath("harvik"), {"/start"}, RobotOptions(*killedFolder));
  testing::RunningTool staying(testing::BinPath("harvik"), {"/start"},
                               RobotOptions(*stayingFolder));
  ASSERT_TRUE(testing::WaitFor([&] { return ReadLog(site).byRobot["killed"] >= 4; },
                               std::chrono::seconds(30)));
  killed.Kill();
  const std::int64_t pagesAtKill = ServerStore(db.ConnInfo()).Table("Pages").Count();
  ASSERT_LT(pagesAtKill, kHosts * kPages) << "the crawl ended before the kill";
  testing::RunningTool late(testing::BinPath("harvik"), {"/start"}, RobotOptions(*lateFolder));

  const testing::ToolRun stayed = staying.Finish();
  const testing::ToolRun joined = late.Finish();

  EXPECT_EQ(stayed.status, 0) << stayed.err;
  EXPECT_EQ(joined.status, 0) << joined.err;
  ServerStore store(db.ConnInfo());
  EXPECT_EQ(SavedUrls(store), AllPages(kHosts, kPages));
  EXPECT_EQ(store.Table("Que").Count(), 0);
  EXPECT_GE(ReadLog(site).byRobot["late"], 1);
  EXPECT_EQ(LiveLeases(db), 0);
}

// A session of this process on a shared que of the server `db`, its que
// and track table seeded with `urls`.
void SharedSession(testing::Session& session, const ServerDatabase& db,
                   const std::vector<std::string>& urls) {
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  for (const std::string& url : urls) {
    store.Table("Que").AppendIfAbsent({url});
    store.Table("Track").AppendIfAbsent({url});
  }
  session.settings.FollowLinks = 1;
  session.settings.TableServer = db.ConnInfo();
  session.settings.SharedQue = 1;
  session.settings.LeaseSeconds = 60;
}

constexpr const char* kWaitingText = "Waiting for the other robots' sites";

// The que holds only a site another robot leases: the session waits, saying
// so, with the window pumped; Stop ends the wait with nothing asked for, and
// a release by the other robot lets the session crawl the site.
TEST_F(SharedCrawl, ASessionWaitsForTheSitesOfOtherRobots) {
  struct Case {
    const char* name;
    bool release;  // else Stop
    std::size_t saved;
  };
  for (const Case& c : {Case{"Stop", false, 0}, Case{"release", true, 1}}) {
    SCOPED_TRACE(c.name);
    testing::Session session;
    session.server.Serve("www.b.org", "/", testing::HttpResponse::Page(testing::SavablePage("B")));
    const ServerDatabase db(*cluster_);
    SharedSession(session, db, {"http://www.b.org/"});
    LeaseBook rival(db.ConnInfo(), RobotId{"rival", 7}, 60);
    ASSERT_TRUE(rival.Take("http://www.b.org"));
    bool waited = false;
    session.pump.onPump = [&](int) {
      if (waited || session.view.status != kWaitingText) return;
      waited = true;
      if (c.release) {
        rival.Release("http://www.b.org");
      } else {
        session.crawler.Stop();
      }
    };

    session.crawler.RunSession();

    EXPECT_TRUE(waited);
    EXPECT_EQ(session.server.RequestsFor("www.b.org", "/").size(), c.saved);
    ServerStore store(db.ConnInfo());
    EXPECT_EQ(store.Table("Pages").Count(), static_cast<std::int64_t>(c.saved));
    EXPECT_EQ(store.Table("Que").Count(), c.release ? 0 : 1);
    EXPECT_EQ(db.Psql("SELECT count(*) FROM \"RobotLeases\" WHERE robot_host <> 'rival'"), "0\n");
  }
}

// A robot started on an empty shared que while another robot still crawls
// waits for the links the other queues, and crawls them; with no other
// robot at work it ends at once, as on any empty que.
TEST_F(SharedCrawl, ARobotStartedOnAnEmptyQueWaitsWhileOthersCrawl) {
  for (const bool othersCrawl : {true, false}) {
    SCOPED_TRACE(othersCrawl ? "another robot crawls" : "alone");
    testing::Session session;
    session.server.Serve("www.c.org", "/", testing::HttpResponse::Page(testing::SavablePage("C")));
    const ServerDatabase db(*cluster_);
    SharedSession(session, db, {});
    LeaseBook rival(db.ConnInfo(), RobotId{"rival", 7}, 60);
    if (othersCrawl) {
      ASSERT_TRUE(rival.Take("http://www.b.org"));
    }
    bool waited = false;
    session.pump.onPump = [&](int) {
      if (waited || session.view.status != kWaitingText) return;
      waited = true;
      ServerStore store(db.ConnInfo());
      store.Table("Que").AppendIfAbsent({"http://www.c.org/"});
      store.Table("Track").AppendIfAbsent({"http://www.c.org/"});
      rival.Release("http://www.b.org");
    };

    session.crawler.RunSession();

    EXPECT_EQ(waited, othersCrawl);
    EXPECT_EQ(session.server.RequestsFor("www.c.org", "/").size(), othersCrawl ? 1U : 0U);
    const bool toldEmpty =
        std::any_of(session.prompter.messages.begin(), session.prompter.messages.end(),
                    [](const auto& m) { return m.text == "Cannot index - no URLs in URL list."; });
    EXPECT_EQ(toldEmpty, !othersCrawl);
  }
}

// The session's lease taken over by another robot mid-crawl (it had expired
// by the server's clock): once the session knows, it sends nothing more to
// the site, and every address of it is saved or still in the que.
TEST_F(SharedCrawl, ASiteTakenOverMidCrawlGetsNoMoreRequests) {
  constexpr int kPages = 15;
  testing::Session session;
  ServeSites(session.server, 1, kPages, 0);
  const ServerDatabase db(*cluster_);
  SharedSession(session, db, {"http://www.h0.org/"});
  LeaseBook rival(db.ConnInfo(), RobotId{"rival", 7}, 60);
  std::optional<std::size_t> requestsAtTakeOver;
  bool stopped = false;
  session.pump.onPump = [&](int) {
    if (!requestsAtTakeOver && session.view.SavedPageCount() >= 2) {
      db.Psql("UPDATE \"RobotLeases\" SET expires = now() - interval '1 second'");
      ASSERT_TRUE(rival.Take("http://www.h0.org"));
      requestsAtTakeOver = session.server.RequestCount();
      // Past two thirds of the lease time: the next request renews first.
      session.clock.Advance(std::chrono::seconds(45));
    }
    if (requestsAtTakeOver && !stopped && session.view.status == kWaitingText) {
      stopped = true;
      session.crawler.Stop();
    }
  };

  session.crawler.RunSession();

  ASSERT_TRUE(requestsAtTakeOver.has_value());
  // The one fetched ahead may have been on its way already.
  EXPECT_LE(session.server.RequestCount(), *requestsAtTakeOver + 1);
  ServerStore store(db.ConnInfo());
  std::vector<std::string> kept = SavedUrls(store);
  for (const auto& record : ServerRecords(store.Table("Que"))) kept.push_back(record[0]);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<std::string> tracked;
  for (const auto& record : ServerRecords(store.Table("Track"))) tracked.push_back(record[0]);
  EXPECT_EQ(kept, tracked);
  EXPECT_LT(store.Table("Pages").Count(), kPages);
}

// The lease statements, two robots on one server: a live lease is not taken
// over, an expired one is, the loser learns it at its renewal, and a
// release gives the site to the other at once.
TEST_F(SharedCrawl, ALeaseGoesToOneRobotAtATime) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  LeaseBook first(db.ConnInfo(), RobotId{"one", 1}, 60);
  LeaseBook second(db.ConnInfo(), RobotId{"two", 2}, 60);
  const std::string site = "http://www.a.org";
  const std::string other = "http://www.a.org:8080";

  EXPECT_TRUE(first.Take(site));
  EXPECT_FALSE(second.Take(site));
  EXPECT_TRUE(first.Take(site));  // its own: renewed
  EXPECT_TRUE(second.Take(other));
  EXPECT_THAT(second.OthersSites(), ::testing::ElementsAre(site));
  EXPECT_THAT(first.Renew(), ::testing::ElementsAre(site));

  db.Psql("UPDATE \"RobotLeases\" SET expires = now() - interval '1 second' WHERE robot_pid = 1");
  EXPECT_THAT(second.OthersSites(), ::testing::IsEmpty());  // expired: nobody's
  EXPECT_TRUE(second.Take(site));
  EXPECT_THAT(first.Renew(), ::testing::IsEmpty());
  EXPECT_FALSE(first.Take(site));

  second.Release(site);
  EXPECT_TRUE(first.Take(site));
  second.ReleaseAll();
  EXPECT_EQ(db.Psql("SELECT robot_host FROM \"RobotLeases\" ORDER BY site"), "one\n");
}

// The session's side of the leases: at most ceil(PARALLEL / PERHOST) sites
// are held, the que view shows only their addresses, a site taken over by
// another robot is reported lost at the next renewal, and a dry site is
// found by the first address the view shows.
TEST_F(SharedCrawl, TheQueViewShowsOnlyTheSitesThisRobotHolds) {
  EXPECT_EQ(SiteLeases::MostLeases(1, 2), 1U);
  EXPECT_EQ(SiteLeases::MostLeases(4, 2), 2U);
  EXPECT_EQ(SiteLeases::MostLeases(5, 2), 3U);

  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  // "http://c.org" is a site's address without a path, and c.org-x a site
  // whose addresses sort just before c.org's others.
  for (const char* url : {"http://a.org/1", "http://a.org/2", "http://b.org/1", "http://c.org",
                          "http://c.org-x/1", "http://c.org/1", "http://c.org/2"}) {
    store.Table("Que").AppendIfAbsent({url});
  }
  LeaseBook rival(db.ConnInfo(), RobotId{"rival", 7}, 60);
  ASSERT_TRUE(rival.Take("http://b.org"));
  testing::FakeClock clock;
  SiteLeases leases(std::make_unique<LeaseBook>(db.ConnInfo(), RobotId{"me", 1}, 60), clock,
                    std::chrono::seconds(60), 2);
  std::vector<std::string> lost;
  leases.OnLost = [&lost](const std::string& site) { lost.push_back(site); };
  testing::FakeView fakeView;
  testing::FakePrompter prompter;
  testing::FakePump pump;
  const testing::TempFolder folder;
  DataFiles data(fakeView, prompter, pump, folder.path());
  SessionQueView que(data);
  que.UseStore(&store);
  SharedQueView view(que);
  view.UseLeases(&leases);

  std::vector<std::string> block;
  std::optional<std::string> last;
  const std::vector<std::string> mine = {"http://a.org/1", "http://a.org/2", "http://c.org",
                                         "http://c.org/1", "http://c.org/2"};
  ASSERT_TRUE(view.Read(std::nullopt, 10, block, last));
  EXPECT_EQ(block, mine);
  EXPECT_TRUE(leases.Full());
  // Holding all it may, the view reads the held sites' addresses alone: the
  // same addresses, also in pieces.
  ASSERT_TRUE(view.Read(std::nullopt, 10, block, last));
  EXPECT_EQ(block, mine);
  EXPECT_EQ(last, std::nullopt);
  ASSERT_TRUE(view.Read(std::string("http://a.org/2"), 2, block, last));
  EXPECT_THAT(block, ::testing::ElementsAre("http://c.org", "http://c.org/1"));
  EXPECT_EQ(last, "http://c.org/1");
  EXPECT_EQ(FirstAdmitted(store.Table("Que"), leases), "http://a.org/1");
  EXPECT_THAT(DrySitesAfter(store.Table("Que"), leases, "http://a.org/1"), ::testing::IsEmpty());

  // The rival takes a.org over once this robot's lease has expired.
  db.Psql(
      "UPDATE \"RobotLeases\" SET expires = now() - interval '1 second' WHERE robot_pid = 1 "
      "AND site = convert_to('http://a.org', 'UTF8')");
  ASSERT_TRUE(rival.Take("http://a.org"));
  clock.Advance(std::chrono::seconds(21));
  leases.Tick();
  EXPECT_THAT(lost, ::testing::ElementsAre("http://a.org"));
  EXPECT_FALSE(leases.MaySend("http://a.org"));
  EXPECT_TRUE(leases.MaySend("http://c.org"));
  EXPECT_EQ(FirstAdmitted(store.Table("Que"), leases), "http://c.org");

  // c.org's addresses gone: the view shows none, and c.org is dry.
  ASSERT_TRUE(leases.Admit("http://c.org-x"));  // room for one more now
  store.Table("Que").Delete("http://c.org-x/1");
  leases.Release("http://c.org-x");
  store.Table("Que").Delete("http://c.org");
  store.Table("Que").Delete("http://c.org/1");
  store.Table("Que").Delete("http://c.org/2");
  EXPECT_EQ(FirstAdmitted(store.Table("Que"), leases), std::nullopt);
  EXPECT_THAT(leases.DrySites(std::nullopt), ::testing::ElementsAre("http://c.org"));
  EXPECT_THAT(DrySitesAfter(store.Table("Que"), leases, "http://b.org/1"),
              ::testing::ElementsAre("http://c.org"));
  EXPECT_THAT(leases.DrySites(std::string("http://d.org/1")),
              ::testing::ElementsAre("http://c.org"));
  EXPECT_THAT(leases.DrySites(std::string("http://c.org/3")), ::testing::IsEmpty());
  EXPECT_TRUE(leases.OthersWorking());
  leases.ReleaseAll();
  EXPECT_EQ(db.Psql("SELECT count(*) FROM \"RobotLeases\" WHERE robot_pid = 1"), "0\n");
}

// The que as the view reads it, with the reads counted.
class CountingQue : public QueView {
 public:
  explicit CountingQue(QueView& que) : que_(que) {}
  std::optional<std::int64_t> Count() override { return que_.Count(); }
  bool Read(const std::optional<std::string>& after, std::int64_t count,
            std::vector<std::string>& block, std::optional<std::string>& last) override {
    ++reads;
    return que_.Read(after, count, block, last);
  }
  int reads = 0;

 private:
  QueView& que_;
};

// What one read of the whole view shows, and how many reads of the que it
// cost; {"unreadable"} when it failed or did not reach the que's end.
std::vector<std::string> ReadWhole(SharedQueView& view, CountingQue& counted, int& reads) {
  counted.reads = 0;
  std::vector<std::string> block;
  std::optional<std::string> last;
  const bool read = view.Read(std::nullopt, 10, block, last);
  reads = counted.reads;
  return read && !last ? block : std::vector<std::string>{"unreadable"};
}

// A robot with room for another site while every other site is leased: once
// a walk found nothing to take, the view reads its own site's addresses
// alone (no seek past each of the others' sites on every read) until the
// others' leases are due to be read again, and then it takes a site given
// back.
TEST_F(SharedCrawl, ARobotWithRoomReadsItsOwnSiteWhileNoneIsFree) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  ServerStore store(db.ConnInfo());
  for (const char* url :
       {"http://a.org/1", "http://b.org/1", "http://c.org/1", "http://d.org/1", "http://d.org/2"}) {
    store.Table("Que").AppendIfAbsent({url});
  }
  LeaseBook rival(db.ConnInfo(), RobotId{"rival", 7}, 60);
  for (const char* site : {"http://a.org", "http://b.org", "http://c.org"}) {
    ASSERT_TRUE(rival.Take(site));
  }
  testing::FakeClock clock;
  SiteLeases leases(std::make_unique<LeaseBook>(db.ConnInfo(), RobotId{"me", 1}, 60), clock,
                    std::chrono::seconds(60), 2);
  testing::FakeView fakeView;
  testing::FakePrompter prompter;
  testing::FakePump pump;
  const testing::TempFolder folder;
  DataFiles data(fakeView, prompter, pump, folder.path());
  SessionQueView que(data);
  que.UseStore(&store);
  CountingQue counted(que);
  SharedQueView view(counted);
  view.UseLeases(&leases);

  const std::vector<std::string> mine = {"http://d.org/1", "http://d.org/2"};
  int reads = 0;
  EXPECT_EQ(ReadWhole(view, counted, reads), mine);
  EXPECT_FALSE(leases.Full());
  EXPECT_GE(reads, 4);  // a seek past each of the rival's sites
  std::vector<int> later(5);
  for (int& n : later) EXPECT_EQ(ReadWhole(view, counted, n), mine);
  EXPECT_EQ(later, std::vector<int>(5, 1));
  EXPECT_EQ(FirstAdmitted(store.Table("Que"), leases), "http://d.org/1");

  // The rival gives b.org back; it is taken once the interval has passed.
  rival.Release("http://b.org");
  EXPECT_EQ(ReadWhole(view, counted, reads), mine);
  clock.Advance(SiteLeases::kOthersInterval);
  EXPECT_THAT(ReadWhole(view, counted, reads),
              ::testing::ElementsAre("http://b.org/1", "http://d.org/1", "http://d.org/2"));
  EXPECT_TRUE(leases.Full());
  leases.ReleaseAll();
}

// A statement that the server cancels as a deadlock is run again and goes
// through: a real deadlock between the renewal of two leases and another
// connection's transaction that locks their rows in the other order.
TEST_F(SharedCrawl, ARenewalCancelledByADeadlockIsRunAgain) {
  const ServerDatabase db(*cluster_);
  CreateServerTables(db.ConnInfo());
  LeaseBook robot(db.ConnInfo(), RobotId{"me", 1}, 60);
  ASSERT_TRUE(robot.Take("http://a.org"));
  ASSERT_TRUE(robot.Take("http://b.org"));

  ServerConnection blocker(db.ConnInfo());
  const auto exec = [&blocker](const std::string& sql) {
    PGresult* result = PQexec(blocker.Handle(), sql.c_str());
    const bool ok =
        PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return ok;
  };
  // The blocker finds the deadlock only long after the renewal does, so it
  // is the renewal that the server cancels.
  exec("SET deadlock_timeout = '20s'");  // where the tests' user may set it
  ASSERT_TRUE(exec("BEGIN"));
  ASSERT_TRUE(
      exec("UPDATE \"RobotLeases\" SET since = since WHERE site = "
           "convert_to('http://b.org', 'UTF8')"));
  std::vector<std::string> renewed;
  std::string failure;
  std::thread renewal([&] {
    try {
      renewed = robot.Renew();
    } catch (const EngineError& e) {
      failure = e.what();
    }
  });
  // The renewal holds a.org's row and waits for b.org's; then the blocker
  // asks for a.org's.
  const bool waiting = testing::WaitFor(
      [&] {
        return db.Psql(
                   "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                   "AND query LIKE 'UPDATE \"RobotLeases\" SET expires%'") == "1\n";
      },
      std::chrono::seconds(10));
  const bool blocked = waiting && exec(
                                      "UPDATE \"RobotLeases\" SET since = since WHERE site = "
                                      "convert_to('http://a.org', 'UTF8')");
  exec("COMMIT");
  renewal.join();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(failure, "");
  EXPECT_THAT(renewed, ::testing::UnorderedElementsAre("http://a.org", "http://b.org"));
}

}  // namespace
}  // namespace quarvel
