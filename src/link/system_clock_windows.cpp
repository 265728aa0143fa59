// The clock and sleeps on Windows: the performance counter, and Sleep at a timer resolution of
// 1 ms, since at the default 15.6 ms tick the bus's 10 ms pause would last 15.6 ms or more.

#include <windows.h>
// After windows.h, whose types it uses.
#include <timeapi.h>

#include "link/system_clock.h"

namespace varnel2 {
namespace {

int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

}  // namespace

int64_t SteadyTickCounter::Ticks() {
  // The counter's own rate is whatever the machine has (10 MHz on most); it is scaled so that
  // the fixed 0.000838 ms per tick stays true time.
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  // Split to avoid overflowing 64 bits in count * kTicksPerSecond.
  const int64_t seconds = count.QuadPart / frequency;
  const int64_t rest = count.QuadPart % frequency;
  return seconds * kTicksPerSecond + rest * kTicksPerSecond / frequency;
}

void ThreadSleeper::Sleep(uint32_t milliseconds) {
  // Sleep may end up to a timer tick early; the pause goes on until the counter says it is
  // over, since the EEPROM needs the whole of it.
  SteadyTickCounter counter;
  const int64_t end =
      counter.Ticks() + (int64_t{milliseconds} * SteadyTickCounter::kTicksPerSecond + 999) / 1000;
  timeBeginPeriod(1);
  for (int64_t left = end - counter.Ticks(); left > 0; left = end - counter.Ticks()) {
    ::Sleep(static_cast<DWORD>((left * 1000 + SteadyTickCounter::kTicksPerSecond - 1) /
                               SteadyTickCounter::kTicksPerSecond));
  }
  timeEndPeriod(1);
}

}  // namespace varnel2
