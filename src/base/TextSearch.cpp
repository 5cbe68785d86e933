/*
 * Text helpers for searching, cutting, comparing and formatting. The search and edit functions
 * count positions from 1, with 0 for not found, and clamp a position or count that lies outside
 * the text instead of failing. Those that ignore case fold one char at a time, so lengths and
 * positions stay valid for the original text.
 */
#include "base/TextSearch.h"

#include <algorithm>

namespace quarvel::text {

std::string LowerAZ(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAZ(c);
  return out;
}

std::string UpperAZ(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAZ(c);
  return out;
}

Pos FindExact(std::string_view text, std::string_view pattern, Pos from) {
  if (from < 1) from = 1;
  const auto size = static_cast<Pos>(text.size());
  if (pattern.empty() || from > size) return 0;
  const auto at = text.find(pattern, static_cast<size_t>(from - 1));
  return at == std::string_view::npos ? 0 : static_cast<Pos>(at) + 1;
}

// Only the text is folded here: a pattern holding a capital letter would never match, so callers
// must pass it in lower case.
Pos Find(std::string_view text, std::string_view lowerPattern, Pos from) {
  return FindExact(LowerAZ(text), lowerPattern, from);
}

std::string Copy(std::string_view text, Pos pos, Pos count) {
  if (pos < 1) {
    // The part of the range before the text is taken off the count: position -1 with count 4
    // covers -1, 0, 1 and 2, which leaves the first two characters.
    count += pos - 1;
    pos = 1;
  }
  const auto size = static_cast<Pos>(text.size());
  if (count <= 0 || pos > size) return {};
  count = std::min(count, size - pos + 1);
  return std::string(text.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(count)));
}

std::string CopyFrom(std::string_view text, Pos pos) {
  return Copy(text, pos, static_cast<Pos>(text.size()) + 1);
}

void Delete(std::string& text, Pos pos, Pos count) {
  if (pos < 1) {
    count += pos - 1;
    pos = 1;
  }
  const auto size = static_cast<Pos>(text.size());
  if (count <= 0 || pos > size) return;
  count = std::min(count, size - pos + 1);
  text.erase(static_cast<size_t>(pos - 1), static_cast<size_t>(count));
}

void Insert(std::string& text, std::string_view piece, Pos pos) {
  const auto size = static_cast<Pos>(text.size());
  // Position size + 1 is allowed and appends.
  pos = std::clamp<Pos>(pos, 1, size + 1);
  text.insert(static_cast<size_t>(pos - 1), piece);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every start without moving on, and the loop would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    const auto at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" replaced by "b" gives "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string TrimLeftBlanks(std::string_view text) {
  const auto at = text.find_first_not_of(' ');
  return at == std::string_view::npos ? std::string() : std::string(text.substr(at));
}

std::string TrimRightBlanks(std::string_view text) {
  const auto at = text.find_last_not_of(' ');
  return at == std::string_view::npos ? std::string() : std::string(text.substr(0, at + 1));
}

std::string TrimBlanks(std::string_view text) {
  return TrimLeftBlanks(TrimRightBlanks(text));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAZ(a[i]) != LowerAZ(b[i])) return false;
  }
  return true;
}

bool LessNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 127 sort after the ASCII letters whether or not char is
    // signed.
    const auto x = static_cast<unsigned char>(LowerAZ(a[i]));
    const auto y = static_cast<unsigned char>(LowerAZ(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // "Ab" comes before "ab", and only identical texts rank as equal, which keeps a sorted order
  // definite.
  return a < b;  // same letters apart from case: bytes decide
}

}  // namespace quarvel::text

namespace quarvel {

std::string FormatCount(std::string_view digits) {
  std::string out(digits);
  // Only 4 to 7 characters are grouped: "1234567" becomes "1234,567" and then "1,234,567", while
  // "12345678" stays as it is.
  if (out.size() < 4 || out.size() > 7) return out;
  for (auto at = static_cast<std::int64_t>(out.size()) - 3; at > 0; at -= 3) {
    out.insert(static_cast<size_t>(at), 1, ',');
  }
  return out;
}

std::string FormatCount(std::int64_t count) {
  return FormatCount(std::to_string(count));
}

}  // namespace quarvel
