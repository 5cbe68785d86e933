#include "analysis/HtmlTokens.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quarvel::html {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct NamedReference {
  std::string_view name;  // without the "&", with its ";" when it has one
  std::string_view utf8;
};

// The standard's named character references, sorted by name.
constexpr NamedReference kNamed[] = {
#include "analysis/HtmlEntities.inc"
};
constexpr std::size_t kLongestName = 32;

inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
inline bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool IsAlnum(char c) {
  return IsAlpha(c) || IsDigit(c);
}
inline bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// ASCII whitespace as the tokenizer knows it (the page's CR is one too: the
// input stream turns CR LF into LF before the tokenizer sees it).
inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool EqualsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// windows-1252's characters for the numeric references 0x80 to 0x9F.
constexpr char16_t kC1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The longest name of the table that `text` starts with, or nullptr.
const NamedReference* LongestNamed(std::string_view text) {
  const std::size_t most = std::min(text.size(), kLongestName);
  // The candidates are the prefixes of the run of letters and digits (with
  // its ";"), each looked up, longest first.
  std::size_t run = 0;
  while (run < most && IsAlnum(text[run])) ++run;
  if (run == 0) return nullptr;
  const std::size_t longest = run < text.size() && text[run] == ';' ? run + 1 : run;
  const auto* const last = std::end(kNamed);
  for (std::size_t len = longest; len >= 1; --len) {
    const std::string_view candidate = text.substr(0, len);
    const auto* it =
        std::lower_bound(std::begin(kNamed), last, candidate,
                         [](const NamedReference& r, std::string_view k) { return r.name < k; });
    if (it != last && it->name == candidate) return it;
  }
  return nullptr;
}

// Reads one reference at text[i] == '&'; appends its meaning and returns the
// length read, or 0 when there is none (the "&" is then a character).
std::size_t ReadReference(std::string& out, std::string_view text, std::size_t i,
                          bool inAttribute) {
  const std::size_t n = text.size();
  std::size_t j = i + 1;
  if (j < n && text[j] == '#') {
    ++j;
    const bool hex = j < n && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    char32_t value = 0;
    bool overflow = false;
    while (j < n && (hex ? IsHex(text[j]) : IsDigit(text[j]))) {
      const char c = text[j];
      const unsigned d =
          IsDigit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(Lower(c) - 'a' + 10);
      if (!overflow) value = value * (hex ? 16 : 10) + d;
      if (value > 0x10FFFF) overflow = true;
      ++j;
    }
    if (j == digits) return 0;  // "&#" or "&#x" without digits: as written
    if (j < n && text[j] == ';') ++j;
    if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      value = 0xFFFD;
    } else if (value >= 0x80 && value <= 0x9F) {
      value = kC1[value - 0x80];
    }
    AppendUtf8(out, value);
    return j - i;
  }
  const NamedReference* named = LongestNamed(text.substr(j));
  if (named == nullptr) return 0;
  const std::size_t after = j + named->name.size();
  if (inAttribute && named->name.back() != ';' && after < n &&
      (text[after] == '=' || IsAlnum(text[after]))) {
    return 0;
  }
  out.append(named->utf8);
  return after - i;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendDecoded(std::string& out, std::string_view text, bool inAttribute) {
  std::size_t i = 0;
  while (i < text.size()) {
    const void* hit = std::memchr(text.data() + i, '&', text.size() - i);
    if (hit == nullptr) {
      out.append(text.substr(i));
      return;
    }
    const auto amp = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    out.append(text.substr(i, amp - i));
    const std::size_t read = ReadReference(out, text, amp, inAttribute);
    if (read == 0) {
      out += '&';
      i = amp + 1;
    } else {
      i = amp + read;
    }
  }
}

std::string DecodeReferences(std::string_view text, bool inAttribute) {
  std::string out;
  out.reserve(text.size());
  AppendDecoded(out, text, inAttribute);
  return out;
}

bool RawAttribute::NameIs(std::string_view lowerName) const {
  return EqualsNoCase(name, lowerName);
}

std::string RawAttribute::Value() const {
  return DecodeReferences(rawValue, true);
}

const RawAttribute* Token::Attribute(std::string_view lowerName) const {
  for (const RawAttribute& a : attributes) {
    if (a.NameIs(lowerName)) return &a;
  }
  return nullptr;
}

