#pragma once

// Links found and resolved as browsers do (FOLLOWING URLSTANDARD=1): the
// href of <a> and <area> and the src of <frame> and <iframe>, in any quotes
// or none, cleaned of blanks and line breaks, resolved against the page's
// <base href> or else the address the page was finally served from, and
// used exactly as resolved. The follow rules then look at the resolved
// address: its scheme, the skipped extensions, depth, domain extensions,
// no-follow domains, question mark, excluded texts and Internal Only.
//
// With OUTPUT HTMLSTANDARD on the tags are those HTML's tokenizer reads
// (comments, scripts and the like hold none); with it off, every "<" that
// starts one of those tags is read, outside comments. Either way the
// attributes are read by html::TagAttributes' rules.

#include <string>
#include <string_view>
#include <vector>

#include "analysis/Links.h"

namespace quarvel {

// The link values of a page in page order and its first <base href> value
// (empty when it has none), as written but with character references
// decoded.
struct PageLinkValues {
  std::vector<std::string> links;
  std::string base;
  bool hasBase = false;
};
PageLinkValues FindLinkValues(std::string_view page, bool htmlStandard);

// The passes of link extraction on the page by these rules. The reasons
// beyond those of LinkPass's list:
//   "unresolvable"        the value makes no address against the base
//   "scheme"              the address is not one the robot fetches (http://,
//                         and https:// with FOLLOWING HTTPS on; an https
//                         address with it off gives "pre-test: https://")
//   "skipped-extension"   the path ends in an entry of SKIPEXT
void ExtractStandardLinks(LinkContext& context);

}  // namespace quarvel
