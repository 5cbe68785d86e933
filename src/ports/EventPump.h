#pragma once

namespace quarvel {

// Lets the window process its pending messages once. Long operations call it
// after nearly every step so that Stop, the time-out timer and the menus keep
// working while they run on the one user-interface thread.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void Pump() = 0;
};

}  // namespace quarvel
