// The lost-connection test: which addresses count as offline, the machine's
// own address, and the reuse of an address read on the clock's monotonic time.

#include "crawl/ConnectivityProbe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/Fakes.h"

namespace quarvel {
namespace {

using testing::FakeClock;
using namespace std::chrono_literals;

TEST(ConnectivityProbe, OnlyTheNullAndLoopbackAddressesCountAsLost) {
  FakeClock clock;
  ConnectivityProbe probe(clock);
  for (const auto& [address, lost] : std::vector<std::pair<std::string, bool>>{
           {"0.0.0.0", true}, {"127.0.0.1", true}, {"", false}, {"127.0.0.2", false}}) {
    probe.SetAddressProvider([a = address] { return a; });
    EXPECT_EQ(probe.IsConnectionLost(), lost) << address;
  }
  // The machine's own address, loopback included: a dotted IPv4 text.
  const std::string local = GetLocalAddress();
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, local.c_str(), &parsed), 1) << local;
}

TEST(ConnectivityProbe, AnAddressReadIsReusedForAQuarterOfASecond) {
  FakeClock clock;
  ConnectivityProbe probe(clock);
  int reads = 0;
  std::string address = "10.0.0.5";
  probe.SetAddressProvider([&] {
    ++reads;
    return address;
  });
  EXPECT_FALSE(probe.IsConnectionLost());
  address = "127.0.0.1";  // the connection goes
  clock.Advance(249ms);
  EXPECT_FALSE(probe.IsConnectionLost());
  EXPECT_EQ(reads, 1);
  clock.Advance(1ms);
  EXPECT_TRUE(probe.IsConnectionLost());
  EXPECT_EQ(reads, 2);
  // A new provider is asked at once.
  probe.SetAddressProvider([] { return std::string("192.0.2.1"); });
  EXPECT_EQ(probe.LocalAddress(), "192.0.2.1");
  probe.SetAddressProvider(nullptr);
  EXPECT_EQ(probe.LocalAddress(), "");
}

}  // namespace
}  // namespace quarvel
