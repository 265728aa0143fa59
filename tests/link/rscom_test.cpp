#include "link/rscom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/scoped_env.h"
#include "support/fakes.h"

namespace varnel2 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingSerialPort;
using testing::ScopedEnv;
using testing::ScriptedTickCounter;

// Clears every port override, so that the default device names apply.
class DefaultPortNames {
 public:
  DefaultPortNames() {
    for (int n = 1; n <= 10; ++n) {
      cleared_.emplace_back("VARNEL2_COM" + std::to_string(n), std::nullopt);
    }
  }

 private:
  std::deque<ScopedEnv> cleared_;
};

class RscomTest : public ::testing::Test {
 protected:
  DefaultPortNames defaults;
  RecordingSerialPort port;
  ScriptedTickCounter counter;
  Rscom rscom{port, counter};
};

TEST_F(RscomTest, OpenAppliesSettingsAndTimeouts) {
  EXPECT_TRUE(rscom.ComOpen("COM3:9600,N,8,1"));
  EXPECT_EQ(rscom.ComHandle(), ComHandleState::kOpen);
  EXPECT_THAT(port.calls, ElementsAre("open /dev/ttyS2", "settings", "timeouts 1 1 10 10 10"));
}

TEST_F(RscomTest, OpenClosesThePortThatIsOpenFirst) {
  ASSERT_TRUE(rscom.ComOpen("COM1:9600,N,8,1"));
  port.calls.clear();
  EXPECT_TRUE(rscom.ComOpen("COM10:9600,N,8,1"));
  EXPECT_THAT(port.calls,
              ElementsAre("close", "open /dev/ttyS9", "settings", "timeouts 1 1 10 10 10"));
}

TEST_F(RscomTest, MissingDeviceFailsAndLeavesLineChangesDoingNothing) {
  port.open_succeeds = false;
  EXPECT_FALSE(rscom.ComOpen("COM2:9600,N,8,1"));
  EXPECT_EQ(rscom.ComHandle(), ComHandleState::kInvalid);
  rscom.ComSetRts(1);
  rscom.ComSetDtr(1);
  rscom.ComSetTimeouts(10);
  EXPECT_THAT(port.calls, ElementsAre("open /dev/ttyS1"));
  rscom.ComClose();
  EXPECT_EQ(rscom.ComHandle(), ComHandleState::kNone);
  EXPECT_THAT(port.calls, ElementsAre("open /dev/ttyS1"));
}

TEST_F(RscomTest, RefusedSettingsFailAndReleaseThePort) {
  port.settings_succeed = false;
  EXPECT_FALSE(rscom.ComOpen("COM4:9600,N,8,1"));
  EXPECT_EQ(rscom.ComHandle(), ComHandleState::kInvalid);
  EXPECT_FALSE(port.is_open);
  rscom.ComSetRts(1);
  rscom.ComSetDtr(0);
  EXPECT_THAT(port.calls,
              ElementsAre("open /dev/ttyS3", "settings", "timeouts 1 1 10 10 10", "close"));

  // The next successful open makes the lines work again.
  port.settings_succeed = true;
  port.calls.clear();
  EXPECT_TRUE(rscom.ComOpen("COM4:9600,N,8,1"));
  rscom.ComSetRts(1);
  EXPECT_THAT(port.calls,
              ElementsAre("open /dev/ttyS3", "settings", "timeouts 1 1 10 10 10", "rts 1"));
}

TEST_F(RscomTest, NameOutsideComOneToTenOpensNothing) {
  for (const char* config : {"COM11:9600,N,8,1", "COM0:9600,N,8,1", "LPT1:9600,N,8,1", ""}) {
    SCOPED_TRACE(config);
    EXPECT_FALSE(rscom.ComOpen(config));
    EXPECT_EQ(rscom.ComHandle(), ComHandleState::kInvalid);
  }
  EXPECT_THAT(port.calls, IsEmpty());
}

TEST_F(RscomTest, CloseWithoutPortIsHarmless) {
  rscom.ComClose();
  EXPECT_EQ(rscom.ComHandle(), ComHandleState::kNone);
  ASSERT_TRUE(rscom.ComOpen("COM1:9600,N,8,1"));
  rscom.ComClose();
  rscom.ComClose();
  EXPECT_EQ(rscom.ComHandle(), ComHandleState::kNone);
  EXPECT_THAT(port.calls,
              ElementsAre("open /dev/ttyS0", "settings", "timeouts 1 1 10 10 10", "close"));
}

