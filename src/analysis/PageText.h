#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// The page text of a response body, as the rest of the crawl reads it: the
// body up to its first NUL byte, split into lines at CR LF, CR or LF, and the
// lines joined again with CR LF after every line. A non-empty result always
// ends in CR LF; an empty body (or one that starts with NUL) gives "".
std::string PageTextFromBody(std::string_view body);

}  // namespace quarvel
