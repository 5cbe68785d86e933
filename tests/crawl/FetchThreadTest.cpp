// The client's fetch thread: a response fetched ahead is handed over to the
// Get that takes it with the events a fresh request raises, in order, on the
// caller's thread; a request dropped, aborted or left behind ends on the
// server promptly and hands nothing over. Against the loopback server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crawl/HttpClient.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"

namespace quarvel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakePump;
using testing::HttpResponse;
using testing::HttpServer;

// A stalled response comes after kStallMs; what must end promptly ends
// within kPrompt, which holds on a loaded two-core machine and stays far
// below the stall.
constexpr int kStallMs = 30000;
constexpr std::chrono::milliseconds kPrompt = 10s;

// True once `done` holds, polled for at most `limit`.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = kPrompt) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class FetchThreadTest : public ::testing::Test {
 protected:
  FetchThreadTest() {
    http.RcvdStream = &body;
    http.Pump = &pump;
    http.OnHeaderEnd = [this](const std::vector<std::string>&, int status) {
      events.push_back("header " + std::to_string(status));
    };
    http.OnDocData = [this](const char* data, std::size_t size) {
      events.push_back("data " + std::string(data, size));
      // The stream holds the block when its event runs.
      EXPECT_EQ(body.substr(body.size() - size), std::string(data, size));
    };
  }

  // Get's error; fails the test when Get returned.
  HttpError GetFails(const std::string& url) {
    try {
      http.Get(url);
    } catch (const HttpError& e) {
      return e;
    }
    ADD_FAILURE() << "Get(" << url << ") returned normally";
    return HttpError(HttpError::Kind::Connect, url, "");
  }

  HttpServer server;
  HttpClient http;
  FakePump pump;
  std::string body;
  std::vector<std::string> events;
};

TEST_F(FetchThreadTest, AWholeResponseIsHandedOverWithItsEventsAndItsText) {
  server.Serve("/a", HttpResponse::Page("line one\nline two"));
  http.Pool().TextMaker = [](const std::string& b) { return "text of " + b; };
  const std::string url = server.Url("/a");
  http.FetchAhead(url);
  EXPECT_EQ(http.AheadURL(), url);
  ASSERT_TRUE(http.WaitAheadReady(url, kPrompt));
  EXPECT_FALSE(http.AheadReady(server.Url("/other")));
  EXPECT_TRUE(events.empty()) << "nothing is raised before the Get";

  http.Get(url);
  EXPECT_THAT(events, ElementsAre("header 200", "data line one\nline two"));
  EXPECT_EQ(body, "line one\nline two");
  EXPECT_EQ(http.StatusCode(), 200);
  EXPECT_EQ(http.AheadUsedCount(), 1);
  EXPECT_EQ(http.AheadURL(), "");
  std::string text;
  ASSERT_TRUE(http.TakeAheadText(text));
  EXPECT_EQ(text, "text of line one\nline two");
  EXPECT_FALSE(http.TakeAheadText(text)) << "taken once";
  EXPECT_EQ(server.RequestCount(), 1u);

  // A fresh request makes no text.
  http.Get(url);
  EXPECT_FALSE(http.TakeAheadText(text));
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(FetchThreadTest, AResponseStillArrivingIsHandedOverBlockByBlockWhileGetPumps) {
  HttpResponse slow = HttpResponse::Page("").WithoutHeader("Content-Length");
  slow.pauseBeforeHeadersMs = 100;
  slow.Piece("first", 0).Piece("second", 200);
  server.Serve("/slow", slow);
  http.Pool().TextMaker = [](const std::string& b) { return b; };
  const std::string url = server.Url("/slow");
  http.FetchAhead(url);
  EXPECT_FALSE(http.AheadReady(url));

  http.Get(url);
  EXPECT_GT(pump.count, 0) << "Get pumps while it waits for the fetch thread";
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "header 200");
  std::string received;
  for (std::size_t i = 1; i < events.size(); ++i) received += events[i].substr(5);
  EXPECT_EQ(received, "firstsecond");
  EXPECT_EQ(body, "firstsecond");
  std::string text;
  EXPECT_FALSE(http.TakeAheadText(text)) << "a body handed over in parts gets no text";
  EXPECT_EQ(http.AheadUsedCount(), 1);
  EXPECT_EQ(server.RequestCount(), 1u);
}

