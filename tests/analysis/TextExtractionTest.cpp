#include "analysis/TextExtraction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LiteralRemoveHtml.h"
#include "support/Fakes.h"

namespace quarvel {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << '"' << c.input << '"';
}

TEST(ExtractTitle, CutsBetweenTheTags) {
  const std::vector<Case> cases = {
      {"<TITLE>Home</TITLE>", "Home"},
      {"<html><head><title>A &amp; B</title></head>", "A &amp; B"},
      {"<title>Our\r\nProducts</title>", "Our\r\nProducts"},
      {"<title></title>x", ""},
      {"<title>no end", ""},
      {"no title at all", ""},
      // With attributes "<title>" is not found: the title runs from position 7.
      {"<title lang=en>Shop</title>", " lang=en>Shop"},
      // ... to the first "</title>" at or after position 7.
      {"ab</title>cd</title>", "tle>cd"},
      {"<title>\xC4pfel <B>gut</B></title>", "\xC4pfel <B>gut</B>"},
      {"<title>" + std::string(200, 'x') + "</title>", std::string(120, 'x')},
      {"<title>" + std::string(120, 'y') + "</title>", std::string(120, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractTitle(c.input), c.expected) << c;
}

TEST(ExtractTitle, HugeTitleIsCutTo120) {
  const std::string page = "<title>" + std::string(10 << 20, 'z') + "</title>";
  EXPECT_EQ(ExtractTitle(page), std::string(120, 'z'));
  EXPECT_EQ(ExtractTitle(std::string(10 << 20, '<')), "");
}

TEST(ExtractMeta, DescriptionValue) {
  const std::string longValue(5000, 'v');
  const std::vector<Case> cases = {
      {"<meta name=\"description\" content=\"Tools & parts\">", "Tools & parts"},
      {"<meta name=\"Description\" CONTENT=\"X\">", "X"},
      {"<META NAME=\"DESCRIPTION\" CONTENT=\"Keeps Case\">", "Keeps Case"},
      // The name must be quoted exactly so.
      {"<meta name=description content=\"X\">", ""},
      {"<meta name='description' content=\"X\">", ""},
      // No content=" after the marker: the text comes back whole.
      {"<meta name=\"description\" value=\"x\">rest",
       "<meta name=\"description\" value=\"x\">rest"},
      // The first content=" after the marker, even of a later tag.
      {"<meta name=\"description\"><meta name=\"x\" content=\"B\">", "B"},
      // The value ends at the nearer of quote and ">", and is empty when either is missing.
      {"<meta name=\"description\" content=\"a>b\">", "a"},
      {"<meta name=\"description\" content=\"abc", ""},
      {"<meta name=\"description\" content=\"abc\"", ""},
      {"<meta name=\"description\" content=\"\">", ""},
      {"<meta name=\"description\" content=\"" + longValue + "\">", std::string(3991, 'v')},
      {"<meta name=\"description\" content=\"\xE9t\xE9\">", "\xE9t\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractMetaDescription(c.input), c.expected) << c;
}

TEST(ExtractMeta, KeywordsValue) {
  const std::vector<Case> cases = {
      {"<META NAME=\"KEYWORDS\" CONTENT=\"tools, parts\">", "tools, parts"},
      {"<meta name=\"description\" content=\"d\">", ""},
      {"<meta name=\"keywords\">body", "<meta name=\"keywords\">body"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractMetaKeywords(c.input), c.expected) << c;
}

TEST(StripTags, DropsTagsAndLineFeeds) {
  const std::vector<Case> cases = {
      {"a<b>c", "ac"},
      {"a < b > c", "a  c"},
      {"one\r\ntwo\nthree", "one twothree"},
      {"keep<open tag with no end", "keep"},
      {"<", ""},
      {"a>b", "a>b"},
      {"<a\r\nhref=x>t", "t"},
      {"\xFF<\x80>\xFE", "\xFF\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTags(c.input), c.expected) << c;
}

TEST(CollapseRuns, OneOfEachRun) {
  EXPECT_EQ(CollapseRuns("a   b  c ", ' '), "a b c ");
  EXPECT_EQ(CollapseRuns("   ", ' '), " ");
  EXPECT_EQ(CollapseRuns("xxaxx", 'x'), "xax");
  EXPECT_EQ(CollapseRuns("", ' '), "");
}

TEST(RemoveHtml, Cases) {
  const std::vector<Case> cases = {
      // Short results keep the one leading blank.
      {"Home", " Home"},
      {"", " "},
      {"<TITLE>Home</TITLE>", " "},
      {"Our\r\nProducts", "Our Products"},
      {"a<!-- x > y -->b", "a y -->b"},
      {"x&nbsp;y&copy;z", "x y z"},
      {"x&NBSP;y&Copy;z", "x y z"},
      {"a&nbspb and more", "a& b and more"},
      {"Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"<html><body><p>Hello,\tworld</p></body></html>", "Hello, world"},
      // Title elements go whole; without a closing tag only their "<".
      {"<title>T</title>Welcome here", "Welcome here"},
      {"<title>T and then some text", "title>T and then some text"},
      // Declarations end at their first ">"; "<!" without one is cut alone,
      // and the halves around it may meet in a new "<!".
      {"<!DOCTYPE html>Page text", "Page text"},
      {"<<!!x", " x"},
      {"ab<!cd", " abcd"},
      // Style blocks; without any ">" the marker goes and a blank takes its place.
      {"<style>p { color: red }</style>Text body", "Text body"},
      {"<STYLE type=x>p{}</Style >after style", "after style"},
      {"a<stylex", " a x"},
      // Script blocks; without "</script" only the opening tag goes.
      {"<script>var a = 1 < 2;</script>After it", "After it"},
      {"<script>alert(1) and more", "alert(1) and more"},
      {"a<scriptb", " a b"},
      // Select blocks take their option texts with them.
      {"Pick<select name=s><option>One<option>Two</select>done", "Pick done"},
      {"Pick<select name=s><option>One", "Pick name=s>One"},
      {"a < b > c", " a c"},
      {"unclosed <tag and the rest", "unclosed "},  // trailing blanks stay
      {"\xC4rger <b>\xFC</b>ber",
       "\xC4rger \xFC"
       "ber"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoveHtml(c.input), c.expected) << c;
    EXPECT_EQ(literal::RemoveHtml(c.input), c.expected) << "literal " << c;
  }
}

TEST(RemoveHtml, StopBeforeTheCallGivesOneBlank) {
  bool stop = true;
  const Interrupt interrupt{nullptr, &stop};
  EXPECT_EQ(RemoveHtml("<p>Some long text here</p>", interrupt), " ");
  EXPECT_EQ(literal::RemoveHtml("<p>Some long text here</p>", interrupt), " ");
}

// Random pages made of the markers the removal looks for, in any case, whole
// and broken, with line ends and 8-bit bytes.
std::string RandomPage(std::mt19937& rng, int tokens) {
  static const std::vector<std::string> pieces = {
      "<title>",  "</title>", "<title",    "</title",  "<tit",      "<!",      "<!--",
      "-->",      ">",        "<",         "!",        "<style",    "</style", "<style>",
      "</style>", "<script",  "</script",  "<script>", "</script>", "<select", "</select>",
      "</select", "<sel",     "&nbsp;",    "&nbsp",    "nbsp",      "&copy;",  "&copy",
      "&",        "\r\n",     "\r",        "\n",       "\t",        " ",       "  ",
      "a",        "word",     "x y",       "<b>",      "</b>",      "<p>",     "\x80",
      "\xC4",     "\xFF",     "\xE9t\xE9", "<<",       "<!!",       ">>"};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(pieces.size()) - 1);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string page;
  for (int i = 0; i < tokens; ++i) {
    std::string piece = pieces[pick(rng)];
    for (char& ch : piece) {
      if (coin(rng) == 0) ch = text::UpperAZ(ch);
    }
    page += piece;
  }
  return page;
}

// Random bytes from the characters the markers are made of.
std::string CharacterSoup(std::mt19937& rng, int length) {
  static const std::string alphabet = "<<<>>!!/&; \r\n\ttTiIlLeEsSyYcCrRpPnNbBoOaA\x80\xC4\xFF";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string page;
  for (int i = 0; i < length; ++i) page += alphabet[pick(rng)];
  return page;
}

TEST(RemoveHtml, MatchesThePassByPassRemovalOnRandomPages) {
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<int> length(0, 60);
  for (int i = 0; i < 20000; ++i) {
    const std::string page = RandomPage(rng, length(rng));
    ASSERT_EQ(RemoveHtml(page), literal::RemoveHtml(page)) << "page: " << page;
  }
  std::uniform_int_distribution<int> soupLength(0, 300);
  for (int i = 0; i < 20000; ++i) {
    const std::string page = CharacterSoup(rng, soupLength(rng));
    ASSERT_EQ(RemoveHtml(page), literal::RemoveHtml(page)) << "page: " << page;
  }
}

TEST(RemoveHtml, MatchesThePassByPassRemovalOnPagesWithManyCuts) {
  // Enough cuts per step that the removal pumps in the middle of its steps.
  std::mt19937 rng(7);
  for (int i = 0; i < 6; ++i) {
    const std::string page = RandomPage(rng, 1500);
    ASSERT_EQ(RemoveHtml(page), literal::RemoveHtml(page)) << "page: " << page;
  }
  std::string entities;
  for (int i = 0; i < 700; ++i) entities += "a&nbsp;<!x>";
  EXPECT_EQ(RemoveHtml(entities), literal::RemoveHtml(entities));
  EXPECT_EQ(RemoveHtml(std::string(600, '<') + std::string(600, '!')), " ");
}

// Stopping at any pump but the last gives " "; the last pump comes after the
// last StopFlag test, so a stop there leaves the result whole.
template <typename Remove>
void CheckStopAtEveryPump(const std::string& page, Remove remove) {
  testing::FakePump pump;
  bool stop = false;
  const Interrupt interrupt{&pump, &stop};
  const std::string whole = remove(page, interrupt);
  const int pumps = pump.count;
  ASSERT_GE(pumps, 6);
  for (int at = 1; at <= pumps; ++at) {
    testing::FakePump stopper;
    bool flag = false;
    stopper.onPump = [&](int n) {
      if (n == at) flag = true;
    };
    const std::string result = remove(page, Interrupt{&stopper, &flag});
    EXPECT_EQ(result, at < pumps ? std::string(" ") : whole) << "stop at pump " << at;
  }
}

TEST(RemoveHtml, StopAtAnyPumpGivesOneBlank) {
  std::string heavy;
  for (int i = 0; i < 300; ++i) heavy += "<b>x</b>&nbsp;<!-- c -->";
  for (const std::string& page : {std::string("<title>T</title><p>Body text</p>"), heavy}) {
    CheckStopAtEveryPump(page,
                         [](const std::string& p, const Interrupt& i) { return RemoveHtml(p, i); });
  }
  CheckStopAtEveryPump(
      "<title>T</title><p>Body&nbsp;text</p>",
      [](const std::string& p, const Interrupt& i) { return literal::RemoveHtml(p, i); });
}

TEST(RemoveHtml, SurvivesDegeneratePages) {
  EXPECT_EQ(RemoveHtml(std::string(50 << 20, '<')), " ");
  // Openers without closers, many times over: linear, and as the passes give.
  std::string openers;
  for (int i = 0; i < 200; ++i) openers += "<title><style<script<select<!";
  EXPECT_EQ(RemoveHtml(openers), literal::RemoveHtml(openers));
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<title><style<script<select<!";
  EXPECT_FALSE(RemoveHtml(many).empty());
}

}  // namespace
}  // namespace quarvel
