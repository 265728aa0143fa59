// Ctrl+C, Ctrl+Break and the closing of the console stop an upload between blocks: noted by
// the console's control handler, which runs on a thread of its own, and cutting short the
// pause that is running when they come.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "cli/stop_signals.h"

namespace varnel2::cli {
namespace {

using Clock = std::chrono::steady_clock;

TEST(StopSignalsWindowsTest, AnEventDuringAPauseCutsItShort) {
  struct Case {
    DWORD event;
    int signal_number;
    const char* name;
  };
  for (const Case& c :
       {Case{CTRL_C_EVENT, SIGINT, "Ctrl+C"}, Case{CTRL_BREAK_EVENT, SIGBREAK, "Ctrl+Break"},
        Case{CTRL_CLOSE_EVENT, SIGTERM, "the closing of its console"}}) {
    SCOPED_TRACE(c.name);
    StopSignals stop_signals;
    EXPECT_EQ(stop_signals.received(), 0);
    // A short pause runs to its end.
    EXPECT_TRUE(stop_signals.Pause(1));
    // The event comes from another thread while this one waits, as the console delivers it.
    std::thread sender([&c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(StopSignals::Deliver(c.event));
    });
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(stop_signals.Pause(60000));
    sender.join();
    // Far below the minute asked for, however loaded the machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(stop_signals.received(), c.signal_number);
    EXPECT_STREQ(StopSignals::Name(stop_signals.received()), c.name);
    // Once stopped, every later pause ends at once.
    EXPECT_FALSE(stop_signals.Pause(60000));
  }
}

TEST(StopSignalsWindowsTest, TheFirstEventCountsAndANewCatcherStartsAfresh) {
  {
    StopSignals stop_signals;
    EXPECT_TRUE(StopSignals::Deliver(CTRL_BREAK_EVENT));
    EXPECT_TRUE(StopSignals::Deliver(CTRL_C_EVENT));
    EXPECT_EQ(stop_signals.received(), SIGBREAK);
  }
  StopSignals again;
  EXPECT_EQ(again.received(), 0);
  EXPECT_TRUE(again.Pause(1));
  // An event of no interest is left to the next handler.
  EXPECT_FALSE(StopSignals::Deliver(0x1234));
  EXPECT_EQ(again.received(), 0);
}

// The pause after a block is the EEPROM's time to write it: never shorter than asked for.
TEST(StopSignalsWindowsTest, AnUninterruptedPauseLastsAtLeastItsTime) {
  StopSignals stop_signals;
  for (int round = 0; round < 5; ++round) {
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(stop_signals.Pause(20));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace varnel2::cli
