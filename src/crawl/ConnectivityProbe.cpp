/*
 * Judges the connection by one cached address string: LocalAddress refills it from the provider
 * once it is stale, and IsConnectionLost only compares the text.
 */
#include "crawl/ConnectivityProbe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <utility>

namespace quarvel {

std::string GetLocalAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string last;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    // Later matches overwrite earlier ones: lo then eth0 leaves eth0's address, so loopback is
    // returned only when it is the last match.
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) last = text;
  }
  freeifaddrs(list);
  return last;
}

ConnectivityProbe::ConnectivityProbe(const Clock& clock) : clock_(clock) {}

void ConnectivityProbe::SetAddressProvider(AddressProvider provider) {
  provider_ = std::move(provider);
  read_ = false;
}

std::string ConnectivityProbe::LocalAddress() {
  const auto now = clock_.Monotonic();
  if (!read_ || now - readAt_ >= kReuseFor) {
    address_ = provider_ ? provider_() : std::string();
    readAt_ = now;
    read_ = true;
  }
  return address_;
}

bool ConnectivityProbe::IsConnectionLost() {
  const std::string address = LocalAddress();
  // An empty address, from no provider or no IPv4 interface up, does not count as lost.
  return address == "0.0.0.0" || address == "127.0.0.1";
}

}  // namespace quarvel
