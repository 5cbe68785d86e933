#pragma once

// Link values made into addresses the way browsers make them: the value
// cleaned of the blanks and line breaks that markup leaves in it, then
// resolved against the page's address by the generic URI syntax (merge,
// dot segments removed) and put in a normal form (scheme and host in lower
// case, no default port, no fragment). Pure functions of their arguments,
// safe to call from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// libcurl's parsed address (CURLU).
struct Curl_URL;

namespace quarvel {

// The value with leading and trailing blanks (space and the control
// characters below it) removed and every tab, CR and LF inside removed.
std::string CleanLinkValue(std::string_view value);

// `reference` resolved against `base`, an absolute address, without its
// fragment. An empty or fragment-only reference is the base itself. A
// reference with a scheme of its own that is not followed by "//" ("g:h",
// "mailto:x", "http:g") is an address on its own and comes back as written
// (scheme lower-cased, fragment dropped). Spaces and bytes outside printable
// ASCII are percent-encoded. Empty when the base, or the result, is no
// address that can be parsed.
std::optional<std::string> ResolveReference(std::string_view reference, std::string_view base);

// What ResolveReference gives, always by way of the parser (without the
// shortcuts for references whose result can be written down directly):
// the measure that comparisons hold the shortcuts to.
std::optional<std::string> ResolveByParser(std::string_view reference, std::string_view base);

// A base parsed once, for the many links of one page: Resolve(reference)
// gives what ResolveReference(reference, base) gives. Resolve leaves the
// object as it is.
class UrlBase {
 public:
  explicit UrlBase(std::string_view base);
  ~UrlBase();
  UrlBase(const UrlBase&) = delete;
  UrlBase& operator=(const UrlBase&) = delete;

  // Whether the base is an address that can be parsed; when it is not,
  // Resolve gives nothing.
  bool Valid() const { return url_ != nullptr; }
  std::optional<std::string> Resolve(std::string_view reference) const;
  // Resolve without the shortcuts (see ResolveByParser).
  std::optional<std::string> ResolveByParser(std::string_view reference) const;

 private:
  Curl_URL* url_ = nullptr;
  // The base in normal form when it is a plain absolute address (see
  // Resolve's shortcuts); empty otherwise.
  std::string plain_;
  // The length of plain_'s "scheme://authority" and of the part up to and
  // including the last "/" of its path.
  std::size_t originLength_ = 0;
  std::size_t folderLength_ = 0;
};

// "scheme://authority" of a resolved address ("http://host:8080"), up to the
// first "/", "?" or end after the "//"; empty when it has no "//".
std::string_view OriginOf(std::string_view resolved);

// The path of a resolved address: from the first "/" after its host up to
// its query; empty when it has none.
std::string_view PathOf(std::string_view resolved);

}  // namespace quarvel
