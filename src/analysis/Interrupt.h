#pragma once

#include "ports/EventPump.h"

namespace quarvel {

// What a long page operation needs from the crawl to stay interruptible: the
// pump it calls between passes and the crawl's StopFlag it tests. Both may be
// absent (the inspector and the tests run the operations without a window).
struct Interrupt {
  EventPump* pump = nullptr;
  const bool* stopFlag = nullptr;

  void Pump() const {
    if (pump) pump->Pump();
  }
  bool Stopped() const { return stopFlag && *stopFlag; }
};

}  // namespace quarvel
