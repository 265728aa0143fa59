// The rig's frequency: what F programs and what f answers, checked against what the virtual
// module makes of the frames it receives.

#include "remote/synthesizer_rig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "remote/rig_on_um232r.h"
#include "remote/rigctl_protocol.h"
#include "sim/sim.h"
#include "support/fakes.h"
#include "synth/pll.h"
#include "synth/program.h"

namespace varnel2::remote {
namespace {

using testing::RecordingErrorDialog;
using testing::RecordingSerialPort;
using testing::RecordingSleeper;
using testing::ScriptedTickCounter;

// The virtual module's adapter, which can be made to find no device.
class UnpluggableLibrary : public sim::SimFtdiLibrary {
 public:
  FtStatus Open(int device_index, FtHandle* handle) override {
    if (unplugged) return 2;  // device not found
    return SimFtdiLibrary::Open(device_index, handle);
  }
  bool unplugged = false;
};

// The virtual module's adapter comes first, so that the link over it is made after it.
struct UnpluggableAdapter {
  UnpluggableLibrary library;
};

// The synthesizer on a UM232R link to the virtual module.
struct RigUnderTest : UnpluggableAdapter, testing::RigOnUm232r {
  explicit RigUnderTest(int32_t offset = 0) : RigOnUm232r(library, offset) {}

  // Applies the frames received since the last call to `module`; false when there were none.
  bool Receive() {
    if (library.frames.empty()) return false;
    const sim::DecodeResult decoded = library.Decode(11);
    EXPECT_TRUE(decoded.errors.empty());
    sim::ApplyTransactions(module, decoded.transactions);
    library.frames.clear();
    return true;
  }

  // The module's "frequency:" line in Hz ("frequency: 14074.074 kHz" is 14074074).
  int64_t ModuleLineHz() const {
    std::string line = sim::FrequencyLine(module);
    EXPECT_EQ(line.rfind("frequency: ", 0), 0u) << line;
    line = line.substr(11, line.size() - 11 - 4);
    line.erase(line.find('.'), 1);
    return std::stoll(line);
  }

  sim::VirtualModule module;
};

TEST(SynthesizerRigTest, FAnswersWhatTheModulePrintsPlusTheOffset) {
  struct Case {
    int32_t offset;
    std::string asked;
    int64_t module_hz;  // the module's frequency line, in Hz
  };
  const Case cases[] = {
      {0, "14074000", 14074074},
      {0, "8063000", 8062500},
      {0, "6075500", 6075472},
      {0, "7074123", 7074074},
      {0, "1234567", 1235000},
      {0, "801499.999", 801000},
      {0, "40000", 40323},
      {12, "14086000", 14074074},
      {12, "6087500", 6075472},
      {-20, "29980000", 30000000},
      {-20, "14054000", 14074074},
      {5, "30005499", 30000000},
      // Exactly 15507812.5 Hz: both round the half to the even neighbour.
      {0, "15507812", 15507812},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", F " + c.asked);
    RigUnderTest under_test(c.offset);
    EXPECT_EQ(HandleLine("F " + c.asked, under_test.rig).text, "RPRT 0\n");
    ASSERT_TRUE(under_test.Receive());
    EXPECT_EQ(under_test.ModuleLineHz(), c.module_hz);
    EXPECT_EQ(HandleLine("f", under_test.rig).text,
              std::to_string(c.module_hz + 1000 * int64_t{c.offset}) + "\n");
  }
}

// A whole-kHz F programs exactly what the window programs for that setting.
TEST(SynthesizerRigTest, WholeKhzProgramsTheWindowsRegisters) {
  for (int32_t offset : {0, 12, -20}) {
    RigUnderTest under_test(offset);
    std::vector<int32_t> settings;
    for (int32_t setting = 20; setting <= 30000; setting += 29) settings.push_back(setting);
    for (int32_t setting : {59, 60, 2000, 2001, 2052, 3999, 4000, 4001, 8063, 10000, 10001, 20000,
                            20001, 29992, 30000}) {
      settings.push_back(setting);
    }
    for (int32_t setting : settings) {
      const int64_t hz = 1000 * (int64_t{setting} + offset);
      ASSERT_EQ(under_test.rig.SetFrequency({hz, hz / 1000}), kRigOk) << setting;
      ASSERT_TRUE(under_test.Receive());
      SynthSettings window;
      FindPllSettings(window, setting);
      const RegisterBytes expected = ComputeRegisterBytes(window);
      const auto& registers = under_test.module.registers;
      ASSERT_EQ(registers[0x40], expected.r40) << "setting " << setting;
      ASSERT_EQ(registers[0x41], expected.r41) << "setting " << setting;
      ASSERT_EQ(registers[0x42], expected.r42) << "setting " << setting;
      ASSERT_EQ(registers[0x0C], expected.r0c) << "setting " << setting;
      ASSERT_EQ(under_test.rig.FrequencyHz(), TrueFrequencyHz(window) + 1000 * offset);
    }
  }
}

TEST(SynthesizerRigTest, AFailedFLeavesTheLastFrequencyProgrammed) {
  RigUnderTest under_test;
  // Nothing programmed yet.
  EXPECT_EQ(HandleLine("F 10", under_test.rig).text, "RPRT -17\n");
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "0\n");
  under_test.library.unplugged = true;
  EXPECT_EQ(HandleLine("F 6075000", under_test.rig).text, "RPRT -6\n");
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "0\n");

  under_test.library.unplugged = false;
  EXPECT_EQ(HandleLine("F 14074000", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "14074074\n");
  // Out of range: nothing sent.
  for (const char* line : {"F 19499", "F 30000501", "F -14074000", "F 1e400"}) {
    EXPECT_EQ(HandleLine(line, under_test.rig).text, "RPRT -17\n") << line;
    EXPECT_EQ(HandleLine("f", under_test.rig).text, "14074074\n") << line;
  }
  // The adapter fails: the module may have received nothing.
  under_test.library.unplugged = true;
  EXPECT_EQ(HandleLine("F 8063000", under_test.rig).text, "RPRT -6\n");
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "14074074\n");
  EXPECT_FALSE(under_test.dialog.messages.empty());

  under_test.library.unplugged = false;
  EXPECT_EQ(HandleLine("F 8063000", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "8062500\n");
}

