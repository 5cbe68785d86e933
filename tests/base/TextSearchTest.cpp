/*
 * Pins down the edge cases of the one-based text helpers: positions outside the text, ASCII-only
 * case folding, single-pass replacement, ordering and digit grouping.
 */
#include "base/TextSearch.h"

#include <gtest/gtest.h>

namespace quarvel::text {
namespace {

TEST(TextSearch, FindIsOneBasedAndFoldsOnlyAsciiLetters) {
  EXPECT_EQ(Find("<TITLE>x", "<title>"), 1);
  EXPECT_EQ(Find("ab<TiTlE>", "<title>", 2), 3);
  EXPECT_EQ(Find("ab<title>", "<title>", 4), 0);
  EXPECT_EQ(Find("\xC4x", "\xe4x"), 0);  // 0xC4 is not an upper-case letter here
  EXPECT_EQ(FindExact("aXa", "a", 2), 3);
  EXPECT_EQ(FindExact("abc", "c", -5), 3);
  // The low 32 bits of this start are zero, so narrowing it to 32 bits would wrongly find the "c".
  EXPECT_EQ(FindExact("abc", "c", 1LL << 40), 0);
  EXPECT_EQ(FindExact("abc", ""), 0);
}

TEST(TextSearch, CutsClampToTheText) {
  EXPECT_EQ(Copy("abcdef", 7, 3), "");
  EXPECT_EQ(Copy("abcdef", 5, 100), "ef");
  // Positions before the text use up the count: -1 to 2 covers only "a" and "b". Delete from 0
  // below works alike.
  EXPECT_EQ(Copy("abcdef", -1, 4), "ab");
  EXPECT_EQ(Copy("abcdef", 2, -1), "");
  std::string s = "abcdef";
  Delete(s, 5, 100);
  EXPECT_EQ(s, "abcd");
  Delete(s, 0, 2);
  EXPECT_EQ(s, "bcd");
  Insert(s, " ", 0);
  EXPECT_EQ(s, " bcd");
  Insert(s, "!", 99);
  EXPECT_EQ(s, " bcd!");
}

TEST(TextSearch, ReplaceAllIsOnePass) {
  EXPECT_EQ(ReplaceAll("a\\\\/b", "\\/", ""), "a\\b");
  // The output is not searched again, which would shrink it to "a".
  EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "aa");
}

TEST(TextSearch, TrimsBlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a\tb  "), "a\tb");
  EXPECT_EQ(TrimLeftBlanks("   "), "");
}

TEST(TextSearch, NoCaseOrderBreaksTiesByBytes) {
  EXPECT_TRUE(LessNoCase(".asp", ".COM"));
  // Equal apart from case, so bytes decide: "C" sorts before "c".
  EXPECT_TRUE(LessNoCase(".COM", ".com"));
  EXPECT_FALSE(LessNoCase(".com", ".COM"));
  EXPECT_TRUE(EqualsNoCase("Unknown", "UNKNOWN"));
}

// Eight digits or more than seven in general are outside the grouped range, so "12345678" comes
// back unchanged.
TEST(FormatCountTest, GroupsFourToSevenDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"0", "0"},
               {"999", "999"},
               {"1234", "1,234"},
               {"123456", "123,456"},
               {"1234567", "1,234,567"},
               {"12345678", "12345678"}};
  for (const auto& c : cases) EXPECT_EQ(FormatCount(std::string_view(c.in)), c.out) << c.in;
  EXPECT_EQ(FormatCount(std::int64_t{1000000}), "1,000,000");
}

}  // namespace
}  // namespace quarvel::text
