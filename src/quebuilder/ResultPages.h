#pragma once

// How the que builder gets a search engine's result page: one request of
// one address, made through this port so that the builder needs no HTTP
// client of its own and tests and benchmarks drive it without a window.

#include <optional>
#include <string>

namespace quarvel {

class ResultPageSource {
 public:
  virtual ~ResultPageSource() = default;
  // The response text of a GET of `address`, waiting for the whole response
  // under a time-out; nullopt when the request failed, timed out or was
  // aborted (the engine then contributes nothing). Other errors (a handler
  // that failed while the request waited) are thrown.
  virtual std::optional<std::string> Fetch(const std::string& address) = 0;
  // Ends a Fetch in progress at once, so that it returns nullopt. Called
  // from a handler that runs while Fetch waits; does nothing otherwise.
  virtual void Abort() = 0;
};

}  // namespace quarvel
