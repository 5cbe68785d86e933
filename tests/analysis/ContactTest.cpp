/*
 * Runs a table of pages and site addresses through the contact lookup and compares the address
 * that comes back. The rows cover both outcomes, an address read from a mail link and one built
 * from the site.
 */
#include "analysis/Contact.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(ExtractContactAddress, Cases) {
  struct Case {
    const char* page;
    const char* site;
    const char* email;
  };
  const Case cases[] = {
      {"<a href=\"mailto:jo@example.com\">Mail</a>\r\n", "http://www.example.com",
       "jo@example.com"},
      {"<A HREF=\"MAILTO:Jo@Example.COM\">", "http://www.example.com", "Jo@Example.COM"},
      {"<a href=\"mailto:a@x.com, b@y.com\">", "http://h", "a@x.com"},
      {"<a href=\"mailto:a@x.com,b@y.com\">", "http://h", "a@x.com"},
      {"<a href=\"mailto:Jo Ann@example.com\">", "http://www.example.com", "webmaster@example.com"},
      {"<a href=\"mailto:a@x.com?subject=Hi\">", "http://h", "a@x.com?subject=Hi"},
      // Only the first mail link counts, even without an "@".
      {"<a href=\"mailto:nobody\"><a href=\"mailto:b@y.com\">", "http://h", "webmaster@h"},
      {"<a href=mailto:a@x.com>", "http://www.example.com", "webmaster@example.com"},
      {"<a href=\"mailto:a@x.com", "http://www.example.com", "webmaster@example.com"},
      {"<a href=\"mailto:\">", "http://h", "webmaster@h"},
      // The scheme of an https site is dropped whole.
      {"no mail link", "https://www.example.com", "webmaster@example.com"},
      {"", "HTTPS://www.example.com:8443", "webmaster@example.com:8443"},
      {"<a href=\"mailto:@\">", "http://h", "@"},
      {"", "http://www.example.com", "webmaster@example.com"},
      {"", "http://example.com:8080", "webmaster@example.com:8080"},
      {"", "http://WWW.example.com", "webmaster@WWW.example.com"},
      {"", "http://www.", "webmaster@"},
      {"", "http:", "webmaster@"},
      {"", "", "webmaster@"},
      {"href=\"mailto:", "http://h", "webmaster@h"},
  };
  for (const auto& c : cases) {
    // Names the page in a failure message, since all rows share the one check below.
    SCOPED_TRACE(c.page);
    EXPECT_EQ(ExtractContactAddress(c.page, c.site), c.email);
  }
}

}  // namespace
}  // namespace quarvel
