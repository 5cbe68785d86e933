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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// What the follow rules of these links read of the settings, as they read
// it: the skipped extensions and no-follow domains lowered, empty skipped
// extensions left out. Two records that compare equal turn the same links
// away.
struct LinkRules {
  bool https = false;             // FollowHttps
  std::vector<std::string> skip;  // SkipExtensions
  std::size_t longestSkip = 0;
  std::int64_t maxDepth = 0;          // MaxDepth
  std::vector<std::string> domains;   // DomainExtensions
  std::vector<std::string> noFollow;  // NoFollowDomains
  bool questionLinks = false;         // FollowQuestionLinks
  bool internalOnly = false;          // InternalOnly
  bool operator==(const LinkRules&) const = default;
};
LinkRules LinkRulesOf(const CrawlSettings& settings);

// One link value after every step that needs no table: cleaned, resolved
// and judged by the follow rules.
struct ResolvedLink {
  bool tooLong = false;             // longer than kMaxCandidateLength: not read
  std::string candidate;            // the cleaned value
  std::optional<std::string> link;  // the resolved address, when it makes one
  std::string_view reason;          // the rule that keeps it out; empty: ask the tables
};

// The link values of a page resolved for one page address, one address it
// was served from and one set of rules (which link extraction compares
// before it takes them).
struct ResolvedLinks {
  std::string pageUrl;
  std::string served;  // the address the links resolve against before <base href>
  std::shared_ptr<const LinkRules> rules;
  std::vector<ResolvedLink> links;  // one per value, in page order
};
// Resolves every value of `values` as ExtractStandardLinks does; a pure
// function that any thread may call.
ResolvedLinks ResolveLinkValues(const PageLinkValues& values, const std::string& pageUrl,
                                std::string_view servedFrom,
                                std::shared_ptr<const LinkRules> rules);

// The passes of link extraction on the page by these rules. The reasons
// beyond those of LinkPass's list:
//   "unresolvable"        the value makes no address against the base
//   "scheme"              the address is not one the robot fetches (http://,
//                         and https:// with FOLLOWING HTTPS on; an https
//                         address with it off gives "pre-test: https://")
//   "skipped-extension"   the path ends in an entry of SKIPEXT
void ExtractStandardLinks(LinkContext& context);

}  // namespace quarvel
