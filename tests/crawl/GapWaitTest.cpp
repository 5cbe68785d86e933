// A request that waits for its site's gap is not a request yet: Stop and
// stop.txt end the wait at once, and its page stays in the que unattempted.
// The clock moves only for the requests before, so without them the wait
// would last its bound.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using testing::HttpResponse;

TEST(GapWait, StopAndTheStopFileEndAGapsWaitAndKeepItsPageQueued) {
  for (const bool stopFile : {false, true}) {
    for (const int parallel : {1, 4}) {
      SCOPED_TRACE(std::string(stopFile ? "stop.txt" : "Stop") + " at " + std::to_string(parallel));
      testing::Session s;
      s.settings.Parallel = parallel;
      s.settings.HostGapMs = 60000;
      const std::string first = "http://www.a.org/1.htm";
      const std::string second = "http://www.a.org/2.htm";
      s.server.Serve("www.a.org", "/1.htm", HttpResponse::Page(testing::SavablePage("1")));
      s.server.Serve("www.a.org", "/2.htm", HttpResponse::Page(testing::SavablePage("2")));
      s.Queue({first, second});
      bool acted = false;
      bool firstWaited = false;
      s.pump.onPump = [&](int) {
        if (acted || !s.crawler.Http().InProgress()) return;
        // The first page waits out its gap after robots.txt on the clock,
        // once; the second page's wait is ended by Stop or stop.txt.
        if (s.crawler.Http().URL == first) {
          if (!firstWaited) s.clock.Advance(std::chrono::seconds(61));
          firstWaited = true;
          return;
        }
        if (s.crawler.Http().URL != second) return;
        acted = true;
        if (stopFile) {
          s.folder.Write("stop.txt", "");
        } else {
          s.crawler.Stop();
        }
      };
      const auto start = std::chrono::steady_clock::now();
      s.crawler.RunSession();
      // The wait's own bound is a minute and more: ending it took a moment.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_TRUE(acted);
      EXPECT_EQ(s.StoredUrls(), std::vector<std::string>{first});
      EXPECT_EQ(testing::Keys(s.data.Que()), std::vector<std::string>{second});
      EXPECT_TRUE(s.Errors().empty());
      EXPECT_TRUE(s.server.RequestsFor("www.a.org", "/2.htm").empty()) << "never sent";
      EXPECT_EQ(s.crawler.Options().autoRun, stopFile);
    }
  }
}

}  // namespace
}  // namespace quarvel
