#include "analysis/HtmlFields.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "analysis/HtmlTokens.h"
#include "base/Utf8Text.h"

namespace quarvel {

namespace {

constexpr std::size_t kTitleMax = 120;
constexpr std::size_t kPumpEvery = 4096;  // tokens between two pumps

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Appends `t` to `out` with every run of blanks (and U+00A0) one blank; no
// blank at the start of `out`. `pending` carries a blank seen at the end of
// the previous piece, written only when more text follows.
void AppendCollapsed(std::string& out, std::string_view t, bool& pending) {
  const char* s = t.data();
  const std::size_t n = t.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (IsBlank(c)) {
      pending = true;
      continue;
    }
    if (c == '\xC2' && i + 1 < n && s[i + 1] == '\xA0') {
      pending = true;
      ++i;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    // Copy the run up to the next blank or "\xC2" at once.
    std::size_t j = i + 1;
    while (j < n && !IsBlank(s[j]) && s[j] != '\xC2') ++j;
    out.append(s + i, j - i);
    i = j - 1;
  }
}

void AppendText(std::string& out, std::string_view t, bool decodes, bool& pending,
                std::string& scratch) {
  if (decodes && std::memchr(t.data(), '&', t.size()) != nullptr) {
    scratch.clear();
    html::AppendDecoded(scratch, t, false);
    AppendCollapsed(out, scratch, pending);
  } else {
    AppendCollapsed(out, t, pending);
  }
}

std::string Collapsed(std::string_view t, bool decodes) {
  std::string out, scratch;
  bool pending = false;
  AppendText(out, t, decodes, pending, scratch);
  return out;
}

// Elements that begin and end a block of text: their tags stand for a blank.
bool BreaksText(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside",  "blockquote", "body",    "br",       "caption", "dd",
      "div",     "dl",      "dt",     "figcaption", "figure",  "footer",   "form",    "h1",
      "h2",      "h3",      "h4",     "h5",         "h6",      "header",   "hr",      "li",
      "main",    "nav",     "ol",     "option",     "p",       "pre",      "section", "table",
      "td",      "th",      "tr",     "ul",         "img",     "input",    "button",  "label",
      "tbody",   "thead",   "tfoot",  "summary",    "details", "fieldset", "legend",  "head",
      "html",    "title",   "center", "menu"};
  for (const std::string_view b : kBlocks) {
    if (name == b) return true;
  }
  return false;
}

std::string Trimmed(std::string_view t) {
  std::size_t b = 0, e = t.size();
  while (b < e && IsBlank(t[b])) ++b;
  while (e > b && IsBlank(t[e - 1])) --e;
  return std::string(t.substr(b, e - b));
}

// The address of a mailto: link, or nothing when `href` is none.
std::optional<std::string> MailtoAddress(std::string_view href) {
  std::string v = Trimmed(href);
  if (v.size() < 7 || !std::equal(v.begin(), v.begin() + 7, "mailto:", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
      })) {
    return std::nullopt;
  }
  v.erase(0, 7);
  const std::size_t cut = v.find_first_of("?, \t\r\n");
  if (cut != std::string::npos) v.resize(cut);
  return v;
}

}  // namespace

