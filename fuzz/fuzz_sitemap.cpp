// Fuzzes sitemap reading (XML, text lists and gzip by the first bytes) and the
// robots.txt Sitemap lines: whatever the bytes, a reading stays within its
// bounds, keeps only addresses on the sitemap's host that can stand in a
// link, and names every address it leaves out with one of its reasons.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "crawl/Sitemaps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace quarvel;
  FuzzedDataProvider in(data, size);
  const std::string sitemapUrl = in.ConsumeBool() ? std::string("http://www.a.org/sitemap.xml")
                                                  : in.ConsumeRandomLengthString(60);
  const std::string body = in.ConsumeRemainingBytesAsString();

  const SitemapReading reading = ReadSitemap(body, sitemapUrl);
  Check(reading.addresses.size() + reading.sitemaps.size() <= kSitemapMaxAddresses);
  Check(reading.index ? reading.addresses.empty() : reading.sitemaps.empty());
  for (const auto* list : {&reading.addresses, &reading.sitemaps}) {
    for (const std::string& address : *list) {
      Check(OnSitemapHost(address, sitemapUrl));
      Check(address.find_first_of("\" >") == std::string::npos);
    }
  }
  Check(reading.leftOut.size() <= kSitemapMaxAddresses);
  if (reading.moreLeftOut > 0) Check(reading.leftOut.size() == kSitemapMaxAddresses);
  for (const SitemapLeftOut& left : reading.leftOut) {
    Check(left.reason == "other-host" || left.reason == "not-http" || left.reason == "not-a-link" ||
          left.reason == "over-limit");
  }
  for (const std::string& line : SitemapLinesOf(body)) Check(!line.empty());
  return 0;
}
