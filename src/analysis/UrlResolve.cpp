#include "analysis/UrlResolve.h"

#include <curl/curl.h>

#include <algorithm>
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
  }
}

UrlBase::~UrlBase() {
  curl_url_cleanup(url_);
}

std::optional<std::string> UrlBase::Resolve(std::string_view reference) const {
  if (url_ == nullptr) return std::nullopt;
  const UrlHandle url(curl_url_dup(url_));
  if (!url) return std::nullopt;
  const std::string_view ref = WithoutFragment(reference);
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
