#include "link/system_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/rscom.h"
#include "support/fakes.h"

namespace varnel2 {
namespace {

// Both checks are lower bounds only, so a busy machine cannot make them fail: together they
// pin the counter to 1193182 ticks per second from both sides.

TEST(SteadyTickCounterTest, CountsAtLeastTheNominalRate) {
  SteadyTickCounter counter;
  const int64_t before = counter.Ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t after = counter.Ticks();
  // 20 ms are 23863.64 ticks; each reading may lose part of a tick.
  EXPECT_GE(after - before, 23862);
}

TEST(SteadyTickCounterTest, DelayOnTheRealCounterLastsItsNominalTime) {
  testing::RecordingSerialPort port;
  SteadyTickCounter counter;
  Rscom rscom(port, counter);
  const auto start = std::chrono::steady_clock::now();
  rscom.DelayMs(20.0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(ThreadSleeperTest, SleepsAtLeastTheRequestedTime) {
  ThreadSleeper sleeper;
  const auto start = std::chrono::steady_clock::now();
  sleeper.Sleep(15);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

}  // namespace
}  // namespace varnel2
