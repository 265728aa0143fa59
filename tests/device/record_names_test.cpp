// One module answers to several names (um232r, usb-ftdi and um232r:SERIAL all reach the one
// FT232R; COM3 and its device path the one serial port), and each name keeps a record of its
// own. The real `varnel2ctl serve` on the emulated adapter must not take its own name's record
// for what the module holds once a program under another name has sent to it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/link_mode.h"
#include "device/emulated_devices.h"
#include "sim/sim.h"

namespace varnel2::device {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The emulated FT232R's serial number.
constexpr char kSerial[] = "A5XK3RJT";

int LinkModeOf(const std::string& link) {
  return link.rfind("usb-ftdi", 0) == 0 ? kUsbFtdiLinkMode : kUm232rLinkMode;
}

// The frequency one adapter session left the module at ("frequency: 6060.000 kHz"), decoded
// with the pins of the link that sent it.
std::string SessionFrequency(const UsbSession& session, const std::string& link) {
  const sim::DecodeResult decoded =
      sim::DecodeLines(sim::LevelsFromPinImages(session.bulk_out, LinkModeOf(link)));
  EXPECT_THAT(decoded.errors, ElementsAre()) << link;
  sim::VirtualModule module;
  sim::ApplyTransactions(module, decoded.transactions);
  return sim::FrequencyLine(module);
}

// The frequencies the module went through, one per frame, given the link of each frame (the
// last one for all that follow). An open by serial number first opens the adapter to read its
// serial number: a session that sends nothing.
std::vector<std::string> FramesOnTheAdapter(const EmulatedFt232r& adapter,
                                            const std::vector<std::string>& links) {
  std::vector<std::string> frequencies;
  for (const UsbSession& session : adapter.Sessions()) {
    if (session.bulk_out.empty()) continue;
    const size_t frame = std::min(frequencies.size(), links.size() - 1);
    frequencies.push_back(SessionFrequency(session, links[frame]));
  }
  return frequencies;
}

ChildOptions WithState(const QTemporaryDir& state) {
  ChildOptions options;
  options.environment.emplace_back(QStringLiteral("XDG_STATE_HOME"), state.path());
  return options;
}

struct SpellingCase {
  const char* serve_link;
  const char* set_link;
  friend void PrintTo(const SpellingCase& c, std::ostream* out) {
    *out << "serve " << c.serve_link << ", set " << c.set_link;
  }
};

class OtherNameTest : public ::testing::TestWithParam<SpellingCase> {};

// The server tunes to 6060 kHz under one name; set tunes the same adapter to 7000 kHz under
// another, or under the server's own. The server's next F 6060000, which its own record says the
// module holds, must reach the module; the one after it is the module's own frequency again and
// sends nothing.
TEST_P(OtherNameTest, AFrameSentUnderAnotherNameMakesTheServerSendAgain) {
  const SpellingCase& c = GetParam();
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  Testbed testbed;
  EmulatedFt232r adapter(testbed);
  {
    EmulatedServer server(testbed,
                          {QStringLiteral("--link"), QString::fromLatin1(c.serve_link),
                           QStringLiteral("--frequency"), QStringLiteral("6060000")},
                          WithState(state));
    EXPECT_EQ(server.Ask("F 6060000"), "RPRT 0\n");
    const ChildRun set = RunVarnel2ctl(testbed,
                                       {QStringLiteral("set"), QStringLiteral("7000"),
                                        QStringLiteral("--link"), QString::fromLatin1(c.set_link)},
                                       WithState(state));
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(server.Ask("F 6060000"), "RPRT 0\n");
    EXPECT_EQ(server.Ask("F 6060000"), "RPRT 0\n");
    EXPECT_EQ(server.Ask("f"), "6060000\n");
    EXPECT_THAT(server.Stop(), Not(HasSubstr("FT_")));
  }
  EXPECT_THAT(
      FramesOnTheAdapter(adapter, {c.serve_link, c.set_link, c.serve_link}),
      ElementsAre("frequency: 6060.000 kHz", "frequency: 7000.000 kHz", "frequency: 6060.000 kHz"));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, OtherNameTest,
    ::testing::Values(SpellingCase{"usb-ftdi", "um232r"}, SpellingCase{"um232r", "usb-ftdi"},
                      SpellingCase{"um232r", "um232r:A5XK3RJT"},
                      SpellingCase{"um232r:A5XK3RJT", "usb-ftdi:A5XK3RJT"},
                      SpellingCase{"usb-ftdi:A5XK3RJT", "um232r"},
                      // The server's own name: it reads its record
                      // again before each F.
                      SpellingCase{"um232r", "um232r"}, SpellingCase{"usb-ftdi", "usb-ftdi"}),
    [](const auto& info) {
      std::string name = std::string(info.param.serve_link) + "_" + info.param.set_link;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Under one name alone, a tracker's repeated F sends one frame, whatever the server's own
// record says in between.
TEST(OtherNameTest, OneNameAloneSendsARepeatedTuningOnce) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  Testbed testbed;
  EmulatedFt232r adapter(testbed);
  {
    EmulatedServer server(testbed, {QStringLiteral("--link"), QStringLiteral("um232r")},
                          WithState(state));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(server.Ask("F 7000000"), "RPRT 0\n") << i;
    EXPECT_EQ(server.Ask("f"), "7000000\n");
    server.Stop();
  }
  // The start (the window's start-up frequency: nothing was kept), then one frame.
  EXPECT_THAT(FramesOnTheAdapter(adapter, {"um232r"}),
              ElementsAre("frequency: 6060.000 kHz", "frequency: 7000.000 kHz"));
}

// The frequency the last frame on a serial port left the module at: its last `changes` line
// changes, from both lines low.
std::string LastSerialFrame(const EmulatedSerialPort& port, size_t changes) {
  const std::vector<ModemCall> calls = port.Calls();
  std::vector<sim::LineLevels> levels;
  for (size_t i = calls.size() > changes ? calls.size() - changes : 0; i < calls.size(); ++i) {
    levels.push_back({calls[i].rts, calls[i].dtr});
  }
  const sim::DecodeResult decoded = sim::DecodeLines(levels, sim::LineLevels{false, false});
  EXPECT_THAT(decoded.errors, ElementsAre());
  sim::VirtualModule module;
  sim::ApplyTransactions(module, decoded.transactions);
  return sim::FrequencyLine(module);
}

// A serial port's names (COM3 in the ports file, its device path): the server holds the port,
// so no program reaches it under another name while it runs; one that did before the server
// started left the server's own record stale, and the server's start sends its frame.
TEST(OtherNameTest, ASerialPortUnderItsOtherNameIsRefusedWhileServedAndResentAtStart) {
  constexpr size_t kFrameChanges = 317;
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  Testbed testbed;
  EmulatedSerialPort port(testbed, "ttyV2RecordNames" + std::to_string(getpid()));
  ChildOptions options = WithState(state);
  options.environment.emplace_back(QStringLiteral("VARNEL2_COM3"),
                                   QString::fromStdString(port.Path()));
  const auto set = [&](const char* khz, const std::string& link) {
    return RunVarnel2ctl(testbed,
                         {QStringLiteral("set"), QString::fromLatin1(khz), QStringLiteral("--link"),
                          QString::fromStdString(link)},
                         options);
  };
  ASSERT_EQ(set("6060", "COM3").exit_code, 0);
  ASSERT_EQ(set("7000", port.Path()).exit_code, 0);
  EXPECT_EQ(LastSerialFrame(port, kFrameChanges), "frequency: 7000.000 kHz");
  {
    EmulatedServer server(testbed, {QStringLiteral("--link"), QStringLiteral("COM3")}, options);
    // Started from COM3's record, and sent it.
    EXPECT_EQ(server.Ask("f"), "6060000\n");
    EXPECT_EQ(LastSerialFrame(port, kFrameChanges), "frequency: 6060.000 kHz");
    EXPECT_EQ(server.Ask("F 6060000"), "RPRT 0\n");
    const size_t changes = port.Calls().size();
    const ChildRun refused = set("8000", port.Path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("cannot open serial port"));
    EXPECT_EQ(port.Calls().size(), changes);
    EXPECT_EQ(server.Ask("F 6060000"), "RPRT 0\n");
    server.Stop();
  }
  EXPECT_EQ(LastSerialFrame(port, kFrameChanges), "frequency: 6060.000 kHz");
}

// Two modules, each on a link of its own, used in turn: whatever the other link receives, the
// server's module gets every tuning asked of it and f answers what it holds. The other
// module's records may cost a frame the server's module did not need, never one it needed.
TEST(OtherNameTest, TwoModulesUsedInTurnLoseNoFrame) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  Testbed testbed;
  EmulatedFt232r adapter(testbed);
  EmulatedSerialPort port(testbed, "ttyV2Records" + std::to_string(getpid()));
  ChildOptions options = WithState(state);
  options.environment.emplace_back(QStringLiteral("VARNEL2_COM3"),
                                   QString::fromStdString(port.Path()));
  struct Step {
    std::string asked_hz;   // of the server on the adapter
    std::string other_khz;  // then set on the serial port; empty: nothing
  };
  const std::vector<Step> steps = {
      {"7000000", "8000"}, {"7000000", "8000"}, {"9000000", "7000"},
      {"7000000", ""},     {"7000000", "6060"}, {"7000000", ""},
  };
  std::vector<std::string> asked;
  {
    EmulatedServer server(testbed, {QStringLiteral("--link"), QStringLiteral("um232r")}, options);
    for (const Step& step : steps) {
      EXPECT_EQ(server.Ask("F " + step.asked_hz), "RPRT 0\n");
      EXPECT_EQ(server.Ask("f"), step.asked_hz + "\n");
      asked.push_back("frequency: " + step.asked_hz.substr(0, step.asked_hz.size() - 3) +
                      ".000 kHz");
      if (step.other_khz.empty()) continue;
      const ChildRun set =
          RunVarnel2ctl(testbed,
                        {QStringLiteral("set"), QString::fromStdString(step.other_khz),
                         QStringLiteral("--link"), QStringLiteral("COM3")},
                        options);
      EXPECT_EQ(set.exit_code, 0) << set.err;
    }
    server.Stop();
  }
  // The set commands reached the serial port, not the adapter.
  EXPECT_GT(port.Calls().size(), 0u);
  const std::vector<std::string> frames = FramesOnTheAdapter(adapter, {"um232r"});
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), "frequency: 6060.000 kHz");
  // Every change asked for reached the module, in order, and nothing else did: at most a frame
  // again of the frequency it held.
  std::vector<std::string> changes;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (changes.empty() || changes.back() != frames[i]) changes.push_back(frames[i]);
  }
  std::vector<std::string> asked_changes;
  for (const std::string& frequency : asked) {
    if (asked_changes.empty() || asked_changes.back() != frequency) {
      asked_changes.push_back(frequency);
    }
  }
  EXPECT_THAT(changes, ElementsAreArray(asked_changes));
  EXPECT_EQ(frames.back(), asked.back());
}

}  // namespace
}  // namespace varnel2::device
