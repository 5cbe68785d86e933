// Link values made into addresses: cleaning, resolution against a base by
// the generic syntax, and the normal form of the result.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/UrlResolve.h"

namespace quarvel {
namespace {

TEST(CleanLinkValue, DropsOuterBlanksAndInnerLineBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a.html ", "a.html"},
      {"\t\r\n/x\n", "/x"},
      {"/a\tb\r\nc.html", "/abc.html"},
      {"a b.html", "a b.html"},  // an inner space stays (and is encoded later)
      {"\x01\x1f/y\x7f", "/y\x7f"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& [value, cleaned] : cases) {
    EXPECT_EQ(CleanLinkValue(value), cleaned) << value;
  }
}

TEST(ResolveReference, NormalFormOfHostsPortsAndFragments) {
  struct Case {
    const char* reference;
    const char* base;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"HTTP://WWW.Example.COM/A.html", "http://x.org/", "http://www.example.com/A.html"},
      {"http://Example.com:80/", "http://x.org/", "http://example.com/"},
      {"https://example.com:443/a", "http://x.org/", "https://example.com/a"},
      {"http://example.com:8080", "http://x.org/", "http://example.com:8080/"},
      {"https://example.com:80/", "http://x.org/", "https://example.com:80/"},
      {"//Other.ORG/p", "https://x.org/a/b", "https://other.org/p"},
      {"about", "http://x.org/a/b", "http://x.org/a/about"},
      {"/about", "http://x.org/a/b", "http://x.org/about"},
      {"page.php?id=1#top", "http://x.org/", "http://x.org/page.php?id=1"},
      {"#top", "http://X.org:80/a/b.html?q=1#old", "http://x.org/a/b.html?q=1"},
      {"", "http://x.org/a/", "http://x.org/a/"},
      {"a b.html", "http://x.org/", "http://x.org/a%20b.html"},
      {"\xc3\xa9.html", "http://x.org/", "http://x.org/%C3%A9.html"},
      {"mailto:Someone@Example.com", "http://x.org/", "mailto:Someone@Example.com"},
      {"JavaScript:void(0)", "http://x.org/", "javascript:void(0)"},
      {"http://[::1]:8080/x", "http://x.org/", "http://[::1]:8080/x"},
      {"/x", "not an address", std::nullopt},
      {"http://exa mple.com/", "http://x.org/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveReference(c.reference, c.base), c.resolved) << c.reference << " @ " << c.base;
  }
}

// References whose result can be written down directly (absolute ones in
// normal form, paths joined to a plain base) skip the parser; whatever way a
// reference takes, the result must be the parser's.
TEST(ResolveReference, ShortcutsGiveWhatTheParserGives) {
  const char* const references[] = {
      // absolute
      "http://www.alpha.org/private/page0.htm",
      "https://x.org/a/b.html?q=1&r=(2)",
      "http://127.0.0.1:8080/a",
      "http://127.0.0.1/",
      "http://0.0.0.0/",
      "http://host:80/",
      "https://host:443/",
      "https://host:80/",
      "http://host:080/",
      "http://host:65535/",
      "http://host:65536/",
      "http://127.1/",
      "http://0x7f.0.0.1/",
      "http://2130706433/",
      "http://1.2.3.a/",
      "http://1.2.3.4.5/",
      "http://999.1.1.1/",
      "http://01.2.3.4/",
      "http://a..b/",
      "http://a.b./",
      "http://Mixed.Case.org/A/B",
      "HTTP://x.org/a",
      "http://u:p@host/",
      "http://host",
      "http://host?x=1",
      "http://host/?",
      "http://host/a?b?c=/d",
      "http://host/a/./b",
      "http://host/a/../b",
      "http://host/a/..",
      "http://host//x",
      "http://host/a//b",
      "http://host/%41%2e",
      "http://host/~user/a-b_c.d;p=1,2*+$!'@:",
      "http://host/a b",
      "http://host/a\\b",
      "http://host/\xc3\xa9",
      "http://host/a#frag",
      "http://[::1]:8080/x",
      "http://exa mple.com/",
      // relative
      "",
      "#top",
      "page3.htm",
      "dir/page.htm?q=1&r=2",
      "dir/",
      "/",
      "/rooted/a.html",
      "/a:b",
      "a:b",
      "1a:b",
      "http:g",
      "mailto:x@y.org",
      "?q=1",
      "?",
      "a?",
      "a?b/c",
      "//other.org/p",
      ".",
      "./a",
      "../a",
      "a/../b",
      "a//b",
      "a%20b",
      "a b",
      "a\\b",
      "\xc3\xa9.html",
      "~user/",
  };
  const char* const bases[] = {
      "http://x.org/a/b",     "https://y.org:8443/",
      "http://x.org/a/b?q=1", "http://x.org",
      "http://X.org:80/dir/", "http://u:p@x.org/a/",
      "http://x.org/a%20b/c", "http://127.0.0.1:8080/d/e.html",
  };
  for (const char* base : bases) {
    for (const char* reference : references) {
      EXPECT_EQ(ResolveReference(reference, base), ResolveByParser(reference, base))
          << reference << " @ " << base;
    }
  }
}

TEST(ResolveReference, OriginAndPathOfTheResult) {
  EXPECT_EQ(OriginOf("http://x.org:81/a/b?c/d"), "http://x.org:81");
  EXPECT_EQ(OriginOf("http://x.org?q"), "http://x.org");
  EXPECT_EQ(OriginOf("mailto:a@b"), "");
  EXPECT_EQ(PathOf("http://x.org:81/a/b.jpg?c/d.html"), "/a/b.jpg");
  EXPECT_EQ(PathOf("http://x.org/"), "/");
  EXPECT_EQ(PathOf("mailto:a@b"), "");
}

}  // namespace
}  // namespace quarvel
