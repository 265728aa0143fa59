#pragma once

#include "link/seams.h"

namespace varnel2 {

// The monotonic clock (on Windows the performance counter) read as a counter of 1193182 ticks
// per second, so that the fixed 0.000838 ms per tick of the serial timing is true time.
class SteadyTickCounter : public TickCounter {
 public:
  static constexpr int64_t kTicksPerSecond = 1193182;
  int64_t Ticks() override;
};

// Sleeps at least the time asked for (on Windows at a 1 ms timer resolution, so that the bus's
// 10 ms pause is not stretched to the 15.6 ms tick).
class ThreadSleeper : public Sleeper {
 public:
  void Sleep(uint32_t milliseconds) override;
};

}  // namespace varnel2
