#pragma once

// The text fields of a fetched page: title, the two META tags and the page's
// plain text. All of these are plain functions on 8-bit text; they never fail,
// unusual input yields an empty or shortened text. Case-insensitive searches
// fold only A to Z.

#include <string>
#include <string_view>

#include "analysis/Interrupt.h"

namespace quarvel {

// The raw title: what lies between the first "<title>" and the next
// "</title>", at most 120 characters, markup included. Without "<title>" the
// text from position 7 up to the first "</title>" is taken; without a
// "</title>" after that point the title is empty.
std::string ExtractTitle(std::string_view text);

// The value of the META tag marked by `meta name="description"` (or
// `meta name="keywords"`): from the first `content="` at or after the marker to
// the first double quote or ">", at most 3 991 characters. Empty without the
// marker or when the value has no end; the input itself when no `content="`
// follows the marker. Callers pass at most the page's first 10 000 characters.
std::string ExtractMetaDescription(std::string_view text);
std::string ExtractMetaKeywords(std::string_view text);

// The plain text of a page: title elements, declarations and comments, style,
// script and select blocks, tags, "&nbsp;", "&copy;" and stray "nbsp" go;
// line breaks and tabs become blanks and runs of blanks one blank. The result
// keeps one leading blank when it has 5 characters or fewer.
//
// Pumps `interrupt` as it goes and tests its StopFlag; once a stop is seen the
// result is a single blank.
std::string RemoveHtml(std::string_view text, const Interrupt& interrupt = {});

// The text without tags ("<" through the next ">", or through the end when no
// ">" follows) and line feeds; a carriage return becomes a blank.
std::string StripTags(std::string_view text);

// The text with every run of `c` reduced to one `c`.
std::string CollapseRuns(std::string_view text, char c);

}  // namespace quarvel
