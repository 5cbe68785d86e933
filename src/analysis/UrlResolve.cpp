#include "analysis/UrlResolve.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/TextSearch.h"

namespace quarvel {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(text); }
};

bool IsBlank(char ch) {
  return static_cast<unsigned char>(ch) <= 0x20;
}

bool IsSchemeChar(char ch, bool first) {
  const bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  if (first) return alpha;
  return alpha || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.';
}

// The length of the reference's scheme (without its ":"); 0 when it has
// none, that is when the text before its first ":" is no scheme name or
// there is a "/", "?" or "#" before it.
size_t SchemeNameLength(std::string_view reference) {
  for (size_t i = 0; i < reference.size(); ++i) {
    const char ch = reference[i];
    if (ch == ':') return i;
    if (!IsSchemeChar(ch, i == 0)) return 0;
  }
  return 0;
}

// Spaces, control characters and bytes past ASCII as %XX; what else the
// value holds stays as written, percent signs included.
std::string PercentEncoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string_view WithoutFragment(std::string_view text) {
  return text.substr(0, text.find('#'));
}

// The address of the handle in its normal form: host lowered, fragment and
// default port gone.
std::optional<std::string> NormalForm(CURLU* url) {
  curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
  CurlText host;
  if (curl_url_get(url, CURLUPART_HOST, &host.text, 0) == CURLUE_OK && host.text) {
    const std::string_view name = host.text;
    if (std::any_of(name.begin(), name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
      const std::string lower = text::LowerAZ(name);
      if (curl_url_set(url, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) return std::nullopt;
    }
  }
  CurlText whole;
  if (curl_url_get(url, CURLUPART_URL, &whole.text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK ||
      !whole.text) {
    return std::nullopt;
  }
  return std::string(whole.text);
}

bool IsDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

// Characters that a path or query keeps as written whatever the parser does
// with them: letters, digits and the unreserved and sub-delimiter marks of
// the generic syntax, with ":", "@" and "/".
// (One look-up in a table of the 256 bytes: every character of every link
// is tested.)
constexpr std::array<bool, 256> kPlainPathChars = [] {
  std::array<bool, 256> plain{};
  for (int ch = 'a'; ch <= 'z'; ++ch) plain[static_cast<std::size_t>(ch)] = true;
  for (int ch = 'A'; ch <= 'Z'; ++ch) plain[static_cast<std::size_t>(ch)] = true;
  for (int ch = '0'; ch <= '9'; ++ch) plain[static_cast<std::size_t>(ch)] = true;
  for (const char ch : std::string_view("-._~!$&'()*+,;=:@/")) {
    plain[static_cast<unsigned char>(ch)] = true;
  }
  return plain;
}();

bool IsPlainPathChar(char ch) {
  return kPlainPathChars[static_cast<unsigned char>(ch)];
}

// Whether `host` is a name of lower-case letters, digits and hyphens in
// dot-separated labels that no parser reads as a number, or a dotted quad
// written the usual way ("127.0.0.1": four numbers up to 255 without leading
// zeros). Hosts read as numbers in other forms ("127.1", "0x7f.1") are
// rewritten by the parser, so they are not in normal form as written.
bool IsNormalHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  bool allNumericLabels = true;
  int labels = 0;
  bool quad = true;
  size_t start = 0;
  while (start <= host.size()) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (const char ch : label) {
      if (!((ch >= 'a' && ch <= 'z') || IsDigit(ch) || ch == '-')) return false;
    }
    ++labels;
    const bool numeric = std::all_of(label.begin(), label.end(), IsDigit);
    if (!IsDigit(label.front())) allNumericLabels = false;
    if (!numeric || label.size() > 3 || (label.size() > 1 && label.front() == '0') ||
        std::stoi(std::string(label)) > 255) {
      quad = false;
    }
    start = dot + 1;
  }
  if (!allNumericLabels) return true;
  return quad && labels == 4;
}

// Whether the port text is a number the parser keeps as written: no leading
// zero, at most 65535, and not the scheme's default port (which the normal
// form drops).
bool IsNormalPort(std::string_view port, std::string_view scheme) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  if (!std::all_of(port.begin(), port.end(), IsDigit)) return false;
  const int number = std::stoi(std::string(port));
  if (number > 65535) return false;
  return !(scheme == "http" && number == 80) && !(scheme == "https" && number == 443);
}

// Whether the path (from its first "/") has a "." or ".." segment, which
// resolution removes, or an empty one.
bool HasDotOrEmptySegment(std::string_view path) {
  size_t start = 1;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") return true;
    if (segment.empty() && slash < path.size()) return true;
    start = slash + 1;
  }
  return false;
}

