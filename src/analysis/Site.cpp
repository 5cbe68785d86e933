#include "analysis/Site.h"

#include "base/WebScheme.h"

namespace quarvel {

text::Pos HostEndSearchStart(std::string_view url) {
  return SchemeLength(url) + 1;
}

text::Pos SchemeLength(std::string_view url) {
  // The structure of an address does not depend on what the robot follows:
  // an https address has its host after "https://" whatever the setting.
  return WebSchemeLength(url, true) == 8 ? 8 : 7;
}

std::string SiteOf(std::string_view url) {
  const text::Pos slash = text::FindExact(url, "/", HostEndSearchStart(url));
  return slash == 0 ? std::string(url) : text::Copy(url, 1, slash - 1);
}

std::string_view WithoutPort(std::string_view hostAndPort) {
  const size_t colon = hostAndPort.rfind(':');
  if (colon == std::string_view::npos) return hostAndPort;
  for (size_t i = colon + 1; i < hostAndPort.size(); ++i) {
    if (hostAndPort[i] < '0' || hostAndPort[i] > '9') return hostAndPort;
  }
  return hostAndPort.substr(0, colon);
}

}  // namespace quarvel
