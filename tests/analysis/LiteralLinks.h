/*
 * Builds, for tests, the list of links a page yields, as a plain step-by-step scan that other code
 * can be compared with. Text positions count from 1 and 0 means not found, so indexing a
 * std::string subtracts 1; the small helpers in the literal namespace keep to that rule. Each pass
 * of the main loop takes one candidate from the page, resolves it against the page's address,
 * normalises it, applies the follow rules and then looks it up in the tables. The outcome goes
 * into a LinkPass, and accepted links are appended to the tables, so later passes can meet them as
 * duplicates.
 */
#pragma once

// A word-for-word version of link extraction: every find searches a freshly
// lowered copy from its start position and every cut copies, exactly as the
// steps read. It is slow (quadratic on long pages) and exists only as the
// reference the fast ExtractLinks is checked against.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/Links.h"
#include "analysis/Site.h"
#include "base/TextSearch.h"

namespace quarvel::testing {

namespace literal {

using text::Copy;
using text::CopyFrom;
using text::Find;
using text::FindExact;
using text::Pos;

inline Pos Len(const std::string& s) {
  return static_cast<Pos>(s.size());
}

inline int CountSlashes(const std::string& s, Pos from = 1) {
  int n = 0;
  for (Pos i = from; i <= Len(s); ++i) n += s[static_cast<size_t>(i - 1)] == '/';
  return n;
}

// Position of the n-th "/", or 0.
inline Pos NthSlash(const std::string& s, int n) {
  Pos at = 0;
  for (int i = 0; i < n; ++i) {
    // Searching from one past the last hit makes each round find the next slash; with at still 0,
    // the first round starts at 1.
    at = FindExact(s, "/", at + 1);
    if (at == 0) return 0;
  }
  return at;
}

inline Pos LastSlash(const std::string& s) {
  for (Pos i = Len(s); i >= 1; --i) {
    if (s[static_cast<size_t>(i - 1)] == '/') return i;
  }
  return 0;
}

inline bool ContainsNoCase(const std::string& s, const std::string& literal) {
  // Find matches against lowered text, so an entry with capitals has to be lowered first or it
  // could not match.
  return Find(s, text::LowerAZ(literal), 1) > 0;
}

inline std::string LastChars(const std::string& s, Pos n) {
  // The tail starts at length - n + 1: for "page.html" and n = 5 that is 9 - 5 + 1 = 5, giving
  // ".html".
  return Copy(s, Len(s) - n + 1, n);
}

// With secure sites followed, "https://" counts wherever "http://" does:
// the first of the two from `from`, or 0.
inline Pos FindAddress(const std::string& s, Pos from, bool https) {
  const Pos http = Find(s, "http://", from);
  const Pos secure = https ? Find(s, "https://", from) : 0;
  if (http == 0) return secure;
  if (secure == 0) return http;
  return http < secure ? http : secure;
}

// The length of the followed scheme the text starts with, or 0.
inline Pos SchemeAtStart(const std::string& s, bool https) {
  // Callers also use the result as an offset: the host's first character is at the returned length
  // + 1, which is 8 or 9.
  if (Copy(text::LowerAZ(s), 1, 7) == "http://") return 7;
  if (https && Copy(text::LowerAZ(s), 1, 8) == "https://") return 8;
  return 0;
}

}  // namespace literal

// Runs three phases over the page: href= values, then src=" values, then src=" and url= together.
// A phase that finds nothing more hands over within the same pass, so only a failed url= search,
// or a stop request, ends the loop. That last pass still processes whatever candidate holds,
// perhaps one left from an earlier pass. When a trace is given it gets one entry per pass, so
// these passes count too.
inline void LiteralExtractLinks(LinkContext& c) {
  using namespace literal;
  const std::string& page = c.pageText;
  const std::string& pageUrl = c.pageUrl;
  const CrawlSettings& settings = c.settings;
  const bool https = settings.FollowHttps == 1;
  // Links resolve, and Internal Only compares, against the served-from
  // address when secure sites are followed and it is one the robot follows.
  const std::string url = https && SchemeAtStart(std::string(c.servedFrom), true) > 0
                              ? std::string(c.servedFrom)
                              : pageUrl;

  // The src= and url= searches share one position, so a hit of either moves the start of the
  // other. last holds the latest search result and keeps the loop alive while above 0.
  Pos hrefPos = 1, sharedPos = 1, last = 1;
  int phase = 1;
  bool saveDomainTested = false;
  std::string candidate;

  while (last > 0 && !c.interrupt.Stopped()) {
    c.interrupt.Pump();
    // 1. Scanning.
    if (phase == 1) {
      Pos r = Find(page, "href=", hrefPos);
      if (r == 0) {
        phase = 2;
      } else {
        hrefPos = r + 1;
        Pos e = FindExact(page, ">", r + 6);
        // The value starts at r + 5 and stops before the ">". With r = 10 and ">" at 20 it is the
        // 5 characters 15 to 19. Without a closing ">" the candidate is empty, but the pass goes
        // on.
        candidate = e == 0 ? std::string() : Copy(page, r + 5, e - 1 - (r + 5) + 1);
        // 1a.
        if (Copy(candidate, 1, 1) == "\"") candidate = CopyFrom(candidate, 2);
        if (Copy(candidate, Len(candidate), 1) == "\"")
          candidate = Copy(candidate, 1, Len(candidate) - 1);
        // The leading quote must be gone by now, or this cut would leave nothing. For example,
        // "a.html" class="x" loses its outer quotes, and the cut at the next quote then leaves
        // a.html.
        if (Pos q = FindExact(candidate, "\""); q > 0) candidate = Copy(candidate, 1, q - 1);
        if (Pos q = FindExact(candidate, " "); q > 0) candidate = Copy(candidate, 1, q - 1);
        if (Pos q = FindExact(candidate, ">"); q > 0) candidate = Copy(candidate, 1, q - 1);
      }
      last = r;
    }
    if (phase == 2 || phase == 3) {
      Pos r = Find(page, "src=\"", sharedPos);
      Pos e = FindExact(page, "\"", r + 5);
      if (r > 0) {
        sharedPos = r + 1;
        candidate = Copy(page, r + 5, e - 1 - (r + 5) + 1);
      }
      if (r == 0 && phase == 2) {
        // The url= phase rescans the page from the top. Because phase is now 3, the block below
        // runs in this same pass and replaces the 0 about to be stored in last.
        sharedPos = 1;
        phase = 3;
      }
      last = r;
    }
    if (phase == 3) {
      Pos r = Find(page, "url=", sharedPos);
      Pos e = FindExact(page, "\"", r + 5);
      sharedPos = r == 0 ? 1 : r + 1;
      if (r > 0) candidate = Copy(page, r + 4, e - 1 - (r + 4) + 1);
      // This overrides the src= result, so phase 3 ends when url= has no further match, even if
      // src= had just found something. When both match, the url= text replaces the src= candidate.
      last = r;
    }

    LinkPass pass;
    pass.candidate = candidate;
    // 2.
    if (c.foundLinks) c.foundLinks->insert(pageUrl + "|" + candidate);

    // 3. Pre-tests.
    bool rejected = false;
    // Only one "./" is removed, and before the next test, so "./../x" is rejected as "../x".
    if (Copy(candidate, 1, 2) == "./") candidate = CopyFrom(candidate, 3);
    if (Copy(candidate, 1, 3) == "../") {
      rejected = true;
      pass.reason = "pre-test: ../";
    }
    if (!rejected && !https && ContainsNoCase(candidate, "https://")) {
      rejected = true;
      pass.reason = "pre-test: https://";
    }
    if (!rejected) {
      Pos q = 1, p = 0;
      do {
        p = FindAddress(candidate, q, https);
        if (p > 0) candidate = CopyFrom(candidate, p);
        q = p + 1;
      } while (p != 0);
    }
    if (rejected) {
      pass.result = LinkPass::Result::Rejected;
      if (c.trace) c.trace->push_back(pass);
      // Goes back to the loop condition, where last still decides whether another pass follows.
      continue;
    }

    // 4. Resolution.
    std::string pageRoot, pageBase;
    if (CountSlashes(url) > 2) {
      Pos s = FindExact(url, "/", HostEndSearchStart(url));
      pageRoot = s == 0 ? url : Copy(url, 1, s);
      pageBase = Copy(url, 1, LastSlash(url));
    } else {
      pageRoot = url;
      pageBase = url;
      if (Copy(pageBase, Len(pageBase), 1) != "/") pageBase += "/";
    }
    std::string link;
    if (SchemeAtStart(candidate, https) > 0) {
      link = candidate;
    } else if (Copy(candidate, 1, 1) == "/") {
      Pos third = NthSlash(pageBase, 3);
      link = (third == 0 ? pageBase : Copy(pageBase, 1, third)) + CopyFrom(candidate, 2);
    } else {
      link = pageBase + candidate;
    }

    // 5. Normalising.
    for (;;) {
      // Starting at 7 passes over the link's own scheme at 1. A search from 1 would find that
      // scheme again each time and never end.
      Pos p = FindAddress(link, 7, https);
      if (p == 0) break;
      link = CopyFrom(link, p);
    }
    std::string linkSite;
    if (const Pos scheme = SchemeAtStart(link, https); scheme > 0) {
      Pos h = FindExact(link, "/", scheme + 2);
      if (h > 0) {
        int dots = 0;
        for (Pos i = scheme + 1; i < h; ++i) dots += link[static_cast<size_t>(i - 1)] == '.';
        if (dots == 1) link = Copy(link, 1, scheme) + "www." + CopyFrom(link, scheme + 1);
      }
      int n = CountSlashes(link);
      if (n == 2) {
        link += "/";
        linkSite = link;
      } else if (n > 2) {
        linkSite = Copy(link, 1, NthSlash(link, 3));
      }
    }
    // Done once per call, in the first pass that gets beyond the pre-tests. It can only clear
    // mayBeSaved, never set it.
    if (!saveDomainTested) {
      saveDomainTested = true;
      // The page's own root: that of the address it is saved under.
      std::string savedRoot = pageUrl;
      if (CountSlashes(pageUrl) > 2) {
        Pos s = FindExact(pageUrl, "/", HostEndSearchStart(pageUrl));
        if (s > 0) savedRoot = Copy(pageUrl, 1, s);
      }
      for (const std::string& entry : settings.ExcludeSaveDomains) {
        if (ContainsNoCase(savedRoot, entry)) c.mayBeSaved = false;
      }
    }
    link = text::ReplaceAll(link, "\r", "");
    link = text::ReplaceAll(link, "\n", "");
    link = text::ReplaceAll(link, "\"", "");
    if (Copy(link, Len(link), 1) != "/") {
      Pos s = 7;
      for (Pos i = Len(link); i >= 8; --i) {
        if (link[static_cast<size_t>(i - 1)] == '/') {
          s = i;
          break;
        }
      }
      if (FindExact(link, ".", s + 1) == 0) link += "/";
    }

    // 6. Follow rules. The reason is the first rule that fails.
    auto fail = [&pass](std::string_view why) {
      // Later rules still run after a failure, so an already filled reason must not be
      // overwritten.
      if (pass.reason.empty()) pass.reason = why;
    };
    bool pageExtensionPassed = false;
    int n = CountSlashes(link);
    if (n == 2) pageExtensionPassed = true;
    if (n >= 3) {
      for (const std::string& entry : settings.PageExtensions) {
        if (text::EqualsNoCase(LastChars(link, Len(entry)), entry)) pageExtensionPassed = true;
      }
      if (!pageExtensionPassed && Copy(link, Len(link), 1) == "/") pageExtensionPassed = true;
    }
    if (!pageExtensionPassed) fail("page-extension");
    bool followPassed = true;
    const Pos depthFrom = SchemeAtStart(link, https) == 8 ? 9 : 8;
    if (settings.MaxDepth != 0 && CountSlashes(link, depthFrom) > settings.MaxDepth) {
      followPassed = false;
      fail("depth");
    }
    if (followPassed) {
      // The list must grant permission: with no entries in DomainExtensions, no link passes.
      followPassed = false;
      // The host ends in the entry, without its port or with it.
      std::string host = linkSite;
      if (!linkSite.empty()) {
        host = std::string(WithoutPort(Copy(linkSite, 1, Len(linkSite) - 1))) + "/";
      }
      for (const std::string& entry : settings.DomainExtensions) {
        if (text::EqualsNoCase(LastChars(host, Len(entry) + 1), entry + "/") ||
            text::EqualsNoCase(LastChars(linkSite, Len(entry) + 1), entry + "/"))
          followPassed = true;
      }
      if (!followPassed) fail("domain-extension");
    }
    if (followPassed && !settings.NoFollowDomains.empty()) {
      for (const std::string& entry : settings.NoFollowDomains) {
        // The whole link is searched, so an entry found in the path blocks it as well as one in
        // the host.
        if (ContainsNoCase(link, entry)) followPassed = false;
      }
      if (!followPassed) fail("no-follow-domain");
    }
    if (settings.FollowQuestionLinks != 1 && ContainsNoCase(link, "?")) {
      rejected = true;
      fail("question-mark");
    }
    // The excluded text named is the one that comes first in the link.
    Pos firstExcluded = 0;
    std::string_view excludedReason;
    for (const auto& [excluded, why] : std::initializer_list<std::pair<const char*, const char*>>{
             {"file:", "excluded-text: file:"},
             {"+", "excluded-text: +"},
             {"(", "excluded-text: ("},
             {"}", "excluded-text: }"},
             {"\"", "excluded-text: \""},
             {"mailto:", "excluded-text: mailto:"},
             {"ftp:", "excluded-text: ftp:"},
             {"telnet:", "excluded-text: telnet:"},
             {"gopher:", "excluded-text: gopher:"},
             {"#", "excluded-text: #"}}) {
      const Pos at = Find(text::LowerAZ(link), excluded, 1);
      if (at > 0 && (firstExcluded == 0 || at < firstExcluded)) {
        firstExcluded = at;
        excludedReason = why;
      }
    }
    if (firstExcluded > 0) {
      rejected = true;
      fail(excludedReason);
    }
    if (settings.InternalOnly == 1) {
      Pos s = FindExact(url, "/", HostEndSearchStart(url));
      // The slash after the host is left out, and the site may occur anywhere in the link.
      std::string site = s == 0 ? url : Copy(url, 1, s - 1);
      if (!ContainsNoCase(link, site)) {
        rejected = true;
        fail("internal-only");
      }
    }
    // Removes each backslash-slash pair whole. The rules above saw the link with them; the length
    // test, the trace and the table lookups use the shortened form.
    link = text::ReplaceAll(link, "\\/", "");
    if (Len(link) < 7) {
      rejected = true;
      fail("too-short");
    }
    pass.link = link;

    // 7. to 9.
    if (!pageExtensionPassed || !followPassed || rejected) {
      pass.result = LinkPass::Result::Rejected;
    } else {
      // Refreshed before the lookups, so they run against current que and track contents. The
      // first table holding the link gives the reason.
      c.tables.RefreshQueAndTrack();
      if (c.tables.InTrack(link)) {
        pass.result = LinkPass::Result::Duplicate;
        pass.reason = "already-in-track";
      } else if (c.tables.InQue(link)) {
        pass.result = LinkPass::Result::Duplicate;
        pass.reason = "already-in-que";
      } else if (c.tables.InDatabase(link)) {
        pass.result = LinkPass::Result::Duplicate;
        pass.reason = "already-in-database";
      } else {
        pass.result = LinkPass::Result::Added;
        try {
          // Order matters on failure: if this throws, the link is not put in track and the count
          // is not shown. The exception is swallowed so that scanning continues, and the result
          // stays Added.
          c.tables.AppendToQue(link);
          c.tables.AppendToTrack(link);
          c.tables.ShowQueCount();
        } catch (const std::exception&) {
        }
      }
    }
    if (c.trace) c.trace->push_back(pass);
  }
}

}  // namespace quarvel::testing
