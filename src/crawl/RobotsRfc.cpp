#include "crawl/RobotsRfc.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/TextSearch.h"

namespace quarvel {
namespace {

// How many leading octets of a rule the prefix tree holds. A longer literal
// start is checked when the rule is matched; the cap keeps the tree within a
// few nodes per rule, whatever a hostile robots.txt holds.
constexpr std::size_t kTreeDepth = 32;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsTokenChar(unsigned char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '-';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view LeadingToken(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && IsTokenChar(static_cast<unsigned char>(text[n]))) ++n;
  return text.substr(0, n);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unreserved and reserved characters of URIs (RFC 3986); every other
// octet is written as %XX in the comparable form.
bool IsUnreserved(unsigned char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsReserved(unsigned char c) {
  return c != 0 && std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The comparable form of a path or a pattern, as RFC 9309 compares them: an
// escaped unreserved character is the character itself, so "%7Ea" and "~a"
// are one path; an escaped reserved character is not ("%2F" is not "/"),
// and keeps its escape with upper-case digits, so "%2f" and "%2F" are one.
// Octets that a URI cannot hold as they are (non-ASCII, controls, blanks) are
// escaped, so a rule written in UTF-8 matches the escaped URL. A "%" that
// starts no escape stands for itself, "%25". In a pattern "*" and "$" are
// its wildcard and anchor, and a rule writes them escaped to mean the
// characters; so in a URL they are escaped, "%2A" and "%24", to match that.
void AppendComparable(std::string& out, std::string_view in, bool pattern) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '%') {
      const int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(in[i + 2]) : -1;
      if (lo < 0) {
        out += "%25";
        continue;
      }
      const auto octet = static_cast<unsigned char>(hi * 16 + lo);
      if (IsUnreserved(octet)) {
        out += static_cast<char>(octet);
      } else {
        AppendEscaped(out, octet);
      }
      i += 2;
    } else {
      const bool wildcard = c == '*' || c == '$';
      const bool plain = (IsUnreserved(c) || IsReserved(c)) && (pattern || !wildcard);
      if (plain) {
        out += static_cast<char>(c);
      } else {
        AppendEscaped(out, c);
      }
    }
  }
}

// Reads the user-agent and rule lines in file order and merges the groups
// that can be chosen: those naming our product token, and the "*" groups.
// Only their rules are kept, so the memory taken is that of those groups,
// however many others there are.
// A Crawl-delay value: seconds as digits with at most one ".", capped at
// kRobotsMaxCrawlDelay; nullopt for anything else.
std::optional<std::chrono::milliseconds> ParseCrawlDelay(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::int64_t whole = 0;
  std::int64_t thousandths = 0;
  int decimals = -1;  // -1 before the "."
  for (const char c : value) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (decimals < 0) {
      whole = std::min<std::int64_t>(whole * 10 + (c - '0'), 1000000);
    } else if (decimals < 3) {
      thousandths = thousandths * 10 + (c - '0');
      ++decimals;
    }
  }
  while (decimals >= 0 && decimals < 3) {
    thousandths *= 10;
    ++decimals;
  }
  const std::chrono::milliseconds delay(whole * 1000 + thousandths);
  return std::min(delay, kRobotsMaxCrawlDelay);
}

class GroupReader {
 public:
  explicit GroupReader(std::string_view productToken) : productToken_(productToken) {}

  void UserAgent(std::string_view value, std::size_t line) {
    if (group_.inRules) Close();
    group_.open = true;
    if (!value.empty() && value.front() == '*') {
      if (!group_.star) group_.starLine = line;
      group_.star = true;
      return;
    }
    const std::string_view token = LeadingToken(value);
    if (!group_.ours && !token.empty() && text::EqualsNoCase(token, productToken_)) {
      group_.ours = true;
      group_.oursValue = token;
      group_.oursLine = line;
    }
  }

  // An Allow or Disallow line; `key` is its key as written.
  void Rule(std::string_view key, std::string_view value, std::size_t line) {
    // Rules before the first user-agent line belong to no group.
    if (!group_.open) return;
    group_.inRules = true;
    // An empty rule matches nothing: "Disallow:" alone allows everything.
    if (value.empty() || !(group_.ours || group_.star)) return;
    group_.rules.push_back(RobotsRule{text::LowerAZ(key.front()) == 'a', line, std::string(value)});
  }

