#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// The contact address of a page: its first "href=\"mailto:" address holding an
// "@", else the webmaster address of the site ("http://host[:port]").
std::string ExtractContactAddress(std::string_view pageText, std::string_view site);

}  // namespace quarvel
