#pragma once

#include <string>
#include <string_view>

#include "base/TextSearch.h"

namespace quarvel {

// Where the search for the "/" that ends the host starts: position 8, just
// after "http://"; for "https://" one later, so that the host of an https
// address is found too rather than "https:/".
text::Pos HostEndSearchStart(std::string_view url);

// The length of the scheme and "//": 8 for "https://", else 7.
text::Pos SchemeLength(std::string_view url);

// The site of a URL: the URL cut before the first "/" at or after
// HostEndSearchStart, that is the scheme and the host (and port) without a
// trailing slash; the whole URL when there is no such "/".
std::string SiteOf(std::string_view url);

}  // namespace quarvel