  // A Crawl-delay line: seconds, decimals allowed; one that cannot be read
  // is skipped.
  void CrawlDelay(std::string_view value) {
    if (!group_.open || !(group_.ours || group_.star) || group_.crawlDelay) return;
    group_.crawlDelay = ParseCrawlDelay(value);
  }

  // Closes the last group and gives the one chosen: ours, else "*", else
  // none (an empty group).
  RobotsGroup Finish() {
    Close();
    if (anyOurs_) return std::move(ours_);
    if (anyStar_) return std::move(star_);
    return {};
  }

 private:
  // One group while it is read.
  struct OpenGroup {
    bool open = false;     // a user-agent line was seen
    bool inRules = false;  // a rule line was seen: the next user-agent line starts a new group
    bool ours = false;
    bool star = false;
    std::string oursValue;
    std::size_t oursLine = 0;
    std::size_t starLine = 0;
    std::vector<RobotsRule> rules;
    std::optional<std::chrono::milliseconds> crawlDelay;
  };

  static void Merge(RobotsGroup& into, bool& any, std::string_view value, std::size_t line,
                    OpenGroup& group) {
    if (!any) into.userAgent = value;
    any = true;
    into.lines.push_back(line);
    for (auto& rule : group.rules) into.rules.push_back(std::move(rule));
    if (!into.crawlDelay) into.crawlDelay = group.crawlDelay;
  }

  void Close() {
    if (group_.ours) {
      Merge(ours_, anyOurs_, group_.oursValue, group_.oursLine, group_);
    } else if (group_.star) {
      Merge(star_, anyStar_, "*", group_.starLine, group_);
    }
    group_ = OpenGroup();
  }

  std::string_view productToken_;
  RobotsGroup ours_;
  RobotsGroup star_;
  bool anyOurs_ = false;
  bool anyStar_ = false;
  OpenGroup group_;
};

// The part of a robots.txt body that is read: at most kRobotsMaxBytes, without
// a line cut at that limit, and without a leading UTF-8 byte order mark.
std::string_view ReadablePart(std::string_view body) {
  std::string_view text = body.substr(0, std::min(body.size(), kRobotsMaxBytes));
  if (body.size() > kRobotsMaxBytes) {
    // The line cut at the limit could turn "/private" into "/p": it is left out.
    const std::size_t lastEnd = text.find_last_of("\r\n");
    text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// One "key: value" line, its comment and blanks dropped.
struct Record {
  std::string_view key;
  std::string_view value;
};

// The record of a line; nullopt for a blank line or one that is no record.
std::optional<Record> ReadRecord(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Record record{Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))};
  // A value is one word: paths and product tokens hold no blanks.
  const std::size_t blank = record.value.find_first_of(" \t");
  if (blank != std::string_view::npos) record.value = record.value.substr(0, blank);
  return record;
}

}  // namespace

std::string RobotsProductToken(std::string_view userAgent) {
  return std::string(LeadingToken(userAgent));
}

RobotsFetchOutcome RobotsOutcomeForStatus(int status, int redirectsFollowed, bool hasLocation) {
  if (status >= 200 && status <= 299) return RobotsFetchOutcome::kParseBody;
  if (status >= 300 && status <= 399) {
    return hasLocation && redirectsFollowed < kRobotsMaxRedirects
               ? RobotsFetchOutcome::kFollowRedirect
               : RobotsFetchOutcome::kAllowAll;
  }
  if (status >= 400 && status <= 499) return RobotsFetchOutcome::kAllowAll;
  return RobotsFetchOutcome::kExcludeAll;
}

std::string RobotsMatchPath(std::string_view url) {
  std::size_t start = 0;
  const std::size_t scheme = url.find("://");
  const std::size_t firstDelimiter = url.find_first_of("/?#");
  if (scheme != std::string_view::npos &&
      (firstDelimiter == std::string_view::npos || scheme < firstDelimiter)) {
    const std::size_t authorityEnd = url.find_first_of("/?#", scheme + 3);
    start = authorityEnd == std::string_view::npos ? url.size() : authorityEnd;
  }
  std::string_view rest = url.substr(start);
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  std::string path;
  path.reserve(rest.size() + 1);
  if (rest.empty() || rest.front() != '/') path += '/';
  AppendComparable(path, rest, false);
  return path;
}