// Whether the reference, fragment removed, is an absolute http or https
// address that resolution and the normal form give back unchanged: scheme
// in lower case, a plain host (see IsNormalHost) with no login, a port kept
// as written, a path that begins with "/" and has no dot segments, and a
// query that is not empty, all of plain characters. Such a reference needs
// no parse: its resolution is itself. Everything else (percent signs, upper
// case hosts, IPv6 literals, anything unusual) goes to the parser.
bool IsAbsoluteInNormalForm(std::string_view ref) {
  std::string_view scheme;
  if (ref.starts_with("http://")) {
    scheme = "http";
  } else if (ref.starts_with("https://")) {
    scheme = "https";
  } else {
    return false;
  }
  const std::string_view rest = ref.substr(scheme.size() + 3);
  const size_t pathAt = rest.find_first_of("/?");
  if (pathAt == std::string_view::npos || rest[pathAt] != '/') return false;
  std::string_view host = rest.substr(0, pathAt);
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!IsNormalPort(host.substr(colon + 1), scheme)) return false;
    host = host.substr(0, colon);
  }
  if (!IsNormalHost(host)) return false;
  const std::string_view tail = rest.substr(pathAt);
  const size_t queryAt = tail.find('?');
  const std::string_view path = tail.substr(0, queryAt);
  if (!std::all_of(path.begin(), path.end(), IsPlainPathChar)) return false;
  if (HasDotOrEmptySegment(path)) return false;
  if (queryAt != std::string_view::npos) {
    const std::string_view query = tail.substr(queryAt + 1);
    if (query.empty()) return false;
    if (!std::all_of(query.begin(), query.end(),
                     [](char ch) { return IsPlainPathChar(ch) || ch == '?'; })) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string CleanLinkValue(std::string_view value) {
  size_t first = 0;
  size_t last = value.size();
  while (first < last && IsBlank(value[first])) ++first;
  while (last > first && IsBlank(value[last - 1])) --last;
  std::string out;
  out.reserve(last - first);
  for (const char ch : value.substr(first, last - first)) {
    if (ch != '\t' && ch != '\r' && ch != '\n') out += ch;
  }
  return out;
}

UrlBase::UrlBase(std::string_view base) : url_(curl_url()) {
  if (url_ == nullptr) return;
  const std::string text = PercentEncoded(WithoutFragment(base));
  if (curl_url_set(url_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    curl_url_cleanup(url_);
    url_ = nullptr;
    return;
  }
  // The base's normal form, when it is plain, is what path references are
  // joined to without the parser.
  if (std::optional<std::string> normal = ResolveByParser("")) {
    if (IsAbsoluteInNormalForm(*normal)) {
      plain_ = std::move(*normal);
      originLength_ = OriginOf(plain_).size();
      const std::string_view path = PathOf(plain_);
      folderLength_ = originLength_ + path.rfind('/') + 1;
    }
  }
}

UrlBase::~UrlBase() {
  curl_url_cleanup(url_);
}

std::optional<std::string> UrlBase::Resolve(std::string_view reference) const {
  if (url_ == nullptr) return std::nullopt;
  const std::string_view ref = WithoutFragment(reference);
  // Most links of most pages are written absolute and already in normal
  // form: they resolve to themselves without a round trip through the
  // parser.
  if (IsAbsoluteInNormalForm(ref)) return std::string(ref);
  // Against a plain base, an empty reference is the base, and a path
  // ("/a/b.html", "b.html", "b/c?q=1") is joined to its origin or folder;
  // the join is taken only when the result is plain too (no dot segments,
  // nothing the parser would rewrite). A first segment with a ":" is left to
  // the parser, which may read it as a scheme.
  if (!plain_.empty()) {
    if (ref.empty()) return plain_;
    const bool rooted = ref.front() == '/';
    if (ref.front() != '?' && !ref.starts_with("//") &&
        ref.substr(0, ref.find_first_of("/?")).find(':') == std::string_view::npos) {
      std::string joined;
      const std::size_t keep = rooted ? originLength_ : folderLength_;
      joined.reserve(keep + ref.size());
      joined.append(plain_, 0, keep).append(ref);
      if (IsAbsoluteInNormalForm(joined)) return joined;
    }
  }
  return ResolveByParser(reference);
}

std::optional<std::string> UrlBase::ResolveByParser(std::string_view reference) const {
  if (url_ == nullptr) return std::nullopt;
  const std::string_view ref = WithoutFragment(reference);
  const UrlHandle url(curl_url_dup(url_));
  if (!url) return std::nullopt;
  // Resolved by hand where libcurl does otherwise: an empty reference is the
  // base itself (libcurl gives the base's folder), and a reference with a
  // scheme but no "//" is an address of its own (libcurl refuses it).
  if (ref.empty()) return NormalForm(url.get());
  if (const size_t scheme = SchemeNameLength(ref); scheme > 0) {
    if (ref.substr(scheme + 1, 2) != "//") {
      return text::LowerAZ(ref.substr(0, scheme)) + PercentEncoded(ref.substr(scheme));
    }
  }
  const std::string text = PercentEncoded(ref);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return NormalForm(url.get());
}

std::optional<std::string> ResolveReference(std::string_view reference, std::string_view base) {
  return UrlBase(base).Resolve(reference);
}

std::optional<std::string> ResolveByParser(std::string_view reference, std::string_view base) {
  return UrlBase(base).ResolveByParser(reference);
}

std::string_view OriginOf(std::string_view resolved) {
  const size_t slashes = resolved.find("://");
  if (slashes == std::string_view::npos) return {};
  const size_t end = resolved.find_first_of("/?", slashes + 3);
  return resolved.substr(0, end);
}

std::string_view PathOf(std::string_view resolved) {
  const std::string_view origin = OriginOf(resolved);
  if (origin.empty()) return {};
  const std::string_view rest = resolved.substr(origin.size());
  return rest.substr(0, rest.find('?'));
}

}  // namespace quarvel
