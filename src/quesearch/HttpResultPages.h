#pragma once

// The que builder's requests made with the crawl's HTTP client. Plain C++,
// without Qt: the window (ProgramWindows) and the command line of harvik
// (src/app, which links no Qt) use this one adapter, and the tests of the
// que builder drive it against the loopback server.
//
// One request per engine: a fresh client, no proxy (also when the
// environment names one), the client's usual headers, the body as the result
// page. The request is given 30 seconds of the clock's monotonic time in all;
// past that it is aborted and counts as failed. While it waits the client
// pumps the event loop, so the window stays painted and responsive.

#include <chrono>
#include <optional>
#include <string>

#include "ports/Clock.h"
#include "ports/EventPump.h"
#include "quebuilder/ResultPages.h"

namespace quarvel {

class HttpClient;

class HttpResultPages : public ResultPageSource {
 public:
  static constexpr std::chrono::seconds kTimeLimit{30};

  HttpResultPages(EventPump& pump, const Clock& clock) : pump_(pump), clock_(clock) {}
  HttpResultPages(const HttpResultPages&) = delete;
  HttpResultPages& operator=(const HttpResultPages&) = delete;

  std::optional<std::string> Fetch(const std::string& address) override;
  void Abort() override;

 private:
  EventPump& pump_;
  const Clock& clock_;
  HttpClient* current_ = nullptr;  // the request under way, for Abort
};

}  // namespace quarvel
