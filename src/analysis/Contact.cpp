#include "analysis/Contact.h"

#include "analysis/Site.h"
#include "base/TextSearch.h"

namespace quarvel {

std::string ExtractContactAddress(std::string_view pageText, std::string_view site) {
  using text::Pos;
  std::string email;
  // Only a double-quoted value that starts with "mailto:" counts, and only
  // the first one.
  const Pos p = text::Find(pageText, "href=\"mailto:");
  if (p > 0) {
    const Pos q = text::FindExact(pageText, "\"", p + 6);  // the closing quote
    if (q > 0) email = text::Copy(pageText, p + 13, q - (p + 13));
    if (const auto space = email.find(' '); space != std::string::npos) email.resize(space);
    if (const auto comma = email.find(','); comma != std::string::npos) email.resize(comma);
  }
  if (!email.empty() && email.find('@') != std::string::npos) return email;

  // No usable mail link: the conventional address of the host (and port).
  std::string host = text::CopyFrom(site, SchemeLength(site) + 1);
  if (host.starts_with("www.")) host.erase(0, 4);
  return "webmaster@" + host;
}

}  // namespace quarvel
