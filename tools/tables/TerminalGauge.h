#pragma once

// The progress of a long command of harvik-tables on standard error.

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "data/Transfer.h"
#include "ports/Clock.h"

namespace quarvel::tables {

// The gauge as a line of standard error, redrawn at most ten times a second
// and only on a terminal; anywhere else (a log, a pipe) it shows nothing.
class TerminalGauge : public TransferGauge {
 public:
  TerminalGauge(const char* text, const Clock& clock)
      : text_(text), clock_(clock), terminal_(::isatty(STDERR_FILENO) == 1) {}
  ~TerminalGauge() override { End(); }
  TerminalGauge(const TerminalGauge&) = delete;
  TerminalGauge& operator=(const TerminalGauge&) = delete;

  void SetGauge(int percent) override {
    if (!terminal_ || percent == shown_) return;
    const auto now = clock_.Monotonic();
    if (drawn_ && percent < 100 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    std::fprintf(stderr, "\r%s %d%%\033[K", text_, percent);
    std::fflush(stderr);
    shown_ = percent;
    drawn_ = true;
    lastDraw_ = now;
  }
  // Ends the line, so that what follows starts a line of its own.
  void End() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  const char* text_;
  const Clock& clock_;
  bool terminal_;
  bool drawn_ = false;
  int shown_ = -1;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace quarvel::tables