// One pass over the page's tokens, a branch per element that gives a field
// (title, meta, a, the raw-text elements) in the order the page has them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
HtmlFields ReadHtmlFields(std::string_view utf8Page, bool withBody, const Interrupt& interrupt) {
  HtmlFields f;
  html::HtmlTokenizer tokenizer(utf8Page);
  html::Token token;
  bool haveTitle = false, inTitle = false, inSelect = false, haveMailto = false;
  bool pending = false;
  std::string scratch;
  if (withBody) f.bodyText.reserve(utf8Page.size() / 2);
  std::size_t tokens = 0;
  while (tokenizer.Next(token)) {
    if (++tokens % kPumpEvery == 0) {
      interrupt.Pump();
      if (interrupt.Stopped()) {
        f.bodyText = " ";
        return f;
      }
    }
    switch (token.kind) {
      case html::TokenKind::Text:
        if (token.rawText) {
          if (inTitle && !haveTitle) {
            f.title = text::Utf8Prefix(Collapsed(token.text, true), kTitleMax);
            haveTitle = true;
          }
          // textarea's text is shown by the page; the others are not text.
          if (withBody && token.decodes && !inTitle && !inSelect)
            AppendText(f.bodyText, token.text, true, pending, scratch);
        } else if (withBody && !inSelect) {
          AppendText(f.bodyText, token.text, true, pending, scratch);
        }
        inTitle = false;
        break;
      case html::TokenKind::StartTag: {
        const std::string& name = token.name;
        inTitle = name == "title";
        if (inTitle && !haveTitle) f.title.clear();
        if (name == "select") inSelect = true;
        if (name == "meta") {
          const html::RawAttribute* n = token.Attribute("name");
          const html::RawAttribute* c = token.Attribute("content");
          if (n != nullptr && c != nullptr) {
            std::string key = Trimmed(n->Value());
            for (char& ch : key) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
            const auto take = [&](std::string& field, bool& has) {
              if (has) return;
              has = true;
              field = Collapsed(c->Value(), false);
            };
            if (key == "description") take(f.metaDescription, f.hasMetaDescription);
            if (key == "keywords") take(f.metaKeywords, f.hasMetaKeywords);
            if (key == "robots") take(f.metaRobots, f.hasMetaRobots);
          }
        } else if (!haveMailto && (name == "a" || name == "area")) {
          if (const html::RawAttribute* href = token.Attribute("href")) {
            if (std::optional<std::string> address = MailtoAddress(href->Value())) {
              f.mailto = std::move(*address);
              haveMailto = true;
            }
          }
        }
        if (withBody && BreaksText(name)) pending = true;
        break;
      }
      case html::TokenKind::EndTag:
        if (token.name == "select") inSelect = false;
        if (withBody && BreaksText(token.name)) pending = true;
        inTitle = false;
        break;
      case html::TokenKind::Comment:
        break;
    }
  }
  interrupt.Pump();
  return f;
}

std::string HtmlMetaRobots(std::string_view page) {
  html::HtmlTokenizer tokenizer(page);
  html::Token token;
  while (tokenizer.Next(token)) {
    if (token.kind != html::TokenKind::StartTag) continue;
    if (token.name == "body") break;
    if (token.name != "meta") continue;
    const html::RawAttribute* n = token.Attribute("name");
    const html::RawAttribute* c = token.Attribute("content");
    if (n == nullptr || c == nullptr) continue;
    std::string key = Trimmed(n->Value());
    for (char& ch : key) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    if (key == "robots") return c->Value();
  }
  return {};
}

bool RobotsContentHas(std::string_view content, std::string_view lowerDirective) {
  std::string lower(content);
  for (char& ch : lower) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
  std::size_t i = 0;
  while (i <= lower.size()) {
    std::size_t comma = lower.find(',', i);
    if (comma == std::string::npos) comma = lower.size();
    const std::string word = Trimmed(std::string_view(lower).substr(i, comma - i));
    if (word == lowerDirective || word == "none") return true;
    i = comma + 1;
  }
  return false;
}

std::string HtmlContactAddress(const HtmlFields& fields) {
  if (fields.mailto.find('@') != std::string::npos) return fields.mailto;
  // An address in the text: a run of local-part characters, "@", and a
  // domain of letters, digits, "-" and "." with at least one inner ".".
  const std::string& t = fields.bodyText;
  const auto local = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("._%+-", c) != nullptr;
  };
  const auto domain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  };
  for (std::size_t at = t.find('@'); at != std::string::npos; at = t.find('@', at + 1)) {
    std::size_t b = at;
    while (b > 0 && local(t[b - 1]) && t[b - 1] != '\0') --b;
    while (b < at && t[b] == '.') ++b;
    std::size_t e = at + 1;
    while (e < t.size() && domain(t[e])) ++e;
    while (e > at + 1 && (t[e - 1] == '.' || t[e - 1] == '-')) --e;
    const std::string_view host = std::string_view(t).substr(at + 1, e - at - 1);
    const std::size_t dot = host.find('.');
    if (b < at && dot != std::string_view::npos && dot > 0) return t.substr(b, e - b);
  }
  return {};
}

}  // namespace quarvel
