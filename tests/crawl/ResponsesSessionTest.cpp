// What every request of a session got, in the responses table: a site with a
// redirect, 404, 410 and 500 answers and a dead host, each linked from a
// known page; a crash between batches loses answers at most, never a page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "crawl/ConnectivityProbe.h"
#include "data/FaultSeam.h"
#include "data/Responses.h"
#include "support/Encoders.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"

namespace quarvel {
namespace {

using testing::HttpResponse;
using testing::HttpServer;
using namespace std::chrono_literals;

int ClosedPort() {
  return HttpServer().Port();
}

std::map<std::string, ResponseRow> ByUrl(const std::filesystem::path& file) {
  ResponsesReader reader(file);
  std::map<std::string, ResponseRow> rows;
  for (ResponseRow& row : reader.Page(std::nullopt, 1000, {})) {
    rows[row[ResponseField::Url]] = std::move(row);
  }
  return rows;
}

TEST(ResponsesSession, EveryAddressHasItsAnswerAndBrokenOnesTheirLinkingPage) {
  for (const int parallel : {1, 8}) {
    SCOPED_TRACE("PARALLEL=" + std::to_string(parallel));
    testing::Session s;
    HttpServer& site = s.server;
    const std::string up = "http://127.0.0.1:" + std::to_string(site.Port());
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.htm";
    site.Serve("/index.htm", HttpResponse::Page(testing::SavablePage(
                                 "index",
                                 "<a href=\"/a.htm\">a</a> <a href=\"/moved.htm\">m</a> "
                                 "<a href=\"/missing.htm\">1</a> <a href=\"/gone.htm\">2</a> "
                                 "<a href=\"/broken.htm\">3</a> <a href=\"" +
                                     dead + "\">4</a> <a href=\"/short.htm\">5</a>")));
    const HttpResponse aPage = HttpResponse::Page(testing::SavablePage("a"))
                                   .Header("ETag: \"a-1\"")
                                   .Header("Last-Modified: Mon, 01 Jan 2001 10:00:00 GMT");
    site.Serve("/a.htm", aPage);
    site.Serve("/moved.htm", HttpResponse::Redirect(up + "/b.htm", 301));
    site.Serve("/b.htm", HttpResponse::Page(testing::SavablePage("b")));
    site.Serve("/missing.htm", HttpResponse::Status(404, "Not Found"));
    site.Serve("/gone.htm", HttpResponse::Status(410, "Gone"));
    site.Serve("/broken.htm", HttpResponse::Status(500, "Internal Server Error"));
    site.Serve("/short.htm", HttpResponse::Page("<html><head><title>Tiny</title></head></html>"));
    s.settings.UseProxy = 0;
    s.settings.FollowLinks = 1;
    s.settings.JudgeByStatus = 1;
    s.settings.Parallel = parallel;
    s.settings.DomainExtensions = {".1"};
    CreateResponsesTable(s.folder.path());
    s.settings.ResponsesFile = "responses.dat";
    s.data.BindDataFiles(s.settings);
    s.Queue({up + "/index.htm"});
    s.crawler.RunSession();

    const auto rows = ByUrl(s.folder / "responses.dat");
    struct Expect {
      std::string url, linkedFrom, status, outcomeStart;
    };
    const std::string index = up + "/index.htm";
    const std::vector<Expect> expected = {
        {index, "", "200", "saved"},
        {up + "/a.htm", index, "200", "saved"},
        {up + "/moved.htm", index, "200", "saved"},
        {up + "/missing.htm", index, "404", "Not Found (404)"},
        {up + "/gone.htm", index, "410", "Gone (410)"},
        {up + "/broken.htm", index, "500", "Server Error (500)"},
        {up + "/short.htm", index, "200", "not saved: "},
        {dead, index, "0", ""},
    };
    for (const Expect& e : expected) {
      SCOPED_TRACE(e.url);
      ASSERT_TRUE(rows.contains(e.url));
      const ResponseRow& r = rows.at(e.url);
      EXPECT_EQ(r[ResponseField::State], "answered");
      EXPECT_EQ(r[ResponseField::LinkedFrom], e.linkedFrom);
      EXPECT_EQ(r[ResponseField::Status], e.status);
      EXPECT_EQ(r[ResponseField::Outcome].rfind(e.outcomeStart, 0), 0u)
          << r[ResponseField::Outcome];
      EXPECT_FALSE(r[ResponseField::Outcome].empty());
      EXPECT_FALSE(r[ResponseField::RequestedAt].empty());
    }
    const ResponseRow& a = rows.at(up + "/a.htm");
    EXPECT_EQ(a[ResponseField::ContentType], "text/html");
    EXPECT_EQ(a[ResponseField::ETag], "\"a-1\"");
    EXPECT_EQ(a[ResponseField::LastModified], "Mon, 01 Jan 2001 10:00:00 GMT");
    EXPECT_EQ(a[ResponseField::Bytes], std::to_string(aPage.WireSize()));
    EXPECT_EQ(rows.at(up + "/moved.htm")[ResponseField::FinalUrl], up + "/b.htm");
    EXPECT_EQ(rows.at(up + "/short.htm")[ResponseField::Outcome],
              "not saved: description too short");

    ResponsesReader reader(s.folder / "responses.dat");
    std::vector<std::string> broken;
    for (const ResponseRow& r : reader.Page(std::nullopt, 100, {StatusClass::Broken, {}})) {
      broken.push_back(r[ResponseField::Url] + " <- " + r[ResponseField::LinkedFrom]);
    }
    // The site's root, which no test page serves, may be among them.
    const std::vector<std::string> linked = {up + "/missing.htm <- " + index,
                                             up + "/gone.htm <- " + index,
                                             up + "/broken.htm <- " + index, dead + " <- " + index};
    EXPECT_THAT(broken, ::testing::IsSupersetOf(linked));
  }
}

// Bytes is what came over the connection: a compressed page counts its
// compressed body, a redirect both its answers, an error page its own; the
// same with one request at a time and with many in flight.
TEST(ResponsesSession, BytesAreThoseReceivedOnTheWire) {
  for (const int parallel : {1, 4}) {
    SCOPED_TRACE("PARALLEL=" + std::to_string(parallel));
    testing::Session s;
    HttpServer& site = s.server;
    const std::string up = "http://www.a.org";
    std::string prose;
    for (int i = 0; i < 200; ++i) prose += " The same words again and again.";
    const HttpResponse index = HttpResponse::Page(
        testing::SavablePage("index",
                             "<a href=\"/plain.htm\">p</a> <a href=\"/gzip.htm\">g</a> "
                             "<a href=\"/moved.htm\">m</a> <a href=\"/missing.htm\">x</a>"));
    const HttpResponse plain = HttpResponse::Page(testing::SavablePage("plain", prose));
    const HttpResponse gzip =
        HttpResponse::Page(testing::ZlibEncoded(testing::SavablePage("gzip", prose), 31))
            .Header("Content-Encoding: gzip");
    const HttpResponse moved = HttpResponse::Redirect(up + "/plain2.htm", 301);
    const HttpResponse plain2 = HttpResponse::Page(testing::SavablePage("plain2"));
    const HttpResponse missing = HttpResponse::Status(404, "Not Found", "<html>none</html>");
    site.Serve("www.a.org", "/index.htm", index);
    site.Serve("www.a.org", "/plain.htm", plain);
    site.Serve("www.a.org", "/gzip.htm", gzip);
    site.Serve("www.a.org", "/moved.htm", moved);
    site.Serve("www.a.org", "/plain2.htm", plain2);
    site.Serve("www.a.org", "/missing.htm", missing);
    s.settings.FollowLinks = 1;
    s.settings.JudgeByStatus = 1;
    s.settings.Compress = 1;
    s.settings.Parallel = parallel;
    s.settings.PerHost = parallel;
    CreateResponsesTable(s.folder.path());
    s.settings.ResponsesFile = "responses.dat";
    s.data.BindDataFiles(s.settings);
    s.Queue({up + "/index.htm"});
    s.crawler.RunSession();

    const auto rows = ByUrl(s.folder / "responses.dat");
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"/index.htm", index.WireSize()},     {"/plain.htm", plain.WireSize()},
        {"/gzip.htm", gzip.WireSize()},       {"/moved.htm", moved.WireSize() + plain2.WireSize()},
        {"/missing.htm", missing.WireSize()},
    };
    for (const auto& [path, size] : expected) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(rows.contains(up + path));
      EXPECT_EQ(rows.at(up + path)[ResponseField::Bytes], std::to_string(size));
    }
    EXPECT_EQ(s.StoredUrls().size(), 4u) << "the gzip page was read decoded";
  }
}

