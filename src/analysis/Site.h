#pragma once

#include <string>
#include <string_view>

#include "base/TextSearch.h"

namespace quarvel {

// Where the search for the "/" that ends the host starts: position 8, just
// after "http://"; for "https://" one later, so that the host of an https
// address is found too rather than "https:/".
text::Pos HostEndSearchStart(std::string_view url);

// The length of the scheme and "//": 8 for "https://" (in any case), else 7
// (see WebSchemeLength).
text::Pos SchemeLength(std::string_view url);

// The site of a URL: the URL cut before the first "/" at or after
// HostEndSearchStart, that is the scheme and the host (and port) without a
// trailing slash; the whole URL when there is no such "/". An http and an
// https address of one host are two sites. It needs no secure-sites setting:
// an https address that reaches it is cut after its host either way.
std::string SiteOf(std::string_view url);

// The text without a port at its end: cut before its last ":" when only
// digits follow that ":" ("http://www.example.com:8080" gives
// "http://www.example.com", "[::1]:81" gives "[::1]"). Any other text comes
// back whole, so the colons of a scheme, of "user:pass@" or of "[::1]" stay.
std::string_view WithoutPort(std::string_view hostAndPort);

}  // namespace quarvel