namespace {

// Elements whose content the tokenizer reads as text up to their end tag.
// <title> and <textarea> decode references in it (RCDATA), the others not.
bool RawTextElement(std::string_view name, bool& decodes) {
  decodes = name == "title" || name == "textarea";
  return decodes || name == "script" || name == "style" || name == "xmp" || name == "iframe" ||
         name == "noembed" || name == "noframes" || name == "plaintext";
}

}  // namespace

bool HtmlTokenizer::Next(Token& token) {
  token.attributes.clear();
  token.selfClosing = false;
  token.rawText = false;
  token.decodes = true;
  token.name.clear();
  if (!rawEnd_.empty()) return ReadRawText(token);
  while (at_ < page_.size()) {
    const std::size_t start = at_;
    // Text up to the next "<" that begins markup.
    std::size_t lt = start;
    for (;;) {
      const void* hit = std::memchr(page_.data() + lt, '<', page_.size() - lt);
      if (hit == nullptr) {
        lt = page_.size();
        break;
      }
      lt = static_cast<std::size_t>(static_cast<const char*>(hit) - page_.data());
      const char next = lt + 1 < page_.size() ? page_[lt + 1] : '\0';
      if (IsAlpha(next) || next == '/' || next == '!' || next == '?') break;
      ++lt;  // a "<" that starts nothing is a character of the text
    }
    if (lt > start) {
      token.kind = TokenKind::Text;
      token.text = page_.substr(start, lt - start);
      token.begin = start;
      token.end = lt;
      at_ = lt;
      return true;
    }
    if (ReadTag(token, lt)) return true;
    // Markup that yields no token ("</>", a tag cut off by the end): go on.
  }
  return false;
}

bool HtmlTokenizer::ReadBogusComment(Token& token, std::size_t from, std::size_t lt) {
  const std::size_t gt = page_.find('>', from);
  token.kind = TokenKind::Comment;
  token.text = page_.substr(from, (gt == npos ? page_.size() : gt) - from);
  token.begin = lt;
  at_ = token.end = gt == npos ? page_.size() : gt + 1;
  return true;
}

bool HtmlTokenizer::ReadMarkupDeclaration(Token& token, std::size_t lt) {
  const std::size_t from = lt + 2;
  if (page_.compare(from, 2, "--") != 0) return ReadBogusComment(token, from, lt);
  // A comment: "<!-->" and "<!--->" end at once; otherwise at "-->" or
  // "--!>", or at the end of the page.
  std::size_t body = from + 2;
  token.kind = TokenKind::Comment;
  token.begin = lt;
  for (const std::string_view shortEnd : {std::string_view(">"), std::string_view("->")}) {
    if (page_.compare(body, shortEnd.size(), shortEnd) == 0) {
      token.text = {};
      at_ = token.end = body + shortEnd.size();
      return true;
    }
  }
  std::size_t i = body;
  for (;;) {
    const std::size_t dash = page_.find("--", i);
    if (dash == npos) {
      token.text = page_.substr(body);
      at_ = token.end = page_.size();
      return true;
    }
    std::size_t k = dash + 2;
    if (k < page_.size() && page_[k] == '>') {
      token.text = page_.substr(body, dash - body);
      at_ = token.end = k + 1;
      return true;
    }
    if (page_.compare(k, 2, "!>") == 0) {
      token.text = page_.substr(body, dash - body);
      at_ = token.end = k + 2;
      return true;
    }
    i = dash + 1;
  }
}

