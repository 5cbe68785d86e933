// Link extraction and the contact address on arbitrary bytes. The first byte
// sets a few options, the second picks the page URL, the rest is the page.
// Both operations must stay inside their texts and end; on small pages link
// extraction must also give what the word-for-word scan gives: the same
// passes (with their reasons), the same tables, the same found-links lines
// and save flag.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../tests/analysis/LiteralLinks.h"
#include "FuzzSupport.h"
#include "analysis/Contact.h"
#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"

namespace {

using namespace quarvel;

// Besides ordinary page addresses, the list holds ones without a scheme, path or host, an empty
// one and one with a port, so that splitting the URL into root, directory and site meets its edge
// cases.
const char* const kUrls[] = {"http://www.example.com/dir/index.htm",
                             "http://example.com/",
                             "http://www.example.com",
                             "HTTP://Example.COM/a/b/",
                             "example.com",
                             "",
                             "http://",
                             "http:///x",
                             "http://a.b/c.htm?x=1",
                             "https://secure.example.com/x/",
                             "http://www.example.com:8080/p/"};

// All that one scan writes. Each scan needs a fresh one, since links left in the tables by an
// earlier scan would come out as duplicates.
struct Outcome {
  std::vector<LinkPass> trace;
  MemoryLinkTables tables;
  std::set<std::string> found;
  // Starts true because the scan only clears it, when the page's root contains an entry of
  // ExcludeSaveDomains.
  bool mayBeSaved = true;
};

void Run(Outcome& out, const std::string& page, const std::string& url,
         const CrawlSettings& settings, bool literal) {
  LinkContext context{page, url, settings, out.tables, out.mayBeSaved};
  context.foundLinks = &out.found;
  context.trace = &out.trace;
  // Known beforehand, so the already-in-track branch can be reached: on the first URL an empty
  // href resolves to this very folder.
  out.tables.track.insert("http://www.example.com/dir/");
  if (literal) {
    testing::LiteralExtractLinks(context);
  } else {
    ExtractLinks(context);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  // The modulo makes any byte a valid index: with 11 URLs, 255 picks entry 2.
  const std::string url = kUrls[data[1] % (sizeof kUrls / sizeof kUrls[0])];
  const std::string page(reinterpret_cast<const char*>(data + 2), size - 2);

  CrawlSettings settings;
  settings.DomainExtensions = {".com", ".edu", ".net", ".org"};
  settings.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  settings.FollowQuestionLinks = flags & 1;
  settings.InternalOnly = (flags >> 1) & 1;
  // Bits 2 and 3 give 0 to 3, where 0 switches the depth rule off.
  settings.MaxDepth = (flags >> 2) & 3;
  if (flags & 16) settings.NoFollowDomains = {"EXAMPLE.org", "b/"};
  if (flags & 32) settings.ExcludeSaveDomains = {"Example", "x"};
  // Every text ends with an empty entry, so this one lets any link with three or more slashes pass
  // the extension rule.
  if (flags & 64) settings.PageExtensions.push_back("");
  if (flags & 128) settings.DomainExtensions.push_back("");

  Outcome fast;
  Run(fast, page, url, settings, false);
  for (const LinkPass& pass : fast.trace) {
    Check(pass.candidate.size() <= page.size());
    // Links under seven characters are rejected as too short, so a shorter one must not reach the
    // tables.
    Check(pass.result == LinkPass::Result::Rejected || pass.link.size() >= 7);
    Check(pass.reason.empty() == (pass.result == LinkPass::Result::Added));
  }

  const std::string email = ExtractContactAddress(page, url);
  // The 10 is the length of "webmaster@", put before the host when the page has no usable mail
  // link; an empty URL gives exactly that.
  Check(email.size() <= page.size() + url.size() + 10);

  if (page.size() <= 512) {
    Outcome literal;
    Run(literal, page, url, settings, true);
    // Compared first, because the loop indexes both traces by the size of one.
    Check(fast.trace.size() == literal.trace.size());
    for (size_t i = 0; i < fast.trace.size(); ++i) {
      Check(fast.trace[i].candidate == literal.trace[i].candidate);
      Check(fast.trace[i].link == literal.trace[i].link);
      Check(fast.trace[i].result == literal.trace[i].result);
      Check(fast.trace[i].reason == literal.trace[i].reason);
    }
    // A pass is marked Added before its link is appended, so the trace alone would not show a lost
    // append.
    Check(fast.tables.que == literal.tables.que);
    Check(fast.tables.track == literal.tables.track);
    Check(fast.found == literal.found);
    Check(fast.mayBeSaved == literal.mayBeSaved);
  }
  return 0;
}
