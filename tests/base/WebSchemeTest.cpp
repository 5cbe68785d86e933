#include "base/WebScheme.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(WebScheme, LengthOfTheFollowedSchemes) {
  struct Case {
    const char* url;
    text::Pos withoutHttps;
    text::Pos withHttps;
  };
  const Case cases[] = {
      {"http://a.com/", 7, 7}, {"HTTP://a.com", 7, 7},  {"https://a.com/", 0, 8},
      {"HtTpS://a.com", 0, 8}, {"http://", 7, 7},       {"https://", 0, 8},
      {"http:/a.com", 0, 0},   {"https:/a.com", 0, 0},  {"httpss://a.com", 0, 0},
      {"ftp://a.com", 0, 0},   {" http://a.com", 0, 0}, {"", 0, 0},
      {"http", 0, 0},          {"www.a.com", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WebSchemeLength(c.url, false), c.withoutHttps);
    EXPECT_EQ(WebSchemeLength(c.url, true), c.withHttps);
    EXPECT_EQ(IsWebAddress(c.url, false), c.withoutHttps > 0);
    EXPECT_EQ(IsWebAddress(c.url, true), c.withHttps > 0);
  }
}

TEST(WebScheme, FindsTheFirstFollowedSchemeFromAPosition) {
  struct Case {
    const char* lowerText;
    text::Pos from;
    text::Pos withoutHttps;
    text::Pos withHttps;
  };
  const Case cases[] = {
      {"go?u=http://b.com/", 1, 6, 6},
      {"go?u=https://b.com/", 1, 0, 6},
      {"https://a.com/?u=http://b.com/", 1, 18, 1},
      {"https://a.com/?u=http://b.com/", 2, 18, 18},
      {"http://a.com/?u=https://b.com/", 2, 0, 17},
      {"httphttps://x", 1, 0, 5},
      {"http:http://x", 1, 6, 6},
      {"https:/x https//x http:/x", 1, 0, 0},
      {"http://", 1, 1, 1},
      {"http://", 2, 0, 0},
      {"http://", 0, 1, 1},  // below 1 means the start
      {"http://", 99, 0, 0},
      {"", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lowerText) + " from " + std::to_string(c.from));
    EXPECT_EQ(FindWebScheme(c.lowerText, c.from, false), c.withoutHttps);
    EXPECT_EQ(FindWebScheme(c.lowerText, c.from, false),
              text::FindExact(c.lowerText, "http://", c.from));
    EXPECT_EQ(FindWebScheme(c.lowerText, c.from, true), c.withHttps);
  }
}

}  // namespace
}  // namespace quarvel