// The tokenizer's tag states (tag name, attribute name, before and after the
// value, the three value forms) as one loop, the way the states hand over
// to each other.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool HtmlTokenizer::ReadTag(Token& token, std::size_t lt) {
  const std::size_t n = page_.size();
  const char next = page_[lt + 1];
  if (next == '!') return ReadMarkupDeclaration(token, lt);
  if (next == '?') return ReadBogusComment(token, lt + 1, lt);
  bool endTag = false;
  std::size_t i = lt + 1;
  if (next == '/') {
    endTag = true;
    ++i;
    if (i >= n) {  // "</" at the end: the characters of the text
      token.kind = TokenKind::Text;
      token.text = page_.substr(lt);
      token.begin = lt;
      at_ = token.end = n;
      return true;
    }
    if (page_[i] == '>') {  // "</>" is dropped
      at_ = i + 1;
      return false;
    }
    if (!IsAlpha(page_[i])) return ReadBogusComment(token, i, lt);
  }
  // Tag name.
  const std::size_t nameStart = i;
  while (i < n && !IsSpace(page_[i]) && page_[i] != '/' && page_[i] != '>') ++i;
  token.name.resize(i - nameStart);
  for (std::size_t k = nameStart; k < i; ++k) token.name[k - nameStart] = Lower(page_[k]);
  // Attributes, by the states from "before attribute name" on.
  for (;;) {
    while (i < n && (IsSpace(page_[i]) || page_[i] == '/')) {
      // A "/" directly before ">" closes the tag itself; elsewhere it is
      // passed over like a blank.
      if (page_[i] == '/' && i + 1 < n && page_[i + 1] == '>') token.selfClosing = true;
      ++i;
    }
    if (i >= n) {  // cut off by the end of the page: no token
      at_ = n;
      return false;
    }
    if (page_[i] == '>') {
      ++i;
      break;
    }
    // Attribute name: its first character may be "=", then up to a blank,
    // "/", ">" or "=".
    const std::size_t an = i;
    ++i;
    while (i < n && !IsSpace(page_[i]) && page_[i] != '/' && page_[i] != '>' && page_[i] != '=')
      ++i;
    const std::string_view name = page_.substr(an, i - an);
    while (i < n && IsSpace(page_[i])) ++i;
    std::string_view value;
    if (i < n && page_[i] == '=') {
      ++i;
      while (i < n && IsSpace(page_[i])) ++i;
      if (i < n && (page_[i] == '"' || page_[i] == '\'')) {
        const char quote = page_[i];
        const std::size_t close = page_.find(quote, i + 1);
        if (close == npos) {
          at_ = n;
          return false;
        }
        value = page_.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const std::size_t vs = i;
        while (i < n && !IsSpace(page_[i]) && page_[i] != '>') ++i;
        value = page_.substr(vs, i - vs);
      }
    }
    if (!endTag) {
      bool repeated = false;
      for (const RawAttribute& a : token.attributes) {
        if (a.name.size() == name.size()) {
          bool same = true;
          for (std::size_t k = 0; k < name.size() && same; ++k)
            same = Lower(a.name[k]) == Lower(name[k]);
          if (same) {
            repeated = true;
            break;
          }
        }
      }
      if (!repeated) token.attributes.push_back({name, value});
    }
  }
  token.kind = endTag ? TokenKind::EndTag : TokenKind::StartTag;
  token.text = page_.substr(lt, i - lt);
  token.begin = lt;
  at_ = token.end = i;
  if (endTag) {
    token.attributes.clear();
    token.selfClosing = false;
  } else if (bool decodes = false; RawTextElement(token.name, decodes)) {
    rawEnd_ = token.name;
    rawDecodes_ = decodes;
  }
  return true;
}

bool HtmlTokenizer::ReadRawText(Token& token) {
  // The text runs to "</" + the element's name followed by a blank, "/" or
  // ">" (in any case); <plaintext> to the end of the page.
  const std::size_t start = at_;
  std::size_t end = page_.size();
  if (rawEnd_ != "plaintext") {
    std::size_t i = start;
    for (;;) {
      const std::size_t lt = page_.find("</", i);
      if (lt == npos) break;
      const std::size_t after = lt + 2 + rawEnd_.size();
      if (after <= page_.size() && EqualsNoCase(page_.substr(lt + 2, rawEnd_.size()), rawEnd_) &&
          (after == page_.size() || IsSpace(page_[after]) || page_[after] == '/' ||
           page_[after] == '>')) {
        end = lt;
        break;
      }
      i = lt + 2;
    }
  }
  rawEnd_.clear();
  if (end == start) return Next(token);
  token.kind = TokenKind::Text;
  token.rawText = true;
  token.name.clear();
  token.text = page_.substr(start, end - start);
  token.begin = start;
  at_ = token.end = end;
  token.decodes = rawDecodes_;
  return true;
}

std::vector<Attribute> TagAttributes(std::string_view tag) {
  std::vector<Attribute> out;
  // A tag without its ">" is read as if it had one.
  std::string closed;
  if (!tag.ends_with('>')) {
    closed = std::string(tag) + ">";
    tag = closed;
  }
  HtmlTokenizer tokenizer(tag);
  Token token;
  if (!tokenizer.Next(token) || token.kind != TokenKind::StartTag) return out;
  for (const RawAttribute& a : token.attributes) {
    Attribute attribute{std::string(a.name), a.Value()};
    for (char& c : attribute.name) c = Lower(c);
    out.push_back(std::move(attribute));
  }
  return out;
}

}  // namespace quarvel::html