// A satellite tracker sends the same F every second: the registers the link last sent without
// error are not sent again, and f stays true; after a failed frame, or when the module may
// have been changed by others, they are.
TEST(SynthesizerRigTest, TheRegistersLastSentAreNotSentAgain) {
  RigUnderTest under_test;
  struct Step {
    std::string line;
    std::string answer;
    bool sent;
  };
  const Step steps[] = {
      {"F 14074000", "RPRT 0\n", true},
      {"F 14074000", "RPRT 0\n", false},
      // Another text for the same registers.
      {"F 14074001.000000", "RPRT 0\n", false},
      {"f", "14074074\n", false},
      {"F 7074000", "RPRT 0\n", true},
      {"F 14074000", "RPRT 0\n", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(HandleLine(step.line, under_test.rig).text, step.answer);
    EXPECT_EQ(under_test.Receive(), step.sent);
  }
  // A frame that failed may have left anything in the module: after it, the registers sent
  // before are sent again.
  under_test.library.unplugged = true;
  EXPECT_EQ(HandleLine("F 7074000", under_test.rig).text, "RPRT -6\n");
  under_test.library.unplugged = false;
  EXPECT_EQ(HandleLine("F 14074000", under_test.rig).text, "RPRT 0\n");
  EXPECT_TRUE(under_test.Receive());
  EXPECT_EQ(HandleLine("F 14074000", under_test.rig).text, "RPRT 0\n");
  EXPECT_FALSE(under_test.Receive());
  under_test.rig.ForgetSent();
  EXPECT_EQ(HandleLine("F 14074000", under_test.rig).text, "RPRT 0\n");
  EXPECT_TRUE(under_test.Receive());
  EXPECT_EQ(under_test.ModuleLineHz(), 14074074);
  // What a tuning that succeeded leaves to be kept: the setting and the Hz aimed at.
  ASSERT_TRUE(under_test.rig.last_tuned().has_value());
  EXPECT_EQ(*under_test.rig.last_tuned(), (LastFrequency{14074, 14074000}));
}

// The start frequency, when the link fails, is what f answers (never 0) until it is sent.
TEST(SynthesizerRigTest, AStartThatFailsIsAnsweredAndSentLater) {
  RigUnderTest under_test(12);
  under_test.library.unplugged = true;
  EXPECT_EQ(under_test.rig.Start({6072000, 6072}), kRigIoError);
  EXPECT_TRUE(under_test.rig.start_waiting());
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "6072000\n");
  EXPECT_EQ(under_test.rig.RetryStart(), kRigIoError);
  EXPECT_TRUE(under_test.rig.start_waiting());
  EXPECT_FALSE(under_test.rig.last_tuned().has_value());
  under_test.Receive();

  under_test.library.unplugged = false;
  EXPECT_EQ(under_test.rig.RetryStart(), kRigOk);
  EXPECT_FALSE(under_test.rig.start_waiting());
  ASSERT_TRUE(under_test.Receive());
  EXPECT_EQ(under_test.ModuleLineHz(), 6060000);
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "6072000\n");
  EXPECT_EQ(under_test.rig.RetryStart(), kRigOk);
  EXPECT_FALSE(under_test.Receive());

  // A client's tuning that succeeds first takes the start frequency's place.
  under_test.library.unplugged = true;
  EXPECT_EQ(under_test.rig.Start({7086000, 7086}), kRigIoError);
  under_test.library.unplugged = false;
  EXPECT_EQ(HandleLine("F 14086000", under_test.rig).text, "RPRT 0\n");
  EXPECT_FALSE(under_test.rig.start_waiting());
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "14086074\n");
}

// Each of the two is rounded once, from the text itself.
TEST(SynthesizerRigTest, AskedFrequencyRoundsTheTextToHzAndToKhz) {
  struct Case {
    std::string text;
    int64_t hz, khz;
  };
  const Case cases[] = {
      {"14074000", 14074000, 14074},   {"14074000.5", 14074000, 14074},
      {"14074001.5", 14074002, 14074}, {"801499.6", 801500, 801},
      {"801500", 801500, 802},         {"800500", 800500, 800},
      {"6.0755e6", 6075500, 6076},     {"7074123.000000", 7074123, 7074},
      {"-19500.5", -19500, -20},       {"1e400", 1'000'000'000'000'000, 1'000'000'000'000'000},
  };
  for (const Case& c : cases) {
    const std::optional<AskedFrequency> asked = ParseFrequency(c.text);
    ASSERT_TRUE(asked.has_value()) << c.text;
    EXPECT_EQ(asked->hz, c.hz) << c.text;
    EXPECT_EQ(asked->khz, c.khz) << c.text;
  }
  for (const char* text : {"", "x", "1,5", "0x10", "nan"}) {
    EXPECT_FALSE(ParseFrequency(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace varnel2::remote
