// The analysis of pages fetched ahead on helper threads, for pages that came
// encoded: decoded once, for the client and the cycle alike.

#include "crawl/AnalysisWorkers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/PageText.h"
#include "support/Encoders.h"

namespace quarvel {
namespace {

const std::string kPage =
    "<html><head><title>The mill</title><meta name=\"robots\" content=\"noindex\"></head>"
    "<body><p>The wheel turns by the river.</p></body></html>";

// The client takes the decoded body and its text for exactly the bytes
// that were submitted; the cycle then takes the same analysis for the
// decoded body. A body that cannot be decoded within its limit is left to
// the client (which fails the page); a body submitted as it is, as before.
TEST(AnalysisWorkersTest, AnEncodedPageIsDecodedOnceForTheClientAndTheCycle) {
  const std::string gz = testing::Encoded(kPage, "gzip");
  const std::string br = testing::Encoded(kPage, "br");
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    AnalysisWorkers workers(threads);
    ASSERT_TRUE(workers.Submit("http://a.org/gz", gz, "text/html", " gzip", 1 << 20));
    ASSERT_TRUE(workers.Submit("http://a.org/br", br, "text/html", "br", 1 << 20));
    ASSERT_TRUE(workers.Submit("http://a.org/corrupt", "not gzip", "text/html", "gzip", 1 << 20));
    ASSERT_TRUE(workers.Submit("http://a.org/small", gz, "text/html", "gzip", 16));
    ASSERT_TRUE(workers.Submit("http://a.org/plain", kPage, "text/html"));
    std::string decoded;
    std::string text;
    EXPECT_FALSE(workers.TakeDecoded("http://a.org/gz", br, decoded, text)) << "other bytes";
    EXPECT_FALSE(workers.TakeDecoded("http://a.org/none", gz, decoded, text));
    EXPECT_FALSE(workers.TakeDecoded("http://a.org/plain", kPage, decoded, text));
    EXPECT_FALSE(workers.TakeDecoded("http://a.org/corrupt", "not gzip", decoded, text));
    EXPECT_FALSE(workers.TakeDecoded("http://a.org/small", gz, decoded, text));
    for (const char* url : {"http://a.org/gz", "http://a.org/br"}) {
      SCOPED_TRACE(url);
      ASSERT_TRUE(
          workers.TakeDecoded(url, url == std::string("http://a.org/gz") ? gz : br, decoded, text));
      EXPECT_EQ(decoded, kPage);
      EXPECT_EQ(text, PageTextFromBody(kPage));
      EXPECT_EQ(workers.Take(url, gz, "text/html"), nullptr) << "made of another body";
    }
    ASSERT_TRUE(workers.Submit("http://a.org/br", br, "text/html", "br", 1 << 20));
    ASSERT_TRUE(workers.TakeDecoded("http://a.org/br", br, decoded, text));
    const std::shared_ptr<const PreparedPage> page =
        workers.Take("http://a.org/br", kPage, "text/html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->fields.title, "The mill");
    EXPECT_EQ(page->metaRobots, "noindex");
    EXPECT_EQ(workers.Take("http://a.org/corrupt", "", "text/html"), nullptr);
    EXPECT_EQ(workers.Take("http://a.org/small", kPage, "text/html"), nullptr);
    ASSERT_NE(workers.Take("http://a.org/plain", kPage, "text/html"), nullptr);
    EXPECT_EQ(workers.UsedCount(), 2);
  }
}

}  // namespace
}  // namespace quarvel