TEST_F(RscomTest, LineLevelsFollowZeroAndNonzero) {
  struct Case {
    bool rts;
    int level;
    const char* call;
  };
  ASSERT_TRUE(rscom.ComOpen("COM1:9600,N,8,1"));
  for (const Case& c :
       {Case{true, 1, "rts 1"}, Case{true, 0, "rts 0"}, Case{true, -1, "rts 1"},
        Case{false, 1, "dtr 1"}, Case{false, 0, "dtr 0"}, Case{false, 255, "dtr 1"}}) {
    SCOPED_TRACE(c.call);
    port.calls.clear();
    EXPECT_TRUE(c.rts ? rscom.ComSetRts(c.level) : rscom.ComSetDtr(c.level));
    EXPECT_THAT(port.calls, ElementsAre(c.call));
  }
}

TEST_F(RscomTest, TimeoutsCarryTheConstantAndFixedMultipliers) {
  ASSERT_TRUE(rscom.ComOpen("COM1:9600,N,8,1"));
  EXPECT_TRUE(rscom.ComSetTimeouts(250));
  EXPECT_EQ(port.calls.back(), "timeouts 1 1 250 10 250");
}

TEST(SerialDevicePathTest, MapsComNamesToDevices) {
  DefaultPortNames defaults;
  ScopedEnv override_com3("VARNEL2_COM3", "/dev/ttyUSB0");
  ScopedEnv empty_com4("VARNEL2_COM4", "");
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c : {
           Case{"COM1", "/dev/ttyS0"},
           Case{"COM2", "/dev/ttyS1"},
           Case{"COM3", "/dev/ttyUSB0"},
           Case{"COM4", "/dev/ttyS3"},  // an empty override counts as none
           Case{"COM9", "/dev/ttyS8"},
           Case{"COM10", "/dev/ttyS9"},
           Case{"", ""},
           Case{"COM", ""},
           Case{"COM0", ""},
           Case{"COM11", ""},
           Case{"COM01", ""},
           Case{"COM1 ", ""},
           Case{"com1", "/dev/ttyS0"},  // names in any case, as a user types them
           Case{"Com10", "/dev/ttyS9"},
           Case{"COM-1", ""},
           Case{"LPT1", ""},
           Case{"COM99999999999999999999", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerialDevicePath(c.name), c.path);
  }
}

TEST(RscomClockTest, ElapsedIsTicksTimesTheFixedFactor) {
  RecordingSerialPort port;
  ScriptedTickCounter counter;
  counter.script = {1193182, -1000};
  Rscom rscom(port, counter);
  EXPECT_DOUBLE_EQ(rscom.ElapsedMs(), 1193182 * 0.000838);
  EXPECT_DOUBLE_EQ(rscom.ElapsedMs(), -0.838);
}

TEST(RscomClockTest, DelayReturnsAtTheFirstReadingThatReachesTheEnd) {
  struct Case {
    const char* name;
    double duration_ms;
    std::vector<int64_t> readings;  // the delay must stop exactly after the last one
  };
  // 11 ticks are 0.009218 ms, short of 0.01; 12 ticks are 0.010056 ms.
  const Case cases[] = {
      {"zero, same reading", 0.0, {100, 100}},
      {"zero, later reading", 0.0, {100, 150}},
      {"hundredth, 11 ticks are not enough", 0.01, {0, 5, 11, 11, 12}},
      {"hundredth, jump past the end", 0.01, {7, 40}},
      {"hundredth, far from the origin",
       0.01,
       {4'000'000'000'000, 4'000'000'000'011, 4'000'000'000'012}},
      {"one millisecond", 1.0, {0, 1000, 1193, 1194}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSerialPort port;
    ScriptedTickCounter counter;
    counter.script.assign(c.readings.begin(), c.readings.end());
    Rscom rscom(port, counter);
    rscom.DelayMs(c.duration_ms);
    EXPECT_EQ(counter.reads, static_cast<int>(c.readings.size()));
  }
}

}  // namespace
}  // namespace varnel2
