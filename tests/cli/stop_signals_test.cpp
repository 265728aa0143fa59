// The signals that stop an upload between blocks: noted, never acted on in the handler, and
// cutting short the pause that is running when they come.

#include "cli/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace varnel2::cli {
namespace {

using Clock = std::chrono::steady_clock;

TEST(StopSignalsTest, ASignalDuringAPauseCutsItShort) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    StopSignals stop_signals;
    EXPECT_EQ(stop_signals.received(), 0);
    // A short pause runs to its end.
    EXPECT_TRUE(stop_signals.Pause(1));
    // The signal comes from another thread while this one waits: the pipe wakes it, whichever
    // thread the handler runs on.
    std::thread sender([signal_number] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), signal_number);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(stop_signals.Pause(60000));
    sender.join();
    // Far below the minute asked for, however loaded the machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(stop_signals.received(), signal_number);
    // Once stopped, every later pause ends at once.
    EXPECT_FALSE(stop_signals.Pause(60000));
  }
}

TEST(StopSignalsTest, TheFirstSignalCountsAndTheOldHandlingComesBack) {
  struct sigaction before = {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
  {
    StopSignals stop_signals;
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    EXPECT_EQ(stop_signals.received(), SIGTERM);
    EXPECT_FALSE(stop_signals.Pause(60000));
  }
  struct sigaction after = {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // A new one starts with nothing received.
  StopSignals again;
  EXPECT_EQ(again.received(), 0);
  EXPECT_TRUE(again.Pause(1));
}

}  // namespace
}  // namespace varnel2::cli
