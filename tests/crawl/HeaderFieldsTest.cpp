// The size and date of a response from its raw header lines.

#include "crawl/HeaderFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel {
namespace {

TEST(ParseHeaderFields, TakesTheFirstLengthAndTheLastDateTrimmedOrUnknown) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // after the status line
    std::string fileSize, lastModified;
  };
  const std::vector<Case> cases = {
      {"neither", {"Content-Type: text/html"}, "Unknown", "Unknown"},
      {"both",
       {"Content-Length: 120", "Last-Modified: Mon, 01 Jan 2001 10:00:00 GMT"},
       "120",
       "Mon, 01 Jan 2001 10:00:00 GMT"},
      {"the first length, the last date",
       {"Content-Length: 1", "Last-Modified: first", "Content-Length: 2", "Last-Modified: last"},
       "1",
       "last"},
      {"names without regard to case", {"content-LENGTH: 7", "last-modified: Tue"}, "7", "Tue"},
      {"no blank after the colon", {"Content-Length:7", "Last-Modified:Tue"}, "Unknown", "Unknown"},
      {"a name that ends in one counts",
       {"X-Content-Length: 77", "Content-Length: 5"},
       "77",
       "Unknown"},
      {"blanks and controls trimmed",
       {"Content-Length:   9 \t", "Last-Modified:  \x01Wed  "},
       "9",
       "Wed"},
      {"a value of blanks only is empty, not unknown", {"Content-Length:    "}, "", "Unknown"},
      {"an empty value is unknown", {"Content-Length: ", "Last-Modified: "}, "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {"HTTP/1.1 200 OK"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const HeaderFields fields = ParseHeaderFields(lines);
    EXPECT_EQ(fields.FileSize, c.fileSize);
    EXPECT_EQ(fields.LastModified, c.lastModified);
  }
  EXPECT_EQ(ParseHeaderFields({}).FileSize, "Unknown");
}

}  // namespace
}  // namespace quarvel
