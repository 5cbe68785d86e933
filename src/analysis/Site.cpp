#include "analysis/Site.h"

namespace quarvel {

namespace {

bool IsHttps(std::string_view url) {
  return text::Find(text::Copy(url, 1, 8), "https://") == 1;
}

}  // namespace

text::Pos HostEndSearchStart(std::string_view url) {
  return IsHttps(url) ? 9 : 8;
}

text::Pos SchemeLength(std::string_view url) {
  return IsHttps(url) ? 8 : 7;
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
