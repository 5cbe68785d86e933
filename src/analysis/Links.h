#pragma once

// Link extraction: finds the links of a fetched page, makes them absolute,
// applies the follow rules and queues every new one.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Interrupt.h"
#include "base/TextSearch.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

// A candidate link longer than this is rejected without being looked at. No
// link that long is fetchable (servers refuse request lines of a few KB), and
// without the bound a hostile page such as "href=" repeated a million times
// before one ">" makes every pass copy and scan the rest of the page, which
// is quadratic: minutes on a 5 MB page while the caller waits.
inline constexpr std::size_t kMaxCandidateLength = 4096;

// The values of a page's "href=" markers in page order, shaped as link
// extraction and the que builder take them. Each Next finds the next
// "href=" without regard to case, one position after the one found before
// (from position 1 at first); its value is the text from just after the
// marker up to the first ">" from one position later, shaped: a leading and a
// trailing double quote dropped, then cut before the first remaining double
// quote, the first space and the first ">". Without a ">" after the marker
// the value is empty. Single quotes are not treated.
//
// Linear in the page: the searches remember their last answers, since the
// positions they are asked about only move forward.
class HrefValues {
 public:
  // `lowerPage` is `page` lowered A to Z (text::LowerAZ), which the caller
  // usually has already; both must outlive this object.
  HrefValues(std::string_view page, std::string_view lowerPage);
  ~HrefValues();
  HrefValues(const HrefValues&) = delete;
  HrefValues& operator=(const HrefValues&) = delete;

  // The position of the next "href=", or 0 when there is none more (and
  // then at every later call).
  text::Pos Next();
  // The shaped value of the marker that Next found last; empty before the
  // first marker and after the last. A view into the page.
  std::string_view Value() const { return value_; }

 private:
  struct Finders;
  std::string_view page_;
  std::unique_ptr<Finders> finders_;
  text::Pos position_ = 1;
  bool done_ = false;
  std::string_view value_;
};

// The tables as link extraction sees them. The crawl wires this to the three
// tables; the inspector and the tests to in-memory sets.
class LinkTables {
 public:
  virtual ~LinkTables() = default;
  // Re-reads the que and track tables so that lookups see every record.
  virtual void RefreshQueAndTrack() = 0;
  virtual bool InTrack(const std::string& url) = 0;
  virtual bool InQue(const std::string& url) = 0;
  virtual bool InDatabase(const std::string& url) = 0;
  // Appends may throw; link extraction ignores the failure.
  virtual void AppendToQue(const std::string& url) = 0;
  virtual void AppendToTrack(const std::string& url) = 0;
  // ShowQueCount: the Left label after each added link.
  virtual void ShowQueCount() = 0;
};

// One pass of the scan, for the inspector and the tests.
struct LinkPass {
  enum class Result { Added, Duplicate, Rejected };
  std::string candidate;  // after the href shaping, before the pre-tests
  std::string link;       // after the follow rules; "" when a pre-test rejected it
  Result result = Result::Rejected;
  // Why the link was not added: the first rule, in the order they are
  // applied, that turned it away; empty when it was added. One of
  //   "too-long"                           the candidate was not read
  //   "pre-test: ../", "pre-test: https://" (the latter with FollowHttps off)
  //   "page-extension", "depth", "domain-extension", "no-follow-domain",
  //   "question-mark", "excluded-text: T" (T one of file: + ( } " mailto:
  //   ftp: telnet: gopher: #, the first in the link), "internal-only",
  //   "too-short"                          the follow rules
  //   "already-in-track", "already-in-que", "already-in-database"
  // and with URLSTANDARD on also (see StandardLinks.h)
  //   "unresolvable", "scheme", "skipped-extension"
  // The texts are fixed; they point at static storage.
  std::string_view reason;
};

// The link values of a page, and those values resolved (StandardLinks.h).
struct PageLinkValues;
struct ResolvedLinks;

struct LinkContext {
  const std::string& pageText;
  const std::string& pageUrl;  // CurrentUrl
  const CrawlSettings& settings;
  LinkTables& tables;
  bool& mayBeSaved;  // cleared by the save-domain test
  Interrupt interrupt = {};
  // The found-links list ("/savefilesfound"): page URL + "|" + candidate.
  std::set<std::string>* foundLinks = nullptr;
  // When set, receives one entry per pass.
  std::vector<LinkPass>* trace = nullptr;
  // The address the page was finally served from, after redirects; empty
  // when it is the page URL or unknown. With FollowHttps on, links are
  // resolved and Internal Only compares against it, so that the links of a
  // site that moved (to https, say) do not each cost a redirect. The
  // found-links lines and the save-domain test keep the page URL.
  std::string_view servedFrom = {};
  // The page converted to UTF-8 when it was read as HTML does; empty
  // otherwise. Links resolved as browsers do are read from it when set.
  std::string_view utf8Page = {};
  // The link values of utf8Page read as HTML does, when they were found
  // already (on a worker thread); links resolved as browsers do are then
  // taken from them instead of the page.
  const PageLinkValues* preparedLinks = nullptr;
  // Those values resolved already (on a worker thread): taken instead of
  // resolving them here when they were resolved for this page, the address
  // it was served from and the follow rules as they are now.
  const ResolvedLinks* preparedResolved = nullptr;
};

// With FOLLOWING URLSTANDARD on, the links of the page are found and
// resolved as browsers do (ExtractStandardLinks, StandardLinks.h).
void ExtractLinks(LinkContext& context);

// Shared by both ways of finding links.
// The reason naming the first text of "file:", "+", "(", "}", "\"",
// "mailto:", "ftp:", "telnet:", "gopher:", "#" in the lowered link (for
// example "excluded-text: +"), or empty when it holds none of them.
std::string_view ExcludedLinkText(std::string_view lowerLink);
// Asks the tables, in the order track, que, database, whether they know the
// link, and appends it to the que and the track table when none does (a
// failed append is ignored); records the outcome in the pass.
void QueueLinkIfNew(LinkTables& tables, const std::string& link, LinkPass& pass);

}  // namespace quarvel
