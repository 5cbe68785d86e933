#pragma once

// The fields of a page read as HTML reads it ([OUTPUT] HTMLSTANDARD=1), in one
// walk of the tokenizer (HtmlTokens.h) over the page converted to UTF-8
// (Charset.h): the title, the META description, keywords and robots values,
// the body text and the first mail link. Every text has its character
// references decoded and its runs of blanks (and no-break spaces) made one
// blank, without blanks at its ends.

#include <string>
#include <string_view>

#include "analysis/Interrupt.h"

namespace quarvel {

struct HtmlFields {
  std::string title;  // the first <title> element's text, at most 120 characters
  std::string metaDescription, metaKeywords, metaRobots;  // content of <meta name=...>
  bool hasMetaDescription = false, hasMetaKeywords = false, hasMetaRobots = false;
  // The text outside tags, comments, <title>, <script>, <style>, <select>
  // and the other raw-text elements; a blank where a block begins or ends.
  std::string bodyText;
  // The address of the first <a> or <area> whose href is a mailto: link,
  // cut before "?", "," or a blank; empty without one.
  std::string mailto;
};

// Reads `utf8Page`. With `withBody` false the body text is not made. Pumps
// `interrupt` as it goes; once a stop is seen the body text is " ".
HtmlFields ReadHtmlFields(std::string_view utf8Page, bool withBody = true,
                          const Interrupt& interrupt = {});

// The content of the page's robots META tag as the tokenizer reads it, looked
// for up to the <body> start tag (empty without one), and whether that
// content lists `lowerDirective` ("noindex", "nofollow"; "none" counts as both).
std::string HtmlMetaRobots(std::string_view page);
bool RobotsContentHas(std::string_view content, std::string_view lowerDirective);

// The contact address of a page read as HTML: its mail link's address when it
// holds an "@", else the first address written in its text, else empty.
std::string HtmlContactAddress(const HtmlFields& fields);

}  // namespace quarvel