// A page that trickles past the total time limit is recorded as timed out
// with the status its header gave; a robots.txt that times out is no
// outcome of the page, which is fetched and saved after it.
TEST(ResponsesSession, ATimeOutIsThePagesOutcomeNotThatOfItsRobotsTxt) {
  testing::Session s;
  CreateResponsesTable(s.folder.path());
  s.settings.ResponsesFile = "responses.dat";
  s.settings.MaxRequestSeconds = 2;
  s.data.BindDataFiles(s.settings);
  const auto trickle = [](const std::string& name) {
    HttpResponse r = HttpResponse::Endless(8, 50);
    r.endlessCapBytes = 800;
    r.Piece(testing::SavablePage(name));
    return r;
  };
  s.server.Serve("www.slow.org", "/page.htm", trickle("slow"));
  s.server.Serve("www.robots.org", "/page.htm", HttpResponse::Page(testing::SavablePage("r")));
  s.server.Serve("www.robots.org", "/robots.txt", trickle("robots"));
  s.pump.onPump = [&s](int) {
    if (s.crawler.Http().InProgress()) s.clock.Advance(100ms);
  };
  s.Queue({"http://www.slow.org/page.htm", "http://www.robots.org/page.htm"});
  s.crawler.RunSession();
  const auto rows = ByUrl(s.folder / "responses.dat");
  ASSERT_EQ(rows.size(), 2u);
  const ResponseRow& slow = rows.at("http://www.slow.org/page.htm");
  EXPECT_EQ(slow[ResponseField::Outcome], "Timed Out");
  EXPECT_EQ(slow[ResponseField::Status], "200");
  EXPECT_GE(std::stoll(slow[ResponseField::Millis]), 2000);
  EXPECT_EQ(rows.at("http://www.robots.org/page.htm")[ResponseField::Outcome], "saved");
}

