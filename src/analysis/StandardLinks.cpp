#include "analysis/StandardLinks.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "analysis/HtmlTokens.h"
#include "analysis/Site.h"
#include "analysis/UrlResolve.h"
#include "base/TextSearch.h"
#include "base/WebScheme.h"

namespace quarvel {
namespace {

// The attribute that holds a link for each element that has one; "base"
// names the element whose href is the base of the others.
std::string_view LinkAttributeOf(std::string_view lowerName) {
  if (lowerName == "a" || lowerName == "area" || lowerName == "base") return "href";
  if (lowerName == "frame" || lowerName == "iframe") return "src";
  return {};
}

void Collect(PageLinkValues& values, std::string_view lowerName, const std::string* value) {
  if (value == nullptr) return;
  if (lowerName == "base") {
    if (!values.hasBase) {
      values.hasBase = true;
      values.base = *value;
    }
    return;
  }
  values.links.push_back(*value);
}

bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// The index of the ">" that ends the tag whose name ends at `from`: values in
// quotes may hold a ">" of their own. npos when the page ends first.
size_t TagEnd(std::string_view page, size_t from) {
  size_t i = from;
  while (i < page.size()) {
    const char ch = page[i];
    if (ch == '>') return i;
    if (ch == '=') {
      ++i;
      while (i < page.size() && static_cast<unsigned char>(page[i]) <= 0x20) ++i;
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        const size_t close = page.find(page[i], i + 1);
        if (close == std::string_view::npos) return close;
        i = close + 1;
      }
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

void FindLiteral(std::string_view page, PageLinkValues& values) {
  size_t at = page.find('<');
  while (at != std::string_view::npos) {
    if (page.substr(at, 4) == "<!--") {
      const size_t close = page.find("-->", at + 4);
      if (close == std::string_view::npos) return;
      at = page.find('<', close + 3);
      continue;
    }
    size_t nameEnd = at + 1;
    while (nameEnd < page.size() && IsNameChar(page[nameEnd])) ++nameEnd;
    const std::string name = text::LowerAZ(page.substr(at + 1, nameEnd - at - 1));
    const std::string_view attribute = LinkAttributeOf(name);
    if (attribute.empty()) {
      at = page.find('<', at + 1);
      continue;
    }
    const size_t end = TagEnd(page, nameEnd);
    if (end == std::string_view::npos) return;
    for (const html::Attribute& a : html::TagAttributes(page.substr(at, end - at + 1))) {
      if (a.name == attribute) {
        Collect(values, name, &a.value);
        break;
      }
    }
    at = page.find('<', end + 1);
  }
}

void FindByTokenizer(std::string_view page, PageLinkValues& values) {
  html::HtmlTokenizer tokenizer(page);
  html::Token token;
  while (tokenizer.Next(token)) {
    if (token.kind != html::TokenKind::StartTag) continue;
    const std::string_view attribute = LinkAttributeOf(token.name);
    if (attribute.empty()) continue;
    if (const html::RawAttribute* raw = token.Attribute(attribute)) {
      const std::string value = raw->Value();
      Collect(values, token.name, &value);
    }
  }
}

bool EndsWithNoCase(std::string_view text, std::string_view entry) {
  return !entry.empty() && text.size() >= entry.size() &&
         text::EqualsNoCase(text.substr(text.size() - entry.size()), entry);
}

bool Contains(std::string_view lowerText, std::string_view lowerNeedle) {
  return !lowerNeedle.empty() && lowerText.find(lowerNeedle) != std::string_view::npos;
}

namespace reason {
constexpr std::string_view kTooLong = "too-long";
constexpr std::string_view kUnresolvable = "unresolvable";
constexpr std::string_view kScheme = "scheme";
constexpr std::string_view kHttps = "pre-test: https://";
constexpr std::string_view kSkippedExtension = "skipped-extension";
constexpr std::string_view kDepth = "depth";
constexpr std::string_view kDomainExtension = "domain-extension";
constexpr std::string_view kNoFollowDomain = "no-follow-domain";
constexpr std::string_view kQuestionMark = "question-mark";
constexpr std::string_view kInternalOnly = "internal-only";
}  // namespace reason

// The address a page's links resolve against before its <base href>: where
// it was served from when that is a web address, else its own.
std::string ServedAddress(const std::string& pageUrl, std::string_view servedFrom) {
  return std::string(IsWebAddress(servedFrom, true) ? servedFrom : std::string_view(pageUrl));
}

// The steps of one page's links that need no table: the base, and for each
// value its cleaning, resolution and follow rules.
class LinkResolver {
 public:
  LinkResolver(const LinkRules& rules, std::string served, const PageLinkValues& values);
  ResolvedLink Resolve(const std::string& value) const;

 private:
  std::string_view FollowRuleFailure(const std::string& link) const;

  const LinkRules& rules_;
  std::string base_;
  std::optional<UrlBase> parsedBase_;
  std::string pageOrigin_;  // the base's origin lowered, before <base href>
};

LinkResolver::LinkResolver(const LinkRules& rules, std::string served, const PageLinkValues& values)
    : rules_(rules) {
  base_ = ResolveReference("", served).value_or(std::move(served));
  pageOrigin_ = text::LowerAZ(OriginOf(base_));
  if (values.hasBase) {
    // A base that makes no address leaves the page's own.
    if (auto resolved = ResolveReference(CleanLinkValue(values.base), base_)) {
      base_ = std::move(*resolved);
    }
  }
  parsedBase_.emplace(base_);
}

ResolvedLink LinkResolver::Resolve(const std::string& value) const {
  ResolvedLink out;
  if (value.size() > kMaxCandidateLength) {
    out.tooLong = true;
    out.reason = reason::kTooLong;
    return out;
  }
  out.candidate = CleanLinkValue(value);
  out.link = parsedBase_->Resolve(out.candidate);
  if (!out.link) {
    out.reason = reason::kUnresolvable;
  } else if (!IsWebAddress(*out.link, rules_.https)) {
    out.reason = IsWebAddress(*out.link, true) ? reason::kHttps : reason::kScheme;
  } else {
    out.reason = FollowRuleFailure(*out.link);
  }
  return out;
}

std::string_view LinkResolver::FollowRuleFailure(const std::string& link) const {
  const std::string_view path = PathOf(link);
  const std::string tail =
      text::LowerAZ(path.substr(path.size() - std::min(path.size(), rules_.longestSkip)));
  for (const std::string& entry : rules_.skip) {
    if (tail.ends_with(entry)) return reason::kSkippedExtension;
  }
  if (rules_.maxDepth != 0) {
    // "http://host/" is 1 deep, "http://host/a/b.html" 2.
    const auto depth = static_cast<std::int64_t>(std::count(path.begin(), path.end(), '/'));
    if (depth > rules_.maxDepth) return reason::kDepth;
  }
  // The end of the host, without a port (or with it, for an entry written
  // with one) and without a login.
  const std::string_view origin = OriginOf(link);
  std::string_view withPort = origin.substr(origin.find("://") + 3);
  if (const size_t at = withPort.rfind('@'); at != std::string_view::npos) {
    withPort.remove_prefix(at + 1);
  }
  const std::string_view host = WithoutPort(withPort);
  const bool domainPassed =
      std::any_of(rules_.domains.begin(), rules_.domains.end(), [&](const std::string& entry) {
        return EndsWithNoCase(host, entry) || EndsWithNoCase(withPort, entry);
      });
  if (!domainPassed) return reason::kDomainExtension;

  const std::string lowerLink = text::LowerAZ(link);
  for (const std::string& entry : rules_.noFollow) {
    if (Contains(lowerLink, entry)) return reason::kNoFollowDomain;
  }
  if (!rules_.questionLinks && Contains(lowerLink, "?")) return reason::kQuestionMark;
  if (const std::string_view excluded = ExcludedLinkText(lowerLink); !excluded.empty()) {
    return excluded;
  }
  if (rules_.internalOnly && text::LowerAZ(origin) != pageOrigin_) {
    return reason::kInternalOnly;
  }
  return {};
}

// Whether `lowered` is `raw` lowered A to Z, its empty entries left out when
// `skipEmpty` is set.
bool SameLowered(const std::vector<std::string>& lowered, const std::vector<std::string>& raw,
                 bool skipEmpty) {
  size_t i = 0;
  for (const std::string& entry : raw) {
    if (skipEmpty && entry.empty()) continue;
    if (i == lowered.size() || lowered[i].size() != entry.size()) return false;
    for (size_t k = 0; k < entry.size(); ++k) {
      if (lowered[i][k] != text::LowerAZ(entry[k])) return false;
    }
    ++i;
  }
  return i == lowered.size();
}

// Whether `rules` are LinkRulesOf(settings), found without building them:
// the cycle asks for every page whose links were resolved ahead.
bool SameRules(const LinkRules& rules, const CrawlSettings& settings) {
  return rules.https == (settings.FollowHttps == 1) && rules.maxDepth == settings.MaxDepth &&
         rules.questionLinks == (settings.FollowQuestionLinks == 1) &&
         rules.internalOnly == (settings.InternalOnly == 1) &&
         rules.domains == settings.DomainExtensions &&
         SameLowered(rules.skip, settings.SkipExtensions, true) &&
         SameLowered(rules.noFollow, settings.NoFollowDomains, false);
}

class StandardScan {
 public:
  explicit StandardScan(LinkContext& context) : c_(context) {}
  void Run();

 private:
  void TestSaveDomain();
  // The links resolved ahead for this page, when they were resolved for
  // its values, its addresses and the rules as they are now; null otherwise.
  const ResolvedLinks* Ready(const PageLinkValues& values, const std::string& served) const;
  void Process(const ResolvedLink& link);

  LinkContext& c_;
};

void StandardScan::Run() {
  TestSaveDomain();
  const bool html = c_.settings.HtmlStandard == 1;
  // The values may have been found already, of the same UTF-8 text.
  const bool prepared = html && c_.preparedLinks != nullptr && !c_.utf8Page.empty();
  PageLinkValues found;
  if (!prepared) {
    found = FindLinkValues(html && !c_.utf8Page.empty() ? c_.utf8Page : c_.pageText, html);
  }
  const PageLinkValues& values = prepared ? *c_.preparedLinks : found;
  std::string served = ServedAddress(c_.pageUrl, c_.servedFrom);
  const ResolvedLinks* ready = prepared ? Ready(values, served) : nullptr;
  // Resolved here, one value at a time between pumps, when not ahead.
  std::optional<LinkRules> rules;
  std::optional<LinkResolver> resolver;
  if (ready == nullptr) {
    rules.emplace(LinkRulesOf(c_.settings));
    resolver.emplace(*rules, std::move(served), values);
  }
  for (size_t i = 0; i < values.links.size(); ++i) {
    if (c_.interrupt.Stopped()) break;
    c_.interrupt.Pump();
    if (ready != nullptr) {
      Process(ready->links[i]);
    } else {
      Process(resolver->Resolve(values.links[i]));
    }
  }
}

const ResolvedLinks* StandardScan::Ready(const PageLinkValues& values,
                                         const std::string& served) const {
  const ResolvedLinks* ready = c_.preparedResolved;
  if (ready == nullptr || ready->rules == nullptr) return nullptr;
  if (ready->links.size() != values.links.size() || ready->pageUrl != c_.pageUrl ||
      ready->served != served || !SameRules(*ready->rules, c_.settings)) {
    return nullptr;
  }
  return ready;
}

void StandardScan::TestSaveDomain() {
  // The page's own site, under the address it is saved as (where redirects
  // led, when they led to an address the robot follows), against "Web sites
  // at these Domains will not be saved", without regard to case.
  const std::string_view saved = IsWebAddress(c_.servedFrom, c_.settings.FollowHttps == 1)
                                     ? c_.servedFrom
                                     : std::string_view(c_.pageUrl);
  const std::string root = text::LowerAZ(SiteOf(saved)) + "/";
  for (const std::string& entry : c_.settings.ExcludeSaveDomains) {
    if (Contains(root, text::LowerAZ(entry))) c_.mayBeSaved = false;
  }
}

void StandardScan::Process(const ResolvedLink& link) {
  LinkPass pass;
  pass.reason = link.reason;
  if (link.tooLong) {
    if (c_.trace) c_.trace->push_back(pass);
    return;
  }
  if (c_.trace) pass.candidate = link.candidate;
  if (c_.foundLinks) c_.foundLinks->insert(c_.pageUrl + "|" + link.candidate);
  if (link.link && link.reason.empty()) QueueLinkIfNew(c_.tables, *link.link, pass);
  if (link.link && c_.trace) pass.link = *link.link;
  if (c_.trace) c_.trace->push_back(std::move(pass));
}

}  // namespace

PageLinkValues FindLinkValues(std::string_view page, bool htmlStandard) {
  PageLinkValues values;
  if (htmlStandard) {
    FindByTokenizer(page, values);
  } else {
    FindLiteral(page, values);
  }
  return values;
}

LinkRules LinkRulesOf(const CrawlSettings& settings) {
  LinkRules rules;
  rules.https = settings.FollowHttps == 1;
  // The skipped extensions lowered once: every link is compared with all.
  for (const std::string& entry : settings.SkipExtensions) {
    if (entry.empty()) continue;
    rules.skip.push_back(text::LowerAZ(entry));
    rules.longestSkip = std::max(rules.longestSkip, entry.size());
  }
  rules.maxDepth = settings.MaxDepth;
  rules.domains = settings.DomainExtensions;
  for (const std::string& entry : settings.NoFollowDomains) {
    rules.noFollow.push_back(text::LowerAZ(entry));
  }
  rules.questionLinks = settings.FollowQuestionLinks == 1;
  rules.internalOnly = settings.InternalOnly == 1;
  return rules;
}

ResolvedLinks ResolveLinkValues(const PageLinkValues& values, const std::string& pageUrl,
                                std::string_view servedFrom,
                                std::shared_ptr<const LinkRules> rules) {
  ResolvedLinks out;
  out.pageUrl = pageUrl;
  out.served = ServedAddress(pageUrl, servedFrom);
  out.rules = std::move(rules);
  if (out.rules == nullptr) return out;
  const LinkResolver resolver(*out.rules, out.served, values);
  out.links.reserve(values.links.size());
  for (const std::string& value : values.links) out.links.push_back(resolver.Resolve(value));
  return out;
}

void ExtractStandardLinks(LinkContext& context) {
  StandardScan(context).Run();
}

}  // namespace quarvel
