#include "crawl/Robots.h"

#include "analysis/PageText.h"
#include "base/TextSearch.h"

namespace quarvel {

using text::Pos;

bool RobotsSiteAlreadyRead(std::string_view lastRobotsSite, std::string_view site) {
  return text::FindExact(text::LowerAZ(lastRobotsSite), text::LowerAZ(site)) > 0;
}

namespace {

// Limits against a hostile robots.txt, far above what any real one needs. A
// line of "disallow:" repeated without blanks would otherwise give one rule
// per repetition, each as long as the rest of the line: quadratic in size.
// A longer value is dropped, since no URL the robot follows is that long, so
// it could match nothing; past the budget, no further rules are added.
constexpr Pos kMaxRuleValue = 4096;
constexpr size_t kMaxRulesBytes = size_t{32} << 20;

// The rules of the lines joined with CR LF after every line.
RobotsRules ParseJoinedLines(std::string_view joined, std::string_view site) {
  // One lowered copy for all the searches, so that a long robots.txt is read
  // in one pass instead of being lowered again for every line.
  const std::string lowered = text::LowerAZ(joined);

  RobotsRules rules;
  size_t rulesBytes = 0;
  // The line end and the blank found last. The Disallow positions only grow,
  // so each search starts past the previous one and the whole parse stays
  // linear in the text, however the lines look.
  Pos lineEnd = 0;
  Pos blank = 0;
  bool blanksLeft = true;
  Pos p = 1;
  for (;;) {
    const Pos a = text::FindExact(lowered, "disallow:", p);
    if (a == 0) break;
    p = a + 11;
    // The value starts two characters after the colon: the one character
    // after it (normally a blank) is skipped whatever it is. It ends before
    // the first CR LF from a + 11 on; without one, neither this nor any later
    // Disallow gives a rule.
    if (lineEnd < a + 11) lineEnd = text::FindExact(joined, "\r\n", a + 11);
    if (lineEnd == 0) break;
    const Pos start = a + 10;
    if (blanksLeft && blank < start) {
      blank = text::FindExact(joined, " ", start);
      blanksLeft = blank != 0;
    }
    // A value with a blank in it is cut before its first blank.
    const Pos end = blanksLeft && blank < lineEnd ? blank : lineEnd;
    if (end - start > kMaxRuleValue) continue;
    if (rulesBytes + site.size() + static_cast<size_t>(end - start) > kMaxRulesBytes) break;
    rules.push_back(std::string(site) + text::Copy(joined, start, end - start));
    rulesBytes += rules.back().size();
  }
  return rules;
}

}  // namespace

RobotsRules ParseRobotsText(const std::vector<std::string>& lines, std::string_view site) {
  std::string joined;
  for (const auto& line : lines) {
    joined += line;
    joined += "\r\n";
  }
  return ParseJoinedLines(joined, site);
}

RobotsRules ParseRobotsBody(std::string_view body, std::string_view site) {
  // The page text of a body is its lines joined with CR LF after each.
  return ParseJoinedLines(PageTextFromBody(body), site);
}

bool IsExcludedByRobots(const RobotsRules& rules, std::string_view url) {
  const std::string loweredUrl = text::LowerAZ(url);
  for (const auto& rule : rules) {
    if (text::FindExact(loweredUrl, text::LowerAZ(rule)) > 0) return true;
  }
  return false;
}

bool HasNoIndexTag(std::string_view text) {
  const std::string lowered = text::LowerAZ(text);
  const Pos m = text::FindExact(lowered, "meta name=\"robots\"");
  if (m == 0) return false;
  const Pos c = text::FindExact(lowered, "content=\"", m);
  if (c == 0) return text::FindExact(text::UpperAZ(text), "NOINDEX") > 0;
  const Pos v = c + 9;
  const Pos e1 = text::FindExact(text, "\"", v);
  const Pos e2 = text::FindExact(text, ">", v);
  // The nearer of the two ends; one that is missing (0) counts as nearer.
  const Pos e = e1 > e2 ? e2 : e1;
  const std::string value = text::Copy(text, v, e - v);
  return text::FindExact(text::UpperAZ(value), "NOINDEX") > 0;
}

bool HasNoFollowTag(std::string_view text) {
  // The content value exactly as HasNoIndexTag takes it.
  const std::string lowered = text::LowerAZ(text);
  const Pos m = text::FindExact(lowered, "meta name=\"robots\"");
  if (m == 0) return false;
  const Pos c = text::FindExact(lowered, "content=\"", m);
  std::string value;
  if (c == 0) {
    value = text::UpperAZ(text);
  } else {
    const Pos v = c + 9;
    const Pos e1 = text::FindExact(text, "\"", v);
    const Pos e2 = text::FindExact(text, ">", v);
    const Pos e = e1 > e2 ? e2 : e1;
    value = text::UpperAZ(text::Copy(text, v, e - v));
  }
  if (text::FindExact(value, "NOFOLLOW") > 0) return true;
  std::string_view rest = value;
  for (;;) {
    const size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "NONE") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace quarvel
