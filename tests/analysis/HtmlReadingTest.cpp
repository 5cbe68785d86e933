// Pages read by HTML's rules ([OUTPUT] HTMLSTANDARD=1): the tokenizer's
// attributes, character references, raw text, the fields of a page, the
// contact address and the character set.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/Charset.h"
#include "analysis/HtmlFields.h"
#include "analysis/HtmlTokens.h"
#include "base/Utf8Text.h"

namespace quarvel {
namespace {

TEST(HtmlReferences, NamedNumericInvalidAndUnterminated) {
  struct Case {
    const char* in;
    bool inAttribute;
    const char* out;
  };
  const Case cases[] = {
      {"a &amp; b", false, "a & b"},
      {"&AMP;&lt;&gt;&quot;&apos;", false, "&<>\"'"},
      {"3.9 &#8212; 3.11", false, "3.9 \xE2\x80\x94 3.11"},
      {"&#x2014;&#X2014;", false, "\xE2\x80\x94\xE2\x80\x94"},
      {"&eacute;t&eacute;", false, "\xC3\xA9t\xC3\xA9"},
      {"&copy 2024", false, "\xC2\xA9 2024"},     // legacy name, no ";"
      {"&notit;", false, "\xC2\xACit;"},          // longest legacy prefix
      {"&notin;", false, "\xE2\x88\x89"},         // the full name wins
      {"&nosuch; &", false, "&nosuch; &"},        // not a reference
      {"&#; &#x; &#xZ", false, "&#; &#x; &#xZ"},  // no digits: as written
      {"&#0;&#xD800;&#x110000;", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#128;&#x99;", false, "\xE2\x82\xAC\xE2\x84\xA2"},  // windows-1252's C1
      {"&#65", false, "A"},                                 // unterminated numeric
      {"?a=1&copy=2", true, "?a=1&copy=2"},                 // legacy name before "="
      {"?a=1&copy;=2", true, "?a=1\xC2\xA9=2"},
      {"x&ampy", true, "x&ampy"},
      {"x&ampy", false, "x&y"},
      {"&NotNestedGreaterGreater;", false, "\xE2\xAA\xA2\xCC\xB8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html::DecodeReferences(c.in, c.inAttribute), c.out) << c.in;
  }
}

TEST(HtmlTokens, AttributesInEveryForm) {
  struct Case {
    const char* tag;
    std::vector<html::Attribute> attributes;
  };
  const std::vector<Case> cases = {
      {"<meta content=\"x\" name=\"description\">", {{"content", "x"}, {"name", "description"}}},
      {"<META NAME='Keywords' CONTENT='a, b'>", {{"name", "Keywords"}, {"content", "a, b"}}},
      {"<a href=/x/y.html title=O'Brien>", {{"href", "/x/y.html"}, {"title", "O'Brien"}}},
      {"<a  href = \"q?a=1&amp;b=2\" >", {{"href", "q?a=1&b=2"}}},
      {"<input disabled value=\"a>b\">", {{"disabled", ""}, {"value", "a>b"}}},
      {"<a href=1 HREF=2>", {{"href", "1"}}},  // the first of a repeated name
      {"<br/>", {}},
      {"<img src=\"a.png\"/>", {{"src", "a.png"}}},
      {"<a href=x", {{"href", "x"}}},  // without its ">"
      {"</a href=x>", {}},             // an end tag has none
      {"<p =x>", {{"=x", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::vector<html::Attribute> got = html::TagAttributes(c.tag);
    ASSERT_EQ(got.size(), c.attributes.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.attributes[i].name);
      EXPECT_EQ(got[i].value, c.attributes[i].value);
    }
  }
}

std::string Body(const std::string& page) {
  return ReadHtmlFields(page).bodyText;
}

TEST(HtmlFields, RawTextCommentsAndBody) {
  struct Case {
    const char* page;
    const char* body;
  };
  const Case cases[] = {
      {"a<!-- x > y -->b", "ab"},
      {"a<!-->b<!--->c", "abc"},
      {"a<script>if (a<b && c>d) x = \"</p>\";</script>b", "ab"},
      {"a<style>p > b { }</style>b", "ab"},
      {"<textarea><b>&amp;</b></textarea>", "<b>&</b>"},
      {"<pre>&quot;x&quot; &gt; y</pre>", "\"x\" > y"},
      {"O'Brien &amp; Sons", "O'Brien & Sons"},
      {"a < b > c", "a < b > c"},
      {"one<p>two</p>three<b>fo</b>ur", "one two threefour"},
      {"x&nbsp;y &copy; z", "x y \xC2\xA9 z"},
      {"<select><option>A</option></select>after", "after"},
      {"<title>T</title>body", "body"},
      {"<SCRIPT>x</SCRIPT >y", "y"},
      {"<script>never closed", ""},
      {"<?xml version=\"1.0\"?><!DOCTYPE html>text", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.page), c.body) << c.page;
}

TEST(HtmlFields, TitleAndMetaInAnyForm) {
  const HtmlFields f = ReadHtmlFields(
      "<html><head><TITLE lang=en>What&#39;s New &#8212; Python &amp; C</TITLE>"
      "<meta content=\"Tools &amp; parts\" name=\"description\">"
      "<meta name='keywords' content='a,&quot;b&quot;'>"
      "<meta name=ROBOTS content=\"NoIndex, follow\"></head><body>x</body></html>");
  EXPECT_EQ(f.title, "What's New \xE2\x80\x94 Python & C");
  EXPECT_EQ(f.metaDescription, "Tools & parts");
  EXPECT_EQ(f.metaKeywords, "a,\"b\"");
  EXPECT_TRUE(RobotsContentHas(f.metaRobots, "noindex"));
  EXPECT_FALSE(RobotsContentHas(f.metaRobots, "nofollow"));
  EXPECT_EQ(f.bodyText, "x");
  // The title's raw text is no markup; 120 characters, never half of one.
  EXPECT_EQ(ReadHtmlFields("<title><b>x</b></title>").title, "<b>x</b>");
  std::string longTitle = "<title>";
  for (int i = 0; i < 130; ++i) longTitle += "\xC3\xA9";
  const std::string title = ReadHtmlFields(longTitle + "</title>").title;
  EXPECT_EQ(text::Utf8Length(title), 120u);
  EXPECT_EQ(title.size(), 240u);
  EXPECT_EQ(HtmlMetaRobots("<meta content=none name=robots><body>"), "none");
  EXPECT_TRUE(RobotsContentHas("none", "nofollow"));
  EXPECT_EQ(HtmlMetaRobots("<body><meta name=robots content=noindex>"), "");
}

TEST(HtmlContact, OnlyWhenThePageHasOne) {
  struct Case {
    const char* page;
    const char* email;
  };
  const Case cases[] = {
      {"<a href=\"mailto:jo@example.org\">Jo</a>", "jo@example.org"},
      {"<A HREF='MAILTO:Jo@Example.org?subject=Hi'>", "Jo@Example.org"},
      {"<a href=mailto:a@b.org,c@d.org>", "a@b.org"},
      {"<a href=\"mailto:jo&#64;example.org\">", "jo@example.org"},
      {"<p>Write to help@docs.example.com.</p>", "help@docs.example.com"},
      {"<a href=\"/contact\">Contact</a>", ""},
      {"no address at all; 3 @ 4", ""},
      {"<a href=\"mailto:\">x</a> text@host.org", "text@host.org"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HtmlContactAddress(ReadHtmlFields(c.page)), c.email) << c.page;
}

TEST(Charset, EachSniffingRule) {
  struct Case {
    std::string body;
    const char* contentType;
    const char* charset;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBFplain", "text/html; charset=iso-8859-2", "UTF-8"},  // BOM first
      {"caf\xE9", "text/html; charset=ISO-8859-2", "ISO-8859-2"},       // then the header
      {"caf\xE9", "text/html; charset=\"latin1\"", "WINDOWS-1252"},
      {"<meta charset=koi8-r>x", "", "KOI8-R"},  // then a META
      {"<meta http-equiv=Content-Type content='text/html; charset=Shift_JIS'>", "", "CP932"},
      {"<meta charset=utf-16>", "", "UTF-8"},
      {"<meta charset=no-such-set>caf\xC3\xA9", "", "UTF-8"},           // a wrong declaration
      {std::string(1100, ' ') + "<meta charset=koi8-r>", "", "UTF-8"},  // past 1024 bytes
      {"caf\xC3\xA9", "", "UTF-8"},                                     // valid UTF-8
      {"caf\xE9 \x93quoted\x94", "", "WINDOWS-1252"},                   // else windows-1252
      {"\xC3\x28", "text/html", "WINDOWS-1252"},                        // invalid UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffCharset(c.body, c.contentType), c.charset) << c.body.substr(0, 60);
  }
}

TEST(Charset, ConvertedToUtf8) {
  EXPECT_EQ(PageToUtf8("caf\xE9 \x80 \x93q\x94"),
            "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D");
  EXPECT_EQ(PageToUtf8("\xEF\xBB\xBF"
                       "abc"),
            "abc");
  EXPECT_EQ(PageToUtf8("<meta charset=koi8-r>\xF0\xD2\xC9", ""),
            "<meta charset=koi8-r>\xD0\x9F\xD1\x80\xD0\xB8");
  // A sequence the set does not define becomes U+FFFD.
  EXPECT_EQ(ConvertToUtf8("a\xFF"
                          "b",
                          "UTF-8"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));      // cut off
}

TEST(Utf8Text, CutsByCharacters) {
  EXPECT_EQ(text::Utf8Prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(text::Utf8Prefix("\xE2\x80\x94\xE2\x80\x94", 1), "\xE2\x80\x94");
  EXPECT_EQ(text::Utf8Prefix("ab", 5), "ab");
  EXPECT_EQ(text::Utf8Length("\xF0\x9F\x98\x80x"), 2u);
}

}  // namespace
}  // namespace quarvel
