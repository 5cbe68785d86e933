#pragma once

#include <chrono>
#include <string>

namespace quarvel {

// A time of day as milliseconds since local midnight.
using TimeOfDay = long long;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() const = 0;
  virtual int CurrentYear() const = 0;
  // Today's date in the locale's short date format.
  virtual std::string ShortDate() const = 0;
  // A time of day in the locale's long time format.
  virtual std::string LongTime(TimeOfDay time) const = 0;
  // A clock that only moves forward, for measuring intervals (time-out
  // ticks, batch lengths, reuse of a cached answer); it does not follow
  // changes of the calendar clock.
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
};

}  // namespace quarvel