// A request fetched ahead that ends without being used: its connection goes
// at once, and the next Get asks the server again.
TEST_F(FetchThreadTest, ADroppedOrReplacedRequestEndsOnTheServerAndIsNeverUsed) {
  HttpResponse stalled = HttpResponse::Page("late");
  stalled.pauseBeforeHeadersMs = kStallMs;
  server.Serve("/stalled", stalled);
  server.Serve("/b", HttpResponse::Page("b"));
  const std::string url = server.Url("/stalled");

  struct Case {
    const char* what;
    std::function<void(HttpClient&)> end;
  };
  const std::vector<Case> cases = {
      {"DropAhead", [](HttpClient& h) { h.DropAhead(); }},
      {"another FetchAhead", [this](HttpClient& h) { h.FetchAhead(server.Url("/b")); }},
      {"a Get of another URL", [this](HttpClient& h) { h.Get(server.Url("/b")); }}};
  for (const Case& c : cases) {
    server.ClearRequests();
    http.FetchAhead(url);
    // Counted by its path: the /b of the case before may still arrive late.
    ASSERT_TRUE(Eventually([&] { return server.RequestsFor("", "/stalled").size() == 1; }))
        << c.what;
    const auto start = std::chrono::steady_clock::now();
    c.end(http);
    EXPECT_TRUE(Eventually([&] {
      return server.RequestsFor("", "/stalled").size() == 1 && server.ActiveConnections() == 0;
    })) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt) << c.what;
    EXPECT_NE(http.AheadURL(), url) << c.what;
    EXPECT_FALSE(http.AheadReady(url)) << c.what;
    http.DropAhead();
  }
  EXPECT_EQ(http.AheadUsedCount(), 0);

  // A response fetched with other properties serves no Get: it is asked for
  // again with the properties of the Get.
  server.ClearRequests();
  http.FetchAhead(server.Url("/b"));
  ASSERT_TRUE(http.WaitAheadReady(server.Url("/b"), kPrompt));
  http.Options.Agent = "other agent";
  EXPECT_FALSE(http.AheadReady(server.Url("/b")));
  http.Get(server.Url("/b"));
  EXPECT_EQ(http.AheadUsedCount(), 0);
  const auto requests = server.RequestsFor("", "/b");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("User-Agent"), "other agent");
}

TEST_F(FetchThreadTest, AbortWhileGetWaitsForTheFetchThreadEndsTheTransferToo) {
  HttpResponse stalled = HttpResponse::Page("late");
  stalled.pauseBeforeHeadersMs = kStallMs;
  server.Serve("/stalled", stalled);
  const std::string url = server.Url("/stalled");
  http.FetchAhead(url);
  pump.onPump = [&](int n) {
    if (n == 3) http.Abort();
  };
  const auto start = std::chrono::steady_clock::now();
  const HttpError e = GetFails(url);
  EXPECT_EQ(e.kind(), HttpError::Kind::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
  EXPECT_EQ(pump.count, 3);
  EXPECT_EQ(http.AheadUsedCount(), 1);
  EXPECT_TRUE(Eventually([&] { return server.ActiveConnections() == 0; }));
  EXPECT_TRUE(events.empty());

  // The client is usable again.
  pump.onPump = nullptr;
  server.Serve("/ok", HttpResponse::Page("fine"));
  http.Get(server.Url("/ok"));
  EXPECT_EQ(body, "fine");
}

// What fails a fresh request fails a request fetched ahead in the same way,
// after the same events; a redirect fetched ahead is followed by Get.
TEST_F(FetchThreadTest, FailuresAndRedirectsFetchedAheadActAsForAFreshRequest) {
  server.Serve("/missing", HttpResponse::Status(404, "Not Found", "gone"));
  server.Serve("/moved", HttpResponse::Redirect("/target"));
  server.Serve("/target", HttpResponse::Page("arrived"));
  server.Serve("/big", HttpResponse::Page(std::string(100, 'x')));
  http.Pool().TextMaker = [](const std::string& b) { return b; };
  std::string text;

  http.FetchAhead(server.Url("/missing"));
  ASSERT_TRUE(http.WaitAheadReady(server.Url("/missing"), kPrompt));
  EXPECT_EQ(GetFails(server.Url("/missing")).kind(), HttpError::Kind::Status);
  EXPECT_THAT(events, ElementsAre("header 404", "data gone"));
  EXPECT_FALSE(http.TakeAheadText(text));

  events.clear();
  http.FetchAhead(server.Url("/moved"));
  EXPECT_FALSE(http.WaitAheadReady(server.Url("/moved"), 300ms)) << "a redirect is never ready";
  http.Get(server.Url("/moved"));
  EXPECT_EQ(body, "arrived");
  EXPECT_EQ(http.Location(), server.Url("/target"));
  EXPECT_EQ(events.front(), "header 302");
  EXPECT_EQ(events.back(), "data arrived");
  EXPECT_FALSE(http.TakeAheadText(text)) << "the last response was fetched afresh";

  http.Options.MaxBodyBytes = 50;
  http.FetchAhead(server.Url("/big"));
  EXPECT_EQ(GetFails(server.Url("/big")).kind(), HttpError::Kind::BodyTooLarge);
  EXPECT_LE(body.size(), 50u);
  EXPECT_EQ(http.AheadUsedCount(), 3);
}

TEST_F(FetchThreadTest, AClientWithARequestInFlightEndsPromptly) {
  HttpResponse stalled = HttpResponse::Page("late");
  stalled.pauseBeforeHeadersMs = kStallMs;
  server.Serve("/stalled", stalled);
  auto client = std::make_unique<HttpClient>();
  client->FetchAhead(server.Url("/stalled"));
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
  EXPECT_TRUE(Eventually([&] { return server.ActiveConnections() == 0; }));
}

}  // namespace
}  // namespace quarvel
