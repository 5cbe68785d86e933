#pragma once

// The web schemes the robot follows: "http://" always, "https://" when the
// secure-sites setting allows it. Every rule that tests for, cuts at or
// counts past the scheme of an address asks here, so that http and https are
// treated alike and with https off everything reads "http://" alone.

#include <string_view>

#include "base/TextSearch.h"

namespace quarvel {

// The length of the address's scheme and "//", compared without regard to
// case: 7 for "http://", 8 for "https://" when `https` is set; 0 for any
// other address (also "https://" when `https` is not set).
text::Pos WebSchemeLength(std::string_view url, bool https);

// The address starts with a scheme the robot follows.
inline bool IsWebAddress(std::string_view url, bool https) {
  return WebSchemeLength(url, https) > 0;
}

// The first position at or after `from` where "http://", or "https://" when
// `https` is set, begins in `lowerText` (already lowered A to Z); 0 when
// there is none. Without `https` this is text::FindExact(lowerText,
// "http://", from).
text::Pos FindWebScheme(std::string_view lowerText, text::Pos from, bool https);

}  // namespace quarvel
