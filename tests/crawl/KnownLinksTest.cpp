// The session's memory of track-table addresses stays bounded in entries and
// in bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crawl/SessionLinkTables.h"

namespace quarvel {
namespace {

TEST(KnownLinks, IsDroppedWholeAtItsBoundInEntriesOrBytes) {
  struct Case {
    std::size_t length;  // of each address
    std::size_t inserts;
  };
  for (const Case c : {Case{30, KnownLinks::kMaxEntries + 10}, Case{4000, 5000}}) {
    KnownLinks known;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < c.inserts; ++i) {
      std::string url = "http://www.a.org/" + std::to_string(i);
      url.resize(c.length, 'x');
      known.Insert(url);
      ASSERT_TRUE(known.Contains(url));
      largest = std::max(largest, known.Size());
      ASSERT_LE(known.Bytes(), KnownLinks::kMaxBytes);
      ASSERT_LE(known.Size(), KnownLinks::kMaxEntries);
    }
    EXPECT_GT(largest, 1000U) << c.length;  // a bound, not a set that never holds anything
  }
  KnownLinks known;
  known.Insert("http://www.a.org/");
  known.Insert("http://www.a.org/");
  EXPECT_EQ(known.Size(), 1U);
  known.Clear();
  EXPECT_FALSE(known.Contains("http://www.a.org/"));
  EXPECT_EQ(known.Bytes(), 0U);
}

}  // namespace
}  // namespace quarvel