RobotsRfcRules RobotsRfcRules::AllowAll() {
  return RobotsRfcRules();
}

RobotsRfcRules RobotsRfcRules::ExcludeAll() {
  RobotsRfcRules rules;
  rules.mode_ = Mode::kExcludeAll;
  return rules;
}

RobotsRfcRules RobotsRfcRules::Parse(std::string_view body, std::string_view productToken) {
  const std::string_view text = ReadablePart(body);
  GroupReader groups(productToken);
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    ++lineNumber;

    const std::optional<Record> record = ReadRecord(line);
    if (!record) continue;
    if (text::EqualsNoCase(record->key, "user-agent")) {
      groups.UserAgent(record->value, lineNumber);
    } else if (text::EqualsNoCase(record->key, "allow") ||
               text::EqualsNoCase(record->key, "disallow")) {
      groups.Rule(record->key, record->value, lineNumber);
    } else if (text::EqualsNoCase(record->key, "crawl-delay")) {
      groups.CrawlDelay(record->value);
    }
    // Other records (Sitemap, ...) neither start nor end a group, and
    // neither does Crawl-delay.
  }

  RobotsRfcRules rules;
  rules.mode_ = Mode::kRules;
  rules.group_ = groups.Finish();
  rules.Compile();
  return rules;
}

void RobotsRfcRules::Compile() {
  compiled_.clear();
  nodes_.assign(1, Node{});
  nodeRules_.clear();
  std::vector<std::uint32_t> nodeOfRule;
  compiled_.reserve(group_.rules.size());
  nodeOfRule.reserve(group_.rules.size());

  for (std::size_t r = 0; r < group_.rules.size(); ++r) {
    std::string comparable;
    AppendComparable(comparable, group_.rules[r].pattern, true);
    Compiled c;
    c.rule = static_cast<std::uint32_t>(r);
    // The longest match counts the octets of the pattern, "*" and "$" included.
    c.octets = comparable.size();
    // "$" anchors only at the end of a pattern; elsewhere it is the character.
    if (!comparable.empty() && comparable.back() == '$') {
      c.anchored = true;
      comparable.pop_back();
    }
    c.literal.reserve(comparable.size());
    for (const char ch : comparable) {
      if (ch == '*') {
        c.pieceEnds.push_back(static_cast<std::uint32_t>(c.literal.size()));
      } else if (ch == '$') {
        c.literal += "%24";
      } else {
        c.literal += ch;
      }
    }
    c.pieceEnds.push_back(static_cast<std::uint32_t>(c.literal.size()));
    // The border table of each piece, for the one-pass search.
    c.border.assign(c.literal.size(), 0);
    std::uint32_t begin = 0;
    for (const std::uint32_t pieceEnd : c.pieceEnds) {
      const char* p = c.literal.data() + begin;
      std::uint32_t* b = c.border.data() + begin;
      std::uint32_t k = 0;
      for (std::uint32_t j = 1; j < pieceEnd - begin; ++j) {
        while (k > 0 && p[j] != p[k]) k = b[k - 1];
        if (p[j] == p[k]) ++k;
        b[j] = k;
      }
      begin = pieceEnd;
    }

    // The rule's node: the first octets of its literal start.
    std::uint32_t node = 0;
    const std::size_t depth = std::min<std::size_t>(c.pieceEnds.front(), kTreeDepth);
    for (std::size_t k = 0; k < depth; ++k) {
      const auto octet = static_cast<unsigned char>(c.literal[k]);
      std::uint32_t child = nodes_[node].firstChild;
      while (child != 0 && nodes_[child].octet != octet) child = nodes_[child].nextSibling;
      if (child == 0) {
        child = static_cast<std::uint32_t>(nodes_.size());
        Node added;
        added.octet = octet;
        added.nextSibling = nodes_[node].firstChild;
        nodes_.push_back(added);
        nodes_[node].firstChild = child;
      }
      node = child;
    }
    nodeOfRule.push_back(node);
    compiled_.push_back(std::move(c));
  }

  // The rules of each node as one range of nodeRules_, in rule order.
  for (const std::uint32_t node : nodeOfRule) ++nodes_[node].rulesEnd;
  std::uint32_t offset = 0;
  for (Node& node : nodes_) {
    const std::uint32_t count = node.rulesEnd;
    node.rulesBegin = node.rulesEnd = offset;
    offset += count;
  }
  nodeRules_.resize(offset);
  for (std::uint32_t r = 0; r < nodeOfRule.size(); ++r) {
    Node& node = nodes_[nodeOfRule[r]];
    nodeRules_[node.rulesEnd++] = r;
  }
}

