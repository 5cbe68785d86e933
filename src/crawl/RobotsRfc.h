#pragma once

// Robots exclusion by the group rules of the robots exclusion standard
// (RFC 9309): the group of robots.txt that names our product token (else the
// "*" group), its Allow and Disallow rules with "*" and "$", the longest match
// deciding and Allow winning a tie, and what the status of the robots.txt
// response means for the site. Plain functions over texts: the crawl session
// fetches robots.txt, follows its redirects and keeps the rules of the site.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// The most of a robots.txt body that is read; the rest is ignored.
inline constexpr std::size_t kRobotsMaxBytes = std::size_t{500} * 1024;
// The most redirects followed to reach robots.txt.
inline constexpr int kRobotsMaxRedirects = 5;
// The longest Crawl-delay obeyed: a site that asks for more gets this gap,
// so that one robots.txt cannot hold a crawl for hours per page.
inline constexpr std::chrono::milliseconds kRobotsMaxCrawlDelay{30000};

// The product token of a user-agent text: its leading run of letters, digits,
// "_" and "-" ("Quarvel v1.8b Beta 1 (...)" gives "Quarvel"). Empty when the
// text starts with anything else; then only the "*" group can apply.
std::string RobotsProductToken(std::string_view userAgent);

// What the response to a robots.txt request means for the site.
enum class RobotsFetchOutcome {
  kParseBody,       // 2xx: the body holds the rules
  kFollowRedirect,  // 3xx with a Location, fewer than kRobotsMaxRedirects followed
  kAllowAll,        // 4xx, or a redirect that cannot or may not be followed: no rules
  kExcludeAll,      // 5xx, no response at all, or any other status: the site is excluded
};

// `status` is the HTTP status of the response, 0 when none arrived (no
// connection, time-out, abort). `redirectsFollowed` counts the redirects
// already followed to reach this response; `hasLocation` says whether a 3xx
// named where to go. A redirect past the fifth, or one without a Location,
// counts as an unavailable robots.txt (as a 4xx), as the standard allows.
RobotsFetchOutcome RobotsOutcomeForStatus(int status, int redirectsFollowed,
                                          bool hasLocation = true);

// One Allow or Disallow line of the group chosen.
struct RobotsRule {
  bool allow = false;
  std::size_t line = 0;  // 1-based line in robots.txt
  std::string pattern;   // the path as written, without comment and blanks
};

// The group chosen for our product token: the groups naming it merged, else
// the "*" groups merged, else none.
struct RobotsGroup {
  // The user-agent value that chose it as written in its first line (our
  // token in the file's spelling, or "*"); empty when no group applies.
  std::string userAgent;
  // Per merged group, the line of its user-agent line that named the group's
  // agent (our token, or "*").
  std::vector<std::size_t> lines;
  // The rules in file order; empty Allow and Disallow lines are left out,
  // since they match nothing.
  std::vector<RobotsRule> rules;
  // The group's Crawl-delay in milliseconds (seconds with decimals in the
  // file; the first one of the merged groups that can be read), at most
  // kRobotsMaxCrawlDelay; nullopt when it names none.
  std::optional<std::chrono::milliseconds> crawlDelay;
};

struct RobotsRfcDecision {
  bool allowed = true;
  // Index into RobotsRfcRules::Group().rules of the rule that decided;
  // nullopt when none matched (allowed), or the whole site is allowed or
  // excluded by the fetch outcome.
  std::optional<std::size_t> rule;
};

// The rules of one site for one product token, compiled for matching. A
// decision costs at most the number of rules times the URL's length: every
// pattern is matched left to right without backtracking.
class RobotsRfcRules {
 public:
  enum class Mode {
    kRules,       // the group's rules decide
    kAllowAll,    // no robots.txt (4xx): everything is allowed
    kExcludeAll,  // robots.txt unreachable (5xx, no response): nothing is allowed
  };

  // Allows everything, like an empty robots.txt.
  RobotsRfcRules() = default;

  // Reads a robots.txt body: at most kRobotsMaxBytes of it (a line cut at
  // that limit is dropped), a leading UTF-8 byte order mark skipped, lines
  // ended by CR, LF or CR LF, "#" comments. `productToken` is compared with
  // each user-agent value's own leading token without regard to case. Never
  // fails: lines it cannot read are skipped.
  static RobotsRfcRules Parse(std::string_view body, std::string_view productToken);
  static RobotsRfcRules AllowAll();
  static RobotsRfcRules ExcludeAll();

  Mode GetMode() const { return mode_; }
  const RobotsGroup& Group() const { return group_; }

  // The decision for an absolute URL (its path and query are matched; the
  // fragment is dropped) or a path starting with "/". "/robots.txt" itself
  // is always allowed while rules decide.
  RobotsRfcDecision Decide(std::string_view url) const;
  bool IsAllowed(std::string_view url) const { return Decide(url).allowed; }
  // The gap the site asks for between two requests; 0 when none.
  std::chrono::milliseconds CrawlDelay() const {
    return group_.crawlDelay.value_or(std::chrono::milliseconds(0));
  }

 private:
  // A rule made ready for matching: its pattern with percent-encoding made
  // comparable, cut at every "*" into literal pieces.
  struct Compiled {
    std::string literal;  // the pieces one after the other, without the "*"
    // Where each piece ends in `literal`; piece 0 is the part before the
    // first "*" (maybe empty), one more piece follows each "*".
    std::vector<std::uint32_t> pieceEnds;
    // Per octet of `literal`: the longest proper border of its piece up to
    // there (Knuth-Morris-Pratt), so that a piece is found in one pass.
    std::vector<std::uint32_t> border;
    bool anchored = false;   // the pattern ended in "$"
    std::size_t octets = 0;  // its length as the longest-match rule counts it
    std::uint32_t rule = 0;  // index into group_.rules
  };

  // A prefix tree over the first octets of the part before the first "*"
  // of every rule, so that a decision looks only at rules that can match.
  struct Node {
    std::uint32_t firstChild = 0;  // 0: none (the root is node 0)
    std::uint32_t nextSibling = 0;
    std::uint32_t rulesBegin = 0;  // range of nodeRules_ ending here
    std::uint32_t rulesEnd = 0;
    unsigned char octet = 0;
  };

  void Compile();
  static bool Matches(const Compiled& c, std::string_view path);

  Mode mode_ = Mode::kAllowAll;
  RobotsGroup group_;
  std::vector<Compiled> compiled_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> nodeRules_;  // indexes into compiled_
};

// The path and query of `url` (without the fragment), "/" when it has none,
// with percent-encoding made comparable: octets of unreserved characters
// written as %XX are decoded, every other %XX keeps its escape with upper-case
// hex digits (so "%2F" and "/" stay different), octets outside printable
// US-ASCII are escaped, and so are "*" and "$" (which a rule can only name
// escaped, since they are its wildcard and anchor).
std::string RobotsMatchPath(std::string_view url);

}  // namespace quarvel