TEST(ResponsesSession, WithoutTheFileNothingIsRecordedAndTheCrawlIsTheSame) {
  testing::Session s;
  s.server.Serve("www.a.com", "/", HttpResponse::Page(testing::SavablePage("home")));
  s.settings.ResponsesFile = "responses.dat";
  s.data.BindDataFiles(s.settings);
  s.Queue({"http://www.a.com/"});
  s.crawler.RunSession();
  EXPECT_EQ(s.StoredUrls(), std::vector<std::string>{"http://www.a.com/"});
  EXPECT_FALSE(std::filesystem::exists(s.folder / "responses.dat"));
}

// A crash right after any commit of a batch (the responses table's too), or
// a failed responses commit: the next run saves every page; answers of the
// batch that was cut may be missing, never a page.
TEST(ResponsesSession, ACrashBetweenBatchesLosesNoPage) {
  const std::string harvik = testing::BinPath("harvik");
  ASSERT_TRUE(std::filesystem::exists(harvik)) << "build the harvik target first";
  const std::string local = GetLocalAddress();
  ASSERT_FALSE(local.empty() || local == "127.0.0.1" || local == "0.0.0.0");
  HttpServer server;
  std::vector<std::string> site = {"http://www.a.org/"};
  for (int i = 1; i < 9; ++i) site.push_back("http://www.a.org/p" + std::to_string(i) + ".htm");
  for (size_t i = 0; i < site.size(); ++i) {
    std::string links;
    for (size_t j = i + 1; j <= i + 2 && j < site.size(); ++j) {
      links += "<a href=\"" + site[j] + "\">" + std::to_string(j) + "</a> ";
    }
    server.Serve("www.a.org", i == 0 ? "/" : "/p" + std::to_string(i) + ".htm",
                 HttpResponse::Page(testing::SavablePage(std::to_string(i), links)));
  }
  const std::string ini =
      "[PROXY]\r\nENABLED=1\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(server.Port()) +
      "\r\n[OUTPUT]\r\nCUTOFF=70\r\nDATE=1998\r\nB2=1\r\nB4=1\r\n"
      "[OPTIONS]\r\nFOLLOW=1\r\n[PATHS]\r\nRESPONSES=responses.dat\r\n";
  const auto run = [&harvik](const testing::TempFolder& folder, const std::string& fault) {
    testing::RunOptions options;
    options.workDir = folder.path();
    options.env = {
        {"HARVIK_HOME", folder.str()}, {"QT_QPA_PLATFORM", "offscreen"}, {"QUARVEL_FAULT", fault}};
    options.timeout = 60s;
    return testing::RunTool(harvik, {"/start"}, "", options);
  };
  for (const std::string fault : {"after-commit:track.dat:2", "after-commit:responses.dat:2",
                                  "after-commit:responses.dat:4", "fail-commit:responses.dat:3"}) {
    SCOPED_TRACE(fault);
    testing::TempFolder folder;
    CreateProgramTables(folder.path());
    CreateResponsesTable(folder.path());
    folder.Write("harvik.ini", ini);
    testing::RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('http://www.a.org/')");
    testing::RawDb(folder / "track.dat").MustExec("INSERT INTO Track VALUES ('http://www.a.org/')");
    const testing::ToolRun broken = run(folder, fault);
    EXPECT_NE(broken.status, 0) << broken.err;
    const testing::ToolRun rest = run(folder, "");
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(testing::RawDb(folder / "harvik.dat").Column("SELECT URL FROM Pages ORDER BY URL"),
              site);
    // Every record is of the site, and each answer that landed says saved.
    for (const auto& [url, row] : ByUrl(folder / "responses.dat")) {
      EXPECT_TRUE(std::find(site.begin(), site.end(), url) != site.end()) << url;
      if (row[ResponseField::State] == "answered") {
        EXPECT_EQ(row[ResponseField::Outcome], "saved") << url;
      }
    }
    // The pages of the second run were answered in it.
    const auto answered = testing::RawDb(folder / "responses.dat")
                              .Column("SELECT URL FROM Responses WHERE State = 'answered'");
    EXPECT_FALSE(answered.empty());
  }
}

}  // namespace
}  // namespace quarvel
