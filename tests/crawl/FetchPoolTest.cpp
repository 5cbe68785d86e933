// The pool of requests fetched ahead on its own, against the loopback
// server: what it starts, counts, holds and hands over, and what it drops.

#include "crawl/FetchPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "crawl/CurlRequest.h"
#include "support/HttpServer.h"

namespace quarvel {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;
using testing::HttpServer;

class FetchPoolTest : public ::testing::Test {
 protected:
  HttpServer server;
  RequestOptions options;
  std::set<std::string> trustFiles;
  curl::CookieJar cookies;
  FetchPool pool{options, trustFiles, cookies, nullptr};
};

TEST_F(FetchPoolTest, CountsWhatItHoldsAndHandsAWholeResponseOverOnce) {
  server.Serve("/a", HttpResponse::Page("aaaa"));
  server.Serve("/b", HttpResponse::Page("bbbbbbbb"));
  HttpResponse slow = HttpResponse::Page("late");
  slow.pauseBeforeHeadersMs = 10000;
  server.Serve("/slow", slow);
  const std::string a = server.Url("/a");
  const std::string b = server.Url("/b");
  const std::string slowUrl = server.Url("/slow");
  const std::string missing = server.Url("/missing");

  EXPECT_EQ(pool.MedianResponseMicros(), 10000) << "distant until something was measured";
  for (const std::string& url : {a, b, slowUrl, missing}) ASSERT_TRUE(pool.Add(url));
  EXPECT_FALSE(pool.Add(a)) << "one request per address";
  EXPECT_EQ(pool.Count(), 4u);
  EXPECT_EQ(pool.CountOf(server.Url("/")), 4u);
  EXPECT_EQ(pool.CountOf(server.Url("/a")), 1u);
  ASSERT_TRUE(pool.WaitReady(a, 3000ms));
  ASSERT_TRUE(pool.WaitReady(b, 3000ms));
  ASSERT_TRUE(pool.WaitReady(missing, 3000ms)) << "a 404 is a whole response too";
  EXPECT_TRUE(pool.IsRunning(slowUrl));
  EXPECT_FALSE(pool.IsRunning(a));
  EXPECT_EQ(pool.RunningUrls(), std::vector<std::string>{slowUrl});
  EXPECT_EQ(pool.RunningCount(), 1u);
  EXPECT_EQ(pool.EndedCount(), 3u);
  int status = 0;
  std::string body;
  ASSERT_TRUE(pool.Peek(missing, status, body));
  EXPECT_EQ(status, 404);
  EXPECT_EQ(pool.HeldBytes(), static_cast<std::int64_t>(4 + 8 + body.size()));
  EXPECT_NE(pool.MedianResponseMicros(), 10000) << "measured once a response ended whole";

  ASSERT_TRUE(pool.Peek(b, status, body));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "bbbbbbbb");

  // Taken over once; the held bytes leave with it.
  const std::int64_t held = pool.HeldBytes();
  {
    auto taken = pool.TakeFor(a);
    ASSERT_NE(taken, nullptr);
    TakenResponse::Step step = taken->Next();
    EXPECT_TRUE(step.headerEnded);
    EXPECT_EQ(step.status, 200);
    EXPECT_EQ(step.block, "aaaa");
    EXPECT_TRUE(step.finished);
    EXPECT_FALSE(taken->Fault());
  }
  EXPECT_EQ(pool.HeldBytes(), held - 4);
  EXPECT_EQ(pool.TakeFor(a), nullptr);
  EXPECT_FALSE(pool.Has(a));

  // Other options make another request: the pooled one does not serve it.
  options.Agent = "another";
  EXPECT_FALSE(pool.Ready(b));
  EXPECT_EQ(pool.TakeFor(b), nullptr);
  EXPECT_FALSE(pool.Has(b)) << "a request no Get can use is dropped";

  // Dropping before a key keeps what `keep` holds on to; the stalled request
  // ends on the fetch thread.
  pool.DropBefore(server.Url("/z"), [&](const std::string& url) { return url == missing; });
  EXPECT_EQ(pool.Count(), 1u);
  EXPECT_TRUE(pool.Has(missing));
  pool.DropAll();
  EXPECT_EQ(pool.Count(), 0u);
  EXPECT_EQ(pool.HeldBytes(), 0);
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (!pool.RunningUrls().empty() && std::chrono::steady_clock::now() < until) {
    pool.WaitReady(slowUrl, 10ms);
  }
  EXPECT_TRUE(pool.RunningUrls().empty());
}

TEST_F(FetchPoolTest, APooledRequestPastItsOwnLimitIsNotTakenOver) {
  HttpResponse silent = HttpResponse::Page("never");
  silent.pauseBeforeHeadersMs = 5000;
  server.Serve("/silent", silent);
  const std::string url = server.Url("/silent");
  pool.MaxSeconds = 1;
  ASSERT_TRUE(pool.Add(url));
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (pool.IsRunning(url) && std::chrono::steady_clock::now() < until) {
    pool.WaitReady(url, 50ms);
  }
  ASSERT_FALSE(pool.IsRunning(url)) << "ended by its own limit";
  EXPECT_FALSE(pool.Ready(url));
  EXPECT_EQ(pool.TakeFor(url), nullptr) << "the Get asks afresh under its own time-out";
}

// Endless bodies fetched ahead together hold no more than the bound: their
// transfers wait; one taken over by a Get goes on past it.
TEST_F(FetchPoolTest, EndlessBodiesAheadStayWithinTheBoundAndATakeGoesOn) {
  constexpr std::int64_t kBound = 256 * 1024;
  pool.HeldBound = kBound;
  options.MaxBodyBytes = 4 * 1024 * 1024;
  std::vector<std::string> urls;
  for (int n = 0; n < 4; ++n) {
    const std::string path = "/endless" + std::to_string(n);
    server.Serve(path, HttpResponse::Endless());
    urls.push_back(server.Url(path));
    ASSERT_TRUE(pool.Add(urls.back()));
  }
  // Each transfer has bytes enough to pass the bound many times over.
  std::int64_t peak = 0;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    peak = std::max(peak, pool.HeldBytes());
    pool.WaitReady(urls[0], 10ms);
  }
  EXPECT_GT(peak, kBound / 2);
  EXPECT_LE(peak, kBound);
  EXPECT_EQ(pool.RunningUrls().size(), 4u) << "they wait, they do not end";

  // Taken over, a transfer goes on to the body limit (an endless body fails
  // it there).
  auto taken = pool.TakeFor(urls[0]);
  ASSERT_NE(taken, nullptr);
  std::int64_t received = 0;
  for (int turn = 0; turn < 2000; ++turn) {
    const TakenResponse::Step step = taken->Next();
    received += static_cast<std::int64_t>(step.block.size());
    if (step.finished) break;
    taken->WaitForNews(10ms);
  }
  const auto fault = taken->Fault();
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->kind, HttpError::Kind::BodyTooLarge);
  EXPECT_GT(received, kBound);
  EXPECT_LE(pool.HeldBytes(), kBound);
}

}  // namespace
}  // namespace quarvel
