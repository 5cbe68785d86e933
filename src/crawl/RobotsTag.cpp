/*
 * Finds the X-Robots-Tag lines among raw header lines and reduces their values to two flags for
 * one robot. XRobotsTagValues cuts out the values as views, and ReadXRobotsTag splits those at
 * commas, so the header strings must outlive both steps. Flags are only ever set, so directives
 * from several lines add up.
 */
#include "crawl/RobotsTag.h"

#include <algorithm>

#include "base/TextSearch.h"

namespace quarvel {
namespace {

// Blanks and the control characters a header line may still carry.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Directives that carry their own value after a colon: their name is no agent.
bool IsValuedDirective(std::string_view name) {
  return text::EqualsNoCase(name, "unavailable_after") || text::EqualsNoCase(name, "max-snippet") ||
         text::EqualsNoCase(name, "max-image-preview") ||
         text::EqualsNoCase(name, "max-video-preview");
}

}  // namespace

std::vector<std::string_view> XRobotsTagValues(const std::vector<std::string>& rawLines) {
  std::vector<std::string_view> values;
  for (const std::string& line : rawLines) {
    const std::string_view view = line;
    // Only the first colon separates name from value, so "x-robots-tag: somebot: noindex" yields
    // "somebot: noindex".
    const std::size_t colon = view.find(':');
    if (colon == std::string_view::npos) continue;
    if (!text::EqualsNoCase(Trim(view.substr(0, colon)), "x-robots-tag")) continue;
    values.push_back(Trim(view.substr(colon + 1)));
  }
  return values;
}

RobotsTagDirectives ReadXRobotsTag(const std::vector<std::string_view>& values,
                                   std::string_view productToken) {
  RobotsTagDirectives result;
  for (const std::string_view value : values) {
    bool applies = true;  // a value starts unscoped
    std::size_t pos = 0;
    // With no comma left, pos becomes size + 1 and ends the loop; an empty value gives one empty
    // item, which matches nothing.
    while (pos <= value.size()) {
      const std::size_t comma = std::min(value.find(',', pos), value.size());
      std::string_view item = Trim(value.substr(pos, comma - pos));
      pos = comma + 1;
      const std::size_t colon = item.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = Trim(item.substr(0, colon));
        // A name with blanks inside is no token, so a date piece such as "25 Jun 2030 15:00:00"
        // leaves the scope unchanged.
        if (IsToken(name) && !IsValuedDirective(name)) {
          // The scope lasts until the next agent name: in "otherbot: noindex, nofollow" both
          // directives are skipped for any other token.
          applies = !productToken.empty() && text::EqualsNoCase(name, productToken);
          item = Trim(item.substr(colon + 1));
        }
      }
      if (!applies) continue;
      if (text::EqualsNoCase(item, "none")) {
        result.noIndex = result.noFollow = true;
      } else if (text::EqualsNoCase(item, "noindex")) {
        result.noIndex = true;
      } else if (text::EqualsNoCase(item, "nofollow")) {
        result.noFollow = true;
      }
    }
  }
  return result;
}

}  // namespace quarvel
