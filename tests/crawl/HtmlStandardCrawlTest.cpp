// Read as HTML does, a page's character set may come from its Content-Type
// header: the stored title is UTF-8 whatever the page was sent in.

#include <gtest/gtest.h>

#include <string>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using testing::HttpResponse;

TEST(HtmlStandardCrawl, TheContentTypesCharsetDecidesThePagesText) {
  struct Case {
    int htmlStandard;
    const char* contentType;
    std::string title;  // as stored
  };
  // "\xc1\xc2" is "аб" in KOI8-R and "ÁÂ" in windows-1252, which a page
  // that declares nothing and is no UTF-8 is read as.
  const Case cases[] = {
      {1, "text/html; charset=koi8-r", "\xd0\xb0\xd0\xb1 page"},
      {1, "text/html", "\xc3\x81\xc3\x82 page"},
      {0, "text/html; charset=koi8-r", "\xc1\xc2 page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    testing::Session s;
    s.settings.HtmlStandard = c.htmlStandard;
    s.server.Serve("www.a.org", "/1.htm",
                   HttpResponse::Page(
                       "<html><head><title>\xc1\xc2 page</title><meta name=\"description\" "
                       "content=\"A page sent in an 8-bit set.\"></head><body>Text.</body></html>",
                       c.contentType));
    s.Queue({"http://www.a.org/1.htm"});
    s.crawler.RunSession();
    const auto records = testing::Records(s.data.Pages());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], c.title);
  }
}

// A UTF-16 page is full of NUL bytes: read as HTML does, it is converted
// from the body as it arrived, not from the page text.
TEST(HtmlStandardCrawl, AUtf16PageIsReadWhole) {
  const std::string html =
      "<html><head><title>Caf\xc3\xa9 notes</title><meta name=\"description\" "
      "content=\"A page sent as UTF-16.\"></head><body>Text.</body></html>";
  // UTF-16LE with its byte order mark: each of these characters is one unit.
  std::string body = "\xff\xfe";
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html.compare(i, 2, "\xc3\xa9") == 0) {
      body += std::string("\xe9\x00", 2);
      ++i;
    } else {
      body += html[i];
      body += '\0';
    }
  }
  testing::Session s;
  s.settings.HtmlStandard = 1;
  s.server.Serve("www.a.org", "/1.htm", HttpResponse::Page(body));
  s.Queue({"http://www.a.org/1.htm"});
  s.crawler.RunSession();
  const auto records = testing::Records(s.data.Pages());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][0], "Caf\xc3\xa9 notes");
}

}  // namespace
}  // namespace quarvel
