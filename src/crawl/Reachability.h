#pragma once

// Whether the network is still there. A request that cannot reach its site or
// the proxy (a name that does not resolve, a connection refused) says nothing
// about the page: it is no verdict on it. The session notes the outcome of
// each request here; a site that cannot be reached is left alone for the rest
// of the session (its addresses stay in the que for the next one), and when
// the proxy cannot be reached, or the last kLostAfter requests reached
// nothing, the connection counts as lost and the session ends.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quarvel {

class Reachability {
 public:
  // Requests in a row that reached nothing before the connection counts as
  // lost: across two sites at least, or all to one site when the que holds
  // no other.
  static constexpr std::size_t kLostAfter = 5;

  // A session begins: every site counts as reachable again.
  void Begin();
  // A request got an answer (any answer).
  void Reached();
  // A request to `site` reached neither it nor (`proxy`) the proxy.
  void Unreached(const std::string& site, bool proxy);
  // The session leaves `site` alone from now on.
  void LeaveAlone(const std::string& site) { unreachable_.insert(site); }
  // True when the session leaves `site` alone.
  bool Unreachable(const std::string& site) const { return unreachable_.contains(site); }
  bool AnyUnreachable() const { return !unreachable_.empty(); }
  // Why the connection counts as lost, for the message; nullopt while it
  // does not. `othersReachable` tells whether the que holds entries of a
  // site that is not left alone besides the last one tried. Lost: the proxy
  // could not be reached; or the last kLostAfter requests reached nothing,
  // across two sites at least or, when the que holds no other, to one; or
  // the requests since the last answer failed on two sites or more and the
  // que holds nothing else to try.
  std::optional<std::string> Lost(bool othersReachable) const;

 private:
  std::unordered_set<std::string> unreachable_;
  // The sites of the requests in a row that reached nothing, oldest first.
  std::vector<std::string> streak_;
  bool proxyUnreached_ = false;
};

}  // namespace quarvel
