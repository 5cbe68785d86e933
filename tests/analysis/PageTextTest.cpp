/*
 * Checks that PageTextFromBody ends every line in CR LF, whichever of CR, LF or CR LF the body
 * used, and stops at the first NUL.
 */
#include "analysis/PageText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel {
namespace {

TEST(PageTextFromBody, LinesEndInCrLf) {
  using namespace std::string_literals;
  // An unfinished last line gains a break, a finished one gains none. The s suffix keeps the bytes
  // after a NUL in the input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
      // LF then CR are two breaks; CR LF is one.
      {"a\n\rb", "a\r\n\r\nb\r\n"},
      {"a\r\r\nb", "a\r\n\r\nb\r\n"},
      {"\r\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\r\n\r\n", "a\r\n\r\n"},
      // The text ends at the first NUL.
      {"ab\0cd\r\n"s, "ab\r\n"},
      {"\0abc"s, ""},
      {"x\n\0y"s, "x\r\n"},
      {"\xC4\xFF\x80\r\n\t", "\xC4\xFF\x80\r\n\t\r\n"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(PageTextFromBody(body), expected) << '"' << body << '"';
  }
}

TEST(PageTextFromBody, LargeBodyWithBareLineFeeds) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "line\n";
  const std::string text = PageTextFromBody(body);
  // Each of the 100000 lines gains one CR, so 500000 characters become 600000.
  EXPECT_EQ(text.size(), body.size() + 100000);
  EXPECT_EQ(text.substr(text.size() - 12), "line\r\nline\r\n");
}

}  // namespace
}  // namespace quarvel
