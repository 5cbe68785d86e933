#include "analysis/Charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "analysis/HtmlTokens.h"

namespace quarvel {

namespace {

std::string LowerTrimmed(std::string_view t) {
  std::size_t b = 0, e = t.size();
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (b < e && blank(t[b])) ++b;
  while (e > b && blank(t[e - 1])) --e;
  std::string out(t.substr(b, e - b));
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

// iconv_open's failure: (iconv_t)-1, as its manual gives it.
bool IconvFailed(iconv_t cd) {
  return cd == reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
}

bool IconvKnows(const std::string& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (IconvFailed(cd)) return false;
  iconv_close(cd);
  return true;
}

// The charset parameter of a Content-Type value ("text/html; charset=utf-8"),
// or of a META's content ("...; charset='koi8-r'"); empty without one.
std::string CharsetParameter(std::string_view value) {
  const std::string lower = LowerTrimmed(value);
  std::size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    std::size_t i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i >= lower.size() || lower[i] != '=') {
      at = i;
      continue;
    }
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
      const char quote = lower[i];
      const std::size_t close = lower.find(quote, i + 1);
      if (close == std::string::npos) return {};
      return lower.substr(i + 1, close - i - 1);
    }
    const std::size_t end = lower.find_first_of("; \t", i);
    return lower.substr(i, end == std::string::npos ? std::string::npos : end - i);
  }
  return {};
}

// The charset a META of the first 1024 bytes declares, as a name iconv knows.
std::string PrescanCharset(std::string_view body) {
  html::HtmlTokenizer tokenizer(body.substr(0, 1024));
  html::Token token;
  while (tokenizer.Next(token)) {
    if (token.kind != html::TokenKind::StartTag || token.name != "meta") continue;
    std::string label;
    if (const html::RawAttribute* charset = token.Attribute("charset")) {
      label = charset->Value();
    } else if (const html::RawAttribute* equiv = token.Attribute("http-equiv");
               equiv != nullptr && LowerTrimmed(equiv->Value()) == "content-type") {
      if (const html::RawAttribute* content = token.Attribute("content"))
        label = CharsetParameter(content->Value());
    }
    if (label.empty()) continue;
    std::string name = CharsetForLabel(label);
    if (name.empty()) continue;
    // A page read as bytes cannot declare itself UTF-16.
    if (name.starts_with("UTF-16")) name = "UTF-8";
    return name;
  }
  return {};
}

}  // namespace

std::string CharsetForLabel(std::string_view label) {
  const std::string l = LowerTrimmed(label);
  if (l.empty()) return {};
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  for (const std::string_view w : kWindows1252) {
    if (l == w) return "WINDOWS-1252";
  }
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8" || l == "unicode11utf8" ||
      l == "unicode20utf8" || l == "x-unicode20utf8")
    return "UTF-8";
  if (l == "utf-16" || l == "utf-16le" || l == "unicode" || l == "ucs-2") return "UTF-16LE";
  if (l == "utf-16be") return "UTF-16BE";
  // Labels the standard maps to a superset that iconv names differently.
  if (l == "gb2312" || l == "gbk" || l == "x-gbk" || l == "chinese") return "GBK";
  if (l == "ks_c_5601-1987" || l == "euc-kr" || l == "korean") return "CP949";
  if (l == "shift_jis" || l == "sjis" || l == "x-sjis" || l == "ms_kanji" || l == "windows-31j")
    return "CP932";
  if (l == "iso-8859-9" || l == "latin5" || l == "l5") return "WINDOWS-1254";
  if (l == "tis-620" || l == "iso-8859-11") return "WINDOWS-874";
  std::string upper = l;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  // Names with blanks or slashes would make iconv read them as options.
  if (upper.find_first_of(" /") != std::string::npos) return {};
  return IconvKnows(upper) ? upper : std::string();
}

// One pass over the bytes by the table of well-formed UTF-8 sequences; the
// table's cases read best side by side.
bool IsValidUtf8(std::string_view bytes) {  // NOLINT(readability-function-cognitive-complexity)
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string SniffCharset(std::string_view body, std::string_view contentType) {
  if (body.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (body.starts_with("\xFE\xFF")) return "UTF-16BE";
  if (body.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (std::string fromHeader = CharsetForLabel(CharsetParameter(contentType));
      !fromHeader.empty()) {
    return fromHeader;
  }
  if (std::string fromMeta = PrescanCharset(body); !fromMeta.empty()) return fromMeta;
  return IsValidUtf8(body) ? "UTF-8" : "WINDOWS-1252";
}

std::string ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  if (charset == "UTF-8") {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (IsValidUtf8(bytes)) return std::string(bytes);
  }
  if (charset == "UTF-16BE" && bytes.starts_with("\xFE\xFF")) bytes.remove_prefix(2);
  if (charset == "UTF-16LE" && bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (IconvFailed(cd)) cd = iconv_open("UTF-8", "WINDOWS-1252");
  std::string out;
  out.resize(bytes.size() + bytes.size() / 2 + 16);
  // iconv takes char** for its input although it never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t written = 0;
  while (inLeft > 0) {
    char* outAt = out.data() + written;
    std::size_t outLeft = out.size() - written;
    const std::size_t r = iconv(cd, &in, &inLeft, &outAt, &outLeft);
    written = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // EILSEQ or a sequence cut off by the end: U+FFFD for one byte.
      if (out.size() - written < 3) out.resize(out.size() * 2);
      out.replace(written, 3, "\xEF\xBF\xBD");
      written += 3;
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  out.resize(written);
  return out;
}

std::string PageToUtf8(std::string_view body, std::string_view contentType) {
  return ConvertToUtf8(body, SniffCharset(body, contentType));
}

}  // namespace quarvel