namespace {

// Where the first occurrence of `piece` in `text` at or after `from` ends, or
// kNone; one pass over the text with the piece's border table.
std::size_t FindPiece(std::string_view piece, const std::uint32_t* border, std::string_view text,
                      std::size_t from) {
  if (piece.empty()) return from;
  std::size_t q = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    while (q > 0 && text[i] != piece[q]) q = border[q - 1];
    if (text[i] == piece[q]) ++q;
    if (q == piece.size()) return i + 1;
  }
  return kNone;
}

}  // namespace

// The pattern matches when its pieces occur in the path in order, the first
// at its start and, for an anchored pattern, the last at its end. Taking each
// middle piece at its first occurrence is enough: a later one leaves less
// room for the rest. So every octet of the path is looked at a bounded number
// of times per rule.
bool RobotsRfcRules::Matches(const Compiled& c, std::string_view path) {
  if (c.literal.size() > path.size()) return false;
  const std::string_view literal = c.literal;
  const std::size_t pieces = c.pieceEnds.size();
  const std::string_view first = literal.substr(0, c.pieceEnds[0]);
  if (!path.starts_with(first)) return false;
  if (pieces == 1) return !c.anchored || path.size() == first.size();
  std::size_t pos = first.size();
  for (std::size_t k = 1; k + 1 < pieces; ++k) {
    const std::size_t begin = c.pieceEnds[k - 1];
    pos = FindPiece(literal.substr(begin, c.pieceEnds[k] - begin), c.border.data() + begin, path,
                    pos);
    if (pos == kNone) return false;
  }
  const std::size_t begin = c.pieceEnds[pieces - 2];
  const std::string_view last = literal.substr(begin);
  if (c.anchored) return path.size() - pos >= last.size() && path.ends_with(last);
  return FindPiece(last, c.border.data() + begin, path, pos) != kNone;
}

RobotsRfcDecision RobotsRfcRules::Decide(std::string_view url) const {
  if (mode_ == Mode::kAllowAll) return {true, std::nullopt};
  if (mode_ == Mode::kExcludeAll) return {false, std::nullopt};
  const std::string path = RobotsMatchPath(url);
  if (path == "/robots.txt") return {true, std::nullopt};

  // The most octets win; on a tie Allow wins, then the earlier line.
  std::size_t best = kNone;
  std::size_t bestOctets = 0;
  bool bestAllow = false;
  auto consider = [&](const Node& node) {
    for (std::uint32_t i = node.rulesBegin; i < node.rulesEnd; ++i) {
      const Compiled& c = compiled_[nodeRules_[i]];
      if (!Matches(c, path)) continue;
      const bool allow = group_.rules[c.rule].allow;
      const bool better = best == kNone || c.octets > bestOctets ||
                          (c.octets == bestOctets &&
                           ((allow && !bestAllow) || (allow == bestAllow && c.rule < best)));
      if (!better) continue;
      best = c.rule;
      bestOctets = c.octets;
      bestAllow = allow;
    }
  };
  if (nodes_.empty()) return {true, std::nullopt};
  consider(nodes_[0]);
  std::uint32_t node = 0;
  for (std::size_t k = 0; k < std::min(path.size(), kTreeDepth); ++k) {
    std::uint32_t child = nodes_[node].firstChild;
    while (child != 0 && nodes_[child].octet != static_cast<unsigned char>(path[k])) {
      child = nodes_[child].nextSibling;
    }
    if (child == 0) break;
    node = child;
    consider(nodes_[node]);
  }
  if (best == kNone) return {true, std::nullopt};
  return {bestAllow, best};
}

}  // namespace quarvel
