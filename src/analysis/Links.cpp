#include "analysis/Links.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "analysis/Site.h"
#include "analysis/StandardLinks.h"
#include "base/TextSearch.h"
#include "base/WebScheme.h"

// The scan reads like "find from a position, cut, find again". To keep a whole
// page linear, the page is lowered once per call, and every marker has its own
// forward searcher that remembers its last answer: the positions each searcher
// is asked about only move forward (apart from the one restart of the shared
// position), so every byte of the page is looked at a bounded number of times.
// Work on one candidate is linear in the candidate's length.

namespace quarvel {
namespace {

using text::Pos;

// Answers "first position at or after `from`" like text::FindExact, and reuses
// its previous answer when that answer still holds: for every `from` between
// the previous start and the previous match (or past the previous start when
// there was no match) the result is the same.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

  Pos Find(Pos from) {
    if (from < 1) from = 1;
    if (known_ && from >= from_ && (found_ == 0 || from <= found_)) return found_;
    known_ = true;
    from_ = from;
    found_ = text::FindExact(text_, pattern_, from);
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view pattern_;
  bool known_ = false;
  Pos from_ = 0;
  Pos found_ = 0;
};

// Characters `first` to `last` (1-based, inclusive) of the text, cut to it;
// empty when `last` is before `first`.
std::string_view Cut(std::string_view text, Pos first, Pos last) {
  first = std::max<Pos>(first, 1);
  last = std::min<Pos>(last, static_cast<Pos>(text.size()));
  if (last < first) return {};
  return text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

size_t CountChar(std::string_view text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

// The text up to and including its n-th "/"; the whole text when it has fewer.
std::string_view UpToNthSlash(std::string_view text, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find('/', i == 0 ? 0 : at + 1);
    if (at == std::string_view::npos) return text;
  }
  return text.substr(0, at + 1);
}

// The first index at or after `from` in the lowered text where a followed
// scheme begins ("http://", and "https://" when allowed); npos when none.
size_t FindScheme(std::string_view lowerText, size_t from, bool https) {
  if (from >= lowerText.size()) return std::string_view::npos;
  const text::Pos at = FindWebScheme(lowerText, static_cast<text::Pos>(from) + 1, https);
  return at == 0 ? std::string_view::npos : static_cast<size_t>(at - 1);
}

// "Contains" in the sense of a find from 1: an empty needle is never found.
bool Contains(std::string_view lowerText, std::string_view lowerNeedle) {
  return !lowerNeedle.empty() && lowerText.find(lowerNeedle) != std::string_view::npos;
}

// The last entry.size() characters of the text equal the entry, without
// regard to case. A text shorter than the entry compares whole, so it fails.
bool EndsWithNoCase(std::string_view text, std::string_view entry) {
  return text.size() >= entry.size() &&
         text::EqualsNoCase(text.substr(text.size() - entry.size()), entry);
}

// What the page URL gives, the same for every candidate of the call.
struct PageParts {
  std::string root;       // PageRoot: "http://host/"
  std::string rootLower;  // for the save-domain test
  std::string base;       // PageBase: the page's directory, ending in "/"
  std::string baseHost;   // PageBase up to and including its third "/"
  std::string siteLower;  // the site, "http://host", lowered
};

PageParts SplitPageUrl(std::string_view url) {
  PageParts parts;
  const size_t from = static_cast<size_t>(HostEndSearchStart(url) - 1);
  const size_t hostEnd = url.size() > from ? url.find('/', from) : std::string_view::npos;
  if (CountChar(url, '/') > 2) {
    // A URL whose slashes all lie in its first seven characters has no
    // "/" after the host: its root is the URL itself, as for "http://host".
    parts.root = hostEnd == std::string_view::npos ? url : url.substr(0, hostEnd + 1);
    parts.base = url.substr(0, url.rfind('/') + 1);
  } else {
    // Exactly the two slashes of "http://", and also the malformed addresses
    // with fewer: the URL is its own root and its directory is the URL with
    // a "/" appended.
    parts.root = url;
    parts.base = url;
    if (parts.base.empty() || parts.base.back() != '/') parts.base += '/';
  }
  parts.rootLower = text::LowerAZ(parts.root);
  parts.baseHost = UpToNthSlash(parts.base, 3);
  parts.siteLower = text::LowerAZ(hostEnd == std::string_view::npos ? url : url.substr(0, hostEnd));
  return parts;
}

// Why a link was not added (LinkPass::reason): one fixed text per rule.
namespace reason {
constexpr std::string_view kTooLong = "too-long";
constexpr std::string_view kParentFolder = "pre-test: ../";
constexpr std::string_view kHttps = "pre-test: https://";
constexpr std::string_view kPageExtension = "page-extension";
constexpr std::string_view kDepth = "depth";
constexpr std::string_view kDomainExtension = "domain-extension";
constexpr std::string_view kNoFollowDomain = "no-follow-domain";
constexpr std::string_view kQuestionMark = "question-mark";
constexpr std::string_view kInternalOnly = "internal-only";
constexpr std::string_view kTooShort = "too-short";
constexpr std::string_view kInTrack = "already-in-track";
constexpr std::string_view kInQue = "already-in-que";
constexpr std::string_view kInDatabase = "already-in-database";
}  // namespace reason

// Lowers into a buffer that keeps its capacity from one link to the next.
// The folding is that of text::LowerAZ (A to Z only), written out so that it
// stays inline in this per-link loop.
void LowerInto(std::string& out, std::string_view in) {
  out.assign(in);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
}

// The address links are resolved against: the one the page was served from
// when secure sites are followed and the crawl knows it, else the page URL.
// An address the robot would not follow is no base (the page URL is used).
std::string_view BaseUrl(const LinkContext& context, bool https) {
  if (https && IsWebAddress(context.servedFrom, true)) return context.servedFrom;
  return context.pageUrl;
}

PageParts SplitPage(const LinkContext& context, bool https) {
  const std::string_view base = BaseUrl(context, https);
  PageParts parts = SplitPageUrl(base);
  // The save-domain test is about the page as it is saved, under its URL.
  if (base != context.pageUrl) parts.rootLower = SplitPageUrl(context.pageUrl).rootLower;
  return parts;
}

class LinkScan {
 public:
  // FollowHttps is read once per page: only the options dialog changes it,
  // and that is closed while a session runs.
  explicit LinkScan(LinkContext& context)
      : c_(context),
        https_(context.settings.FollowHttps == 1),
        page_(SplitPage(context, https_)),
        lower_(text::LowerAZ(context.pageText)) {}

  void Run();

 private:
  void Process(std::string& candidate, bool overlong);
  // Takes a candidate cut out of the page, unless it is overlong.
  void Take(std::string_view cut);
  // The pre-tests, which shape the candidate in place: "./" dropped, the
  // text cut at an embedded address. Returns the reason when one rejects it.
  std::string_view PreTest(std::string& candidate);
  // Asks the tables whether they know the link and queues it when none does;
  // records the outcome in the pass.
  void QueueIfNew(const std::string& link, LinkPass& pass);
  // Steps after the pre-tests; returns the reason when the candidate is
  // rejected or fails a follow rule, empty when it goes on to the tables.
  std::string_view Resolve(const std::string& candidate, std::string& link);
  // The candidate made absolute against the page, cut to its last embedded
  // address.
  void ResolveAgainstPage(const std::string& candidate, std::string& link);
  // Sets linkSite_ from the link (giving a host with one dot its "www.").
  void FindLinkSite(std::string& link);
  // The save-domain test of the page's own site, once per call.
  void TestSaveDomainOnce();
  // The reason of the first rule that turns the link away, empty when it
  // passes them: the page-extension rule; the follow rules (depth, domain
  // extension, no-follow domains), each asked only when the one before
  // passed; the rules on the link's text (question mark, excluded texts,
  // internal only).
  std::string_view PageExtensionFailure(const std::string& link) const;
  std::string_view FollowRuleFailure(const std::string& link, std::string_view lowerLink) const;
  std::string_view LinkTextFailure(std::string_view lowerLink) const;

  // Buffers reused from one pass to the next.
  std::string link_;
  std::string linkSite_;
  std::string lowered_;
  // The candidate of the last pass that found one, and whether it was too
  // long to be a link (see kMaxCandidateLength).
  std::string candidate_;
  bool overlong_ = false;

  LinkContext& c_;
  const bool https_;
  PageParts page_;
  bool saveDomainTested_ = false;
  // The page lowered once, for the case-insensitive finds of the markers.
  const std::string lower_;
};

void LinkScan::Run() {
  const std::string_view page = c_.pageText;
  HrefValues href(page, lower_);
  ForwardFinder src(lower_, "src=\"");
  ForwardFinder url(lower_, "url=");
  ForwardFinder quote(page, "\"");

  Pos sharedPos = 1;
  int phase = 1;
  Pos last = 1;
  // A pass whose searches all fail processes the previous candidate again
  // (candidate_ keeps it).

  while (last > 0 && !c_.interrupt.Stopped()) {
    c_.interrupt.Pump();
    if (phase == 1) {
      const Pos r = href.Next();
      if (r == 0) {
        phase = 2;
      } else {
        Take(href.Value());
      }
      last = r;
    }
    if (phase == 2 || phase == 3) {
      const Pos r = src.Find(sharedPos);
      if (r > 0) {
        sharedPos = r + 1;
        Take(Cut(page, r + 5, quote.Find(r + 5) - 1));
      } else if (phase == 2) {
        sharedPos = 1;
        phase = 3;
      }
      last = r;
    }
    if (phase == 3) {
      const Pos r = url.Find(sharedPos);
      if (r > 0) {
        // The closing quote is looked for from r + 5, one after the value's
        // first character: url="x" keeps its opening quote.
        Take(Cut(page, r + 4, quote.Find(r + 5) - 1));
        sharedPos = r + 1;
      } else {
        sharedPos = 1;
      }
      last = r;
    }
    Process(candidate_, overlong_);
  }
}

void LinkScan::Take(std::string_view cut) {
  overlong_ = cut.size() > kMaxCandidateLength;
  if (overlong_) {
    candidate_.clear();
  } else {
    candidate_.assign(cut);
  }
}

void LinkScan::Process(std::string& candidate, bool overlong) {
  LinkPass pass;
  if (overlong) {
    // Rejected unread: neither kept in the found-links list nor shaped.
    pass.reason = reason::kTooLong;
    if (c_.trace) c_.trace->push_back(pass);
    return;
  }
  if (c_.trace) pass.candidate = candidate;
  if (c_.foundLinks) c_.foundLinks->insert(c_.pageUrl + "|" + candidate);

  // The pre-tests change the candidate itself, which is what a final pass
  // without a new find processes again.
  const std::string_view rejected = PreTest(candidate);
  if (!rejected.empty()) {
    pass.result = LinkPass::Result::Rejected;
    pass.reason = rejected;
  } else {
    std::string& link = link_;
    const std::string_view failed = Resolve(candidate, link);
    if (!failed.empty()) {
      pass.result = LinkPass::Result::Rejected;
      pass.reason = failed;
    } else {
      QueueIfNew(link, pass);
    }
    if (c_.trace) pass.link = link;
  }
  if (c_.trace) c_.trace->push_back(std::move(pass));
}

std::string_view LinkScan::PreTest(std::string& candidate) {
  if (candidate.starts_with("./")) candidate.erase(0, 2);
  if (candidate.starts_with("../")) return reason::kParentFolder;
  std::string& lower = lowered_;
  LowerInto(lower, candidate);
  if (!https_ && Contains(lower, "https://")) return reason::kHttps;
  // Cut at an embedded address ("http://", or "https://" when followed).
  // The restart position q counts in the shortened text without being
  // adjusted, so it may skip an occurrence.
  size_t start = 0;  // index in `lower` where the current candidate begins
  size_t q = 1;      // 1-based position in the current candidate
  for (;;) {
    const size_t from = start + q - 1;
    if (from >= lower.size()) break;
    const size_t at = FindScheme(lower, from, https_);
    if (at == std::string::npos) break;
    q = at - start + 2;  // p + 1, with p counted in the text before the cut
    start = at;
  }
  candidate.erase(0, start);
  return {};
}

void LinkScan::QueueIfNew(const std::string& link, LinkPass& pass) {
  QueueLinkIfNew(c_.tables, link, pass);
}

std::string_view LinkScan::Resolve(const std::string& candidate, std::string& link) {
  ResolveAgainstPage(candidate, link);
  FindLinkSite(link);
  TestSaveDomainOnce();

  std::erase_if(link, [](char ch) { return ch == '\r' || ch == '\n' || ch == '"'; });

  // A last path part without a "." is a folder: it gets its "/".
  if (link.empty() || link.back() != '/') {
    const size_t slash = link.rfind('/');
    const size_t s = (slash != std::string::npos && slash >= 7) ? slash : 6;  // 0-based
    if (link.find('.', s + 1) == std::string::npos) link += '/';
  }

  // The first rule that turns the link away; every rule is still evaluated.
  // The link is accepted when none fails.
  std::string_view failed;
  auto fail = [&failed](std::string_view why) {
    if (failed.empty()) failed = why;
  };
  std::string& lowerLink = lowered_;
  LowerInto(lowerLink, link);
  fail(PageExtensionFailure(link));
  fail(FollowRuleFailure(link, lowerLink));
  fail(LinkTextFailure(lowerLink));

  if (link.find("\\/") != std::string::npos) link = text::ReplaceAll(link, "\\/", "");
  if (link.size() < 7) fail(reason::kTooShort);

  return failed;
}

void LinkScan::ResolveAgainstPage(const std::string& candidate, std::string& link) {
  if (IsWebAddress(candidate, https_)) {
    link = candidate;
  } else if (candidate.starts_with('/')) {
    link = page_.baseHost;
    link.append(candidate, 1);
  } else {
    link.assign(page_.base);
    link.append(candidate);
  }

  // An embedded address after the scheme: keep the last one. The search
  // starts at the seventh character, past the link's own scheme.
  std::string& lower = lowered_;
  LowerInto(lower, link);
  size_t start = 0;
  for (;;) {
    const size_t at = FindScheme(lower, start + 6, https_);
    if (at == std::string::npos) break;
    start = at;
  }
  link.erase(0, start);
}

void LinkScan::FindLinkSite(std::string& link) {
  // LinkSite is known only for links that start with a followed scheme; for
  // others it stays empty, so the domain-extension rule refuses them. A host
  // with one dot gets "www." after the scheme.
  std::string& linkSite = linkSite_;
  linkSite.clear();
  const auto scheme = static_cast<size_t>(WebSchemeLength(link, https_));
  if (scheme == 0) return;
  const size_t h = link.size() > scheme + 1 ? link.find('/', scheme + 1) : std::string::npos;
  if (h != std::string::npos) {
    const auto dots = std::count(link.begin() + static_cast<long>(scheme),
                                 link.begin() + static_cast<long>(h), '.');
    if (dots == 1) link.insert(scheme, "www.");
  }
  if (CountChar(link, '/') == 2) {
    link += '/';
    linkSite = link;
  } else {
    linkSite.assign(UpToNthSlash(link, 3));
  }
}

void LinkScan::TestSaveDomainOnce() {
  // The page's own site against "Web sites at these Domains will not be
  // saved". The comparison ignores case on both sides.
  if (saveDomainTested_) return;
  saveDomainTested_ = true;
  for (const std::string& entry : c_.settings.ExcludeSaveDomains) {
    if (Contains(page_.rootLower, text::LowerAZ(entry))) c_.mayBeSaved = false;
  }
}

std::string_view LinkScan::PageExtensionFailure(const std::string& link) const {
  const size_t slashes = CountChar(link, '/');
  if (slashes == 2) return {};
  if (slashes >= 3) {
    for (const std::string& entry : c_.settings.PageExtensions) {
      if (EndsWithNoCase(link, entry)) return {};
    }
    if (link.back() == '/') return {};
  }
  return reason::kPageExtension;
}

std::string_view LinkScan::FollowRuleFailure(const std::string& link,
                                             std::string_view lowerLink) const {
  const CrawlSettings& settings = c_.settings;
  if (settings.MaxDepth != 0) {
    // The "/" after the scheme: "http://host/" and "https://host/" are 1 deep.
    const size_t from = WebSchemeLength(link, https_) == 8 ? 8 : 7;
    const size_t depth =
        link.size() > from ? CountChar(std::string_view(link).substr(from), '/') : 0;
    if (static_cast<std::int64_t>(depth) > settings.MaxDepth) return reason::kDepth;
  }

  // The domain-extension rule looks at the end of the host: LinkSite without
  // its closing "/" and without a port, so that ".com" admits
  // "http://www.example.com:8080/". The end with the port is compared too, so
  // an entry written with one (".com:8080") keeps matching.
  bool domainPassed = false;
  if (!linkSite_.empty() && linkSite_.back() == '/') {
    const std::string_view withPort = std::string_view(linkSite_).substr(0, linkSite_.size() - 1);
    const std::string_view host = WithoutPort(withPort);
    for (const std::string& entry : settings.DomainExtensions) {
      if (EndsWithNoCase(host, entry) || EndsWithNoCase(withPort, entry)) domainPassed = true;
    }
  }
  if (!domainPassed) return reason::kDomainExtension;

  for (const std::string& entry : settings.NoFollowDomains) {
    if (Contains(lowerLink, text::LowerAZ(entry))) return reason::kNoFollowDomain;
  }
  return {};
}

std::string_view LinkScan::LinkTextFailure(std::string_view lowerLink) const {
  const CrawlSettings& settings = c_.settings;
  if (settings.FollowQuestionLinks != 1 && Contains(lowerLink, "?")) return reason::kQuestionMark;
  if (const std::string_view excluded = ExcludedLinkText(lowerLink); !excluded.empty()) {
    return excluded;
  }
  if (settings.InternalOnly == 1 && !Contains(lowerLink, page_.siteLower)) {
    return reason::kInternalOnly;
  }
  return {};
}

}  // namespace

// The texts that keep a link out of the que wherever they appear in it,
// looked for in one walk over the lowered link.
std::string_view ExcludedLinkText(std::string_view lowerLink) {
  for (size_t i = 0; i < lowerLink.size(); ++i) {
    switch (lowerLink[i]) {
      case '+':
        return "excluded-text: +";
      case '(':
        return "excluded-text: (";
      case '}':
        return "excluded-text: }";
      case '"':
        return "excluded-text: \"";
      case '#':
        return "excluded-text: #";
      case ':': {
        const std::string_view before = lowerLink.substr(0, i);
        if (before.ends_with("file")) return "excluded-text: file:";
        if (before.ends_with("mailto")) return "excluded-text: mailto:";
        if (before.ends_with("ftp")) return "excluded-text: ftp:";
        if (before.ends_with("telnet")) return "excluded-text: telnet:";
        if (before.ends_with("gopher")) return "excluded-text: gopher:";
        break;
      }
      default:
        break;
    }
  }
  return {};
}

void QueueLinkIfNew(LinkTables& tables, const std::string& link, LinkPass& pass) {
  // The tables are asked in this order, each only when the one before
  // does not know the link.
  tables.RefreshQueAndTrack();
  if (tables.InTrack(link)) {
    pass.reason = reason::kInTrack;
  } else if (tables.InQue(link)) {
    pass.reason = reason::kInQue;
  } else if (tables.InDatabase(link)) {
    pass.reason = reason::kInDatabase;
  }
  if (!pass.reason.empty()) {
    pass.result = LinkPass::Result::Duplicate;
    return;
  }
  // A failed append ends the pass; the link still counts as added in the
  // trace, since it was accepted and tried.
  pass.result = LinkPass::Result::Added;
  try {
    tables.AppendToQue(link);
    tables.AppendToTrack(link);
    tables.ShowQueCount();
  } catch (const std::exception&) {
  }
}

// The searches of HrefValues: the marker in the lowered page, and the ">",
// double quote and space in the page itself.
struct HrefValues::Finders {
  Finders(std::string_view page, std::string_view lowerPage)
      : href(lowerPage, "href="), closeTag(page, ">"), quote(page, "\""), space(page, " ") {}
  ForwardFinder href;
  ForwardFinder closeTag;
  ForwardFinder quote;
  ForwardFinder space;
};

HrefValues::HrefValues(std::string_view page, std::string_view lowerPage)
    : page_(page), finders_(std::make_unique<Finders>(page, lowerPage)) {}

HrefValues::~HrefValues() = default;

Pos HrefValues::Next() {
  value_ = {};
  if (done_) return 0;
  const Pos r = finders_->href.Find(position_);
  if (r == 0) {
    done_ = true;
    return 0;
  }
  position_ = r + 1;
  const Pos e = finders_->closeTag.Find(r + 6);
  if (e == 0) return r;
  Pos first = r + 5;
  Pos last = e - 1;
  if (first <= last && page_[static_cast<size_t>(first - 1)] == '"') ++first;
  if (first <= last && page_[static_cast<size_t>(last - 1)] == '"') --last;
  if (first > last) return r;
  // Cutting before the first quote also covers the trailing quote dropped
  // above, so only the first quote, space and ">" after `first` matter.
  const Pos quote = finders_->quote.Find(first);
  if (quote > 0 && quote <= last) last = quote - 1;
  const Pos space = finders_->space.Find(first);
  if (space > 0 && space <= last) last = space - 1;
  // e is the first ">" after r + 5, so a ">" can only stand at r + 5 itself.
  if (first <= last && page_[static_cast<size_t>(first - 1)] == '>') return r;
  value_ = Cut(page_, first, last);
  return r;
}

void ExtractLinks(LinkContext& context) {
  if (context.settings.UrlStandard == 1) {
    ExtractStandardLinks(context);
    return;
  }
  LinkScan(context).Run();
}

}  // namespace quarvel
