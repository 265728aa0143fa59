#pragma once

#include "link/seams.h"

namespace varnel2 {

// The monotonic clock read as a counter of 1193182 ticks per second, so that the fixed
// 0.000838 ms per tick of the serial timing is true time.
class SteadyTickCounter : public TickCounter {
 public:
  static constexpr int64_t kTicksPerSecond = 1193182;
  int64_t Ticks() override;
};

class ThreadSleeper : public Sleeper {
 public:
  void Sleep(uint32_t milliseconds) override;
};

}  // namespace varnel2
