#pragma once

#include <chrono>

#include "ports/Clock.h"

namespace quarvel {

// Lets the window process its pending messages once. Long operations call it
// after nearly every step so that Stop, the time-out timer and the menus keep
// working while they run on the one user-interface thread.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void Pump() = 0;
};

// A pump for loops over many small records (an export, a text conversion):
// it lets the window run at most once per interval and skips the calls in
// between. A million records pumped one by one spend several times longer
// in the event loop than in their own work; a millisecond still keeps the
// window painted and a click (Abort, the close box) answered at once. The
// first call always pumps.
class ThrottledPump final : public EventPump {
 public:
  ThrottledPump(EventPump& pump, const Clock& clock,
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(1))
      : pump_(pump), clock_(clock), interval_(interval) {}
  void Pump() override {
    const auto now = clock_.Monotonic();
    if (pumped_ && now - last_ < interval_) return;
    pumped_ = true;
    last_ = now;
    pump_.Pump();
  }

 private:
  EventPump& pump_;
  const Clock& clock_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
  bool pumped_ = false;
};

}  // namespace quarvel
