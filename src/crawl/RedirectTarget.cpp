#include "crawl/RedirectTarget.h"

#include "analysis/UrlResolve.h"
#include "base/WebScheme.h"

namespace quarvel {

std::string RedirectTarget(std::string_view queued, std::string_view location, bool https) {
  if (location.empty() || !IsWebAddress(location, https)) return {};
  std::string target = ResolveReference("", location).value_or(std::string());
  if (target.empty() || !IsWebAddress(target, https)) return {};
  // The queued address in the same form: a redirect only to another
  // spelling of it ("HTTP://Host:80/x" to "http://host/x") moved nothing.
  if (target == queued || target == ResolveReference("", queued).value_or(std::string())) {
    return {};
  }
  return target;
}

bool KeepRedirectTarget(LinkTables& tables, Table& que, const std::string& target) {
  try {
    if (!tables.InTrack(target)) tables.AppendToTrack(target);
  } catch (const KeyViolation&) {
    // Another program tracked it meanwhile: it is tracked all the same.
  }
  if (!que.FindKey(target)) return false;
  que.Delete();
  return true;
}

}  // namespace quarvel
