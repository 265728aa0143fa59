#include <chrono>
#include <thread>

#include "link/system_clock.h"

namespace varnel2 {

int64_t SteadyTickCounter::Ticks() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // Split to avoid overflowing 64 bits in ns * kTicksPerSecond.
  const int64_t seconds = ns / 1'000'000'000;
  const int64_t rest = ns % 1'000'000'000;
  return seconds * kTicksPerSecond + rest * kTicksPerSecond / 1'000'000'000;
}

void ThreadSleeper::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace varnel2
