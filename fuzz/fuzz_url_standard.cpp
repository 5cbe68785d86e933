// Links resolved as browsers do, on arbitrary bytes. The first byte sets a
// few options, the second picks the page URL, the rest is the page. The scan
// must end, and every link it adds must be a followed address in the normal
// form: no fragment, no blanks or line breaks, and resolving it again
// against anything gives it back unchanged. Every candidate resolves to
// what the parser alone makes of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "analysis/UrlResolve.h"
#include "base/WebScheme.h"

namespace {

using namespace quarvel;

const char* const kUrls[] = {"http://www.example.com/dir/index.htm",
                             "http://a/b/c/d;p?q",
                             "HTTP://Example.COM:80/a/b/",
                             "https://secure.example.com/x/?y#z",
                             "http://[::1]:8080/p/",
                             "http://www.example.com",
                             "example.com",
                             ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::string url = kUrls[data[1] % (sizeof kUrls / sizeof kUrls[0])];
  const std::string page(reinterpret_cast<const char*>(data + 2), size - 2);

  CrawlSettings settings;
  settings.UrlStandard = 1;
  settings.DomainExtensions = {".com", ".edu", ".net", ".org", "a", "1]"};
  settings.SkipExtensions = {".png", ".tar.gz", ""};
  settings.FollowQuestionLinks = flags & 1;
  settings.InternalOnly = (flags >> 1) & 1;
  settings.MaxDepth = (flags >> 2) & 3;
  settings.HtmlStandard = (flags >> 4) & 1;
  settings.FollowHttps = (flags >> 5) & 1;

  MemoryLinkTables tables;
  bool mayBeSaved = true;
  std::vector<LinkPass> trace;
  LinkContext context{page, url, settings, tables, mayBeSaved};
  context.trace = &trace;
  ExtractLinks(context);
  for (const LinkPass& pass : trace) {
    Check(ResolveReference(pass.candidate, url) == ResolveByParser(pass.candidate, url));
    Check(pass.reason.empty() == (pass.result == LinkPass::Result::Added));
    if (pass.result != LinkPass::Result::Added) continue;
    const std::string& link = pass.link;
    Check(IsWebAddress(link, settings.FollowHttps == 1));
    Check(link.find_first_of("# \t\r\n") == std::string::npos);
    Check(ResolveReference("", link) == link);
    Check(ResolveReference(link, "http://other.example.org/x/y") == link);
  }
  return 0;
}
