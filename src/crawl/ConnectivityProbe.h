#pragma once

// The lost-connection test of the page cycle: the machine counts as offline
// when its local address reads as 0.0.0.0 or 127.0.0.1.

#include <chrono>
#include <functional>
#include <string>

#include "ports/Clock.h"

namespace quarvel {

// The last IPv4 address of the network interfaces that are up, in the order
// the system lists them (loopback included), or "" when there is none, read
// now. The host name is not resolved: on many machines that are online
// /etc/hosts maps it to 127.0.0.1 only, which would read as a lost
// connection.
std::string GetLocalAddress();

class ConnectivityProbe {
 public:
  // Where the local address comes from; GetLocalAddress unless a test
  // replaces it.
  using AddressProvider = std::function<std::string()>;

  // Listing the interfaces is a netlink dump of every link and address, which
  // took a tenth of the crawl's time against a fast server when it ran on
  // every page cycle. An address read is reused for this long (on the clock's
  // monotonic time), so a lost connection is still seen within a page or two.
  static constexpr std::chrono::milliseconds kReuseFor{250};

  explicit ConnectivityProbe(const Clock& clock);

  // Replaces the provider; the next LocalAddress asks it at once.
  void SetAddressProvider(AddressProvider provider);
  // The provider's answer, reused for kReuseFor after each read ("" without
  // a provider).
  std::string LocalAddress();
  // True when LocalAddress is "0.0.0.0" or "127.0.0.1".
  bool IsConnectionLost();

 private:
  const Clock& clock_;
  AddressProvider provider_ = GetLocalAddress;
  std::string address_;
  std::chrono::steady_clock::time_point readAt_{};
  bool read_ = false;
};

}  // namespace quarvel
