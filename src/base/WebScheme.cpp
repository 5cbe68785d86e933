/*
 * Recognises the http and https prefixes in two ways: the length test folds case itself, while the
 * search compares exact bytes and so needs text already lowered.
 */
#include "base/WebScheme.h"

namespace quarvel {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() &&
         text::EqualsNoCase(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

}  // namespace

text::Pos WebSchemeLength(std::string_view url, bool https) {
  if (StartsWithNoCase(url, "http://")) return 7;
  if (https && StartsWithNoCase(url, "https://")) return 8;
  return 0;
}

text::Pos FindWebScheme(std::string_view lowerText, text::Pos from, bool https) {
  if (!https) return text::FindExact(lowerText, "http://", from);
  // "http" followed by "://" or by "s://": one search for the common part.
  for (text::Pos at = text::FindExact(lowerText, "http", from); at > 0;
       at = text::FindExact(lowerText, "http", at + 1)) {
    // Positions are 1-based, so a hit at 5 gives offset 8, just past "http"; that is at most the
    // text's size, so substr cannot throw.
    const std::string_view rest = lowerText.substr(static_cast<size_t>(at - 1 + 4));
    if (rest.starts_with("://") || rest.starts_with("s://")) return at;
  }
  return 0;
}

}  // namespace quarvel
