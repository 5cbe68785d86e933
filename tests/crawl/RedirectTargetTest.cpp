// Which final address of a response counts as a redirect's target.

#include <gtest/gtest.h>

#include <string>

#include "crawl/RedirectTarget.h"

namespace quarvel {
namespace {

TEST(RedirectTarget, OnlyAnotherFollowedAddressInNormalForm) {
  struct Case {
    const char* queued;
    const char* location;
    bool https;
    const char* target;
  };
  const Case cases[] = {
      {"http://a.org/x", "http://a.org/y.html", false, "http://a.org/y.html"},
      {"http://a.org/x", "HTTP://A.ORG:80/y#f", false, "http://a.org/y"},
      {"http://a.org/x", "http://a.org/x", false, ""},     // no redirect
      {"http://a.org/x", "", false, ""},                   // unknown
      {"HTTP://A.org:80/x", "http://a.org/x", false, ""},  // another spelling only
      {"http://a.org/x", "https://a.org/x", false, ""},    // not followed
      {"http://a.org/x", "https://a.org/x", true, "https://a.org/x"},
      {"http://a.org/x", "ftp://a.org/x", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedirectTarget(c.queued, c.location, c.https), c.target)
        << c.queued << " -> " << c.location;
  }
}

}  // namespace
}  // namespace quarvel
