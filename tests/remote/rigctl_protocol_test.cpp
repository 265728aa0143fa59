// The rigctld protocol line by line: what each command line answers, and what reaches the
// module for it, with the real synthesizer programming over the virtual module.

#include "remote/rigctl_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "remote/synthesizer_rig.h"
#include "sim/sim.h"
#include "support/fakes.h"

namespace varnel2::remote {
namespace {

using testing::FakeFtdiLibrary;
using testing::RecordingErrorDialog;
using testing::RecordingSerialPort;
using testing::RecordingSleeper;
using testing::ScriptedTickCounter;

// The synthesizer on a UM232R link whose adapter library is `library`.
struct RigUnderTest {
  explicit RigUnderTest(FtdiLibrary& library, int32_t offset = 0)
      : rscom(port, counter),
        adapter(library, dialog),
        bus(rscom, adapter),
        rig(bus, sleeper, offset, 127,
            [this] { return static_cast<int>(dialog.messages.size()); }) {
    bus.LinkMode = 11;
    bus.LineState = 255;
  }
  RecordingSerialPort port;
  ScriptedTickCounter counter;
  RecordingSleeper sleeper;
  RecordingErrorDialog dialog;
  Rscom rscom;
  D2xxUnit adapter;
  Bus bus;
  SynthesizerRig rig;
};

// The frequency that the frames written since the last call put on the module, in kHz with
// three decimals ("frequency: 6075.000 kHz"); empty when nothing was written.
std::string ReceivedSinceLast(sim::SimFtdiLibrary& library) {
  if (library.frames.empty()) return "";
  const sim::DecodeResult decoded = library.Decode(11);
  EXPECT_TRUE(decoded.errors.empty());
  sim::VirtualModule module;
  sim::ApplyTransactions(module, decoded.transactions);
  library.frames.clear();
  return sim::FrequencyLine(module);
}

TEST(RigctlProtocolTest, LinesAndTheirAnswers) {
  struct Case {
    std::string line;
    std::string answer;
    std::string received;  // what the module then shows; empty: nothing was sent
    bool close = false;
  };
  const std::string k6075 = "frequency: 6075.000 kHz";
  const Case cases[] = {
      // Before any tuning the frequency is not known.
      {"f", "0\n", ""},
      {"\\chk_vfo", "0\n", ""},
      {"+\\chk_vfo", "chk_vfo:\nChkVFO: 0\nRPRT 0\n", ""},
      {"F 6075000", "RPRT 0\n", k6075},
      {"f", "6075000\n", ""},
      {"\\get_freq", "6075000\n", ""},
      {"+f", "get_freq:\nFrequency: 6075000\nRPRT 0\n", ""},
      {";f", "get_freq:;Frequency: 6075000;RPRT 0\n", ""},
      {"|\\get_freq", "get_freq:|Frequency: 6075000|RPRT 0\n", ""},
      {",f", "get_freq:,Frequency: 6075000,RPRT 0\n", ""},
      {"  f  \r", "6075000\n", ""},
      // As Hamlib's client writes it, and the long form in the extended response.
      {"F 6075000.000000", "RPRT 0\n", k6075},
      {"+\\set_freq 6075000", "set_freq: 6075000\nRPRT 0\n", k6075},
      {"F\t6.075e6", "RPRT 0\n", k6075},
      // The frequency the module gives, to the Hz: 8063 kHz gives 8062.5.
      {"F 8063000", "RPRT 0\n", "frequency: 8062.500 kHz"},
      {"f", "8062500\n", ""},
      // From 2001 kHz up aimed to the Hz; below, at the nearest whole kHz, halves to even.
      {"F 6075500", "RPRT 0\n", "frequency: 6075.472 kHz"},
      {"f", "6075472\n", ""},
      {"F 6076500", "RPRT 0\n", "frequency: 6076.531 kHz"},
      {"F 6074500", "RPRT 0\n", "frequency: 6074.468 kHz"},
      {"f", "6074468\n", ""},
      {"F 800500", "RPRT 0\n", "frequency: 800.000 kHz"},
      {"F 801499.999", "RPRT 0\n", "frequency: 801.000 kHz"},
      {"f", "801000\n", ""},
      // The ends of the range, and beyond them nothing is sent and the frequency stays.
      {"F 19500", "RPRT 0\n", "frequency: 20.000 kHz"},
      {"f", "20000\n", ""},
      {"F 19499", "RPRT -17\n", ""},
      {"F 30000500", "RPRT 0\n", "frequency: 30000.000 kHz"},
      {"F 30000501", "RPRT -17\n", ""},
      {"F 30001500", "RPRT -17\n", ""},
      {"F -6075000", "RPRT -17\n", ""},
      {"F 0", "RPRT -17\n", ""},
      {"F 1e400", "RPRT -17\n", ""},
      {"+F 19000", "set_freq: 19000\nRPRT -17\n", ""},
      {"f", "30000000\n", ""},
      // Malformed arguments.
      {"F abc", "RPRT -1\n", ""},
      {"F", "RPRT -1\n", ""},
      {"F 1 2", "RPRT -1\n", ""},
      {"F 0x10", "RPRT -1\n", ""},
      {"F nan", "RPRT -1\n", ""},
      {"F inf", "RPRT -1\n", ""},
      {"+F abc", "set_freq: abc\nRPRT -1\n", ""},
      {"+F", "set_freq:\nRPRT -1\n", ""},
      {"f 1", "RPRT -1\n", ""},
      // One VFO.
      {"v", "VFOA\n", ""},
      {"\\get_vfo", "VFOA\n", ""},
      {"+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n", ""},
      {"V VFOA", "RPRT 0\n", ""},
      {"\\set_vfo currVFO", "RPRT 0\n", ""},
      {";V VFOA", "set_vfo: VFOA;RPRT 0\n", ""},
      {"V VFOB", "RPRT -1\n", ""},
      {"V", "RPRT -1\n", ""},
      // No modes: none to report or choose, and an empty list of them.
      {"m", "RPRT -11\n", ""},
      {"\\get_mode", "RPRT -11\n", ""},
      {"+m", "get_mode:\nRPRT -11\n", ""},
      {"M USB 2400", "RPRT -11\n", ""},
      {"\\set_mode AM 0", "RPRT -11\n", ""},
      {"M ?", "\nRPRT 0\n", ""},
      {"+M ?", "set_mode: ?\n\nRPRT 0\n", ""},
      {"M USB", "RPRT -1\n", ""},
      {"M", "RPRT -1\n", ""},
      // Everything else is not implemented.
      {"Z", "RPRT -4\n", ""},
      {"+Z", "RPRT -4\n", ""},
      {"\\get_level", "RPRT -4\n", ""},
      {"\\dump_caps", "RPRT -4\n", ""},
      {"foo", "RPRT -4\n", ""},
      {"ff", "RPRT -4\n", ""},
      {"\\", "RPRT -4\n", ""},
      {"+", "RPRT -4\n", ""},
      {"?", "RPRT -4\n", ""},
      {"_", "RPRT -4\n", ""},
      {"\\F 6075000", "RPRT -4\n", ""},
      {"\\Set_freq 6075000", "RPRT -4\n", ""},
      // Nothing to answer.
      {"", "", ""},
      {"   ", "", ""},
      {"\r", "", ""},
      {"# F 6075000", "", ""},
      // Bytes that no command holds: an error, and the connection ends.
      {std::string("f\0", 2), "RPRT -8\n", "", true},
      {"F 6075000\x01", "RPRT -8\n", "", true},
      {"\xff\xfe", "RPRT -8\n", "", true},
      {"f\x7f", "RPRT -8\n", "", true},
      {"F 6075\r000", "RPRT -8\n", "", true},
      // The frequency is still the last one set.
      {"f", "30000000\n", ""},
      {"q", "RPRT 0\n", "", true},
      {"Q", "RPRT 0\n", "", true},
      {"+q", "RPRT 0\n", "", true},
  };
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  for (const Case& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    const Reply reply = HandleLine(c.line, under_test.rig);
    EXPECT_EQ(reply.text, c.answer);
    EXPECT_EQ(reply.close, c.close);
    EXPECT_EQ(ReceivedSinceLast(library), c.received);
  }
  EXPECT_TRUE(under_test.dialog.messages.empty());
  // Each tuning programs as the window does, with its 10 ms pause.
  EXPECT_EQ(under_test.sleeper.sleeps, std::vector<uint32_t>(12, 10));
}

TEST(RigctlProtocolTest, DumpStateDescribesOneReceiverWithoutModes) {
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  const std::string state = HandleLine("\\dump_state", under_test.rig).text;
  EXPECT_EQ(state.substr(0, 57), "1\n2\n0\n20000.000000 30000000.000000 0x0 -1 -1 0x1 0x0\n0 0 ");
  EXPECT_NE(state.find("\nhas_set_freq=1\nhas_get_freq=1\n"), std::string::npos);
  ASSERT_GE(state.size(), 6u);
  EXPECT_EQ(state.substr(state.size() - 6), "\ndone\n");
  EXPECT_EQ(HandleLine("+\\dump_state", under_test.rig).text, "dump_state:\n" + state + "RPRT 0\n");
  EXPECT_TRUE(library.frames.empty());
}

TEST(RigctlProtocolTest, TheOffsetIsSubtractedAndShown) {
  struct Case {
    std::string line;
    std::string answer;
    std::string received;
  };
  struct OffsetCases {
    int32_t offset;
    std::vector<Case> cases;
  };
  const OffsetCases all[] = {
      {12,
       {{"F 6087000", "RPRT 0\n", "frequency: 6075.000 kHz"},
        {"f", "6087000\n", ""},
        {"F 31000", "RPRT -17\n", ""},  // setting 19
        {"F 30012000", "RPRT 0\n", "frequency: 30000.000 kHz"},
        {"F 30013000", "RPRT -17\n", ""}}},
      {-20,
       {{"F 40000", "RPRT 0\n", "frequency: 60.000 kHz"},
        {"f", "40000\n", ""},
        {"F 29980000", "RPRT 0\n", "frequency: 30000.000 kHz"},
        {"F 29981000", "RPRT -17\n", ""}}},
  };
  for (const OffsetCases& group : all) {
    sim::SimFtdiLibrary library;
    RigUnderTest under_test(library, group.offset);
    for (const Case& c : group.cases) {
      SCOPED_TRACE("offset " + std::to_string(group.offset) + ", line: " + c.line);
      EXPECT_EQ(HandleLine(c.line, under_test.rig).text, c.answer);
      EXPECT_EQ(ReceivedSinceLast(library), c.received);
    }
  }
}

TEST(RigctlProtocolTest, AdapterFailuresAnswerAnIoError) {
  FakeFtdiLibrary library;
  library.status["open"] = 2;  // device not found
  RigUnderTest under_test(library);
  EXPECT_EQ(HandleLine("F 6075000", under_test.rig).text, "RPRT -6\n");
  ASSERT_EQ(under_test.dialog.messages.size(), 1u);
  // Nothing was programmed yet.
  EXPECT_EQ(HandleLine("f", under_test.rig).text, "0\n");
  EXPECT_EQ(HandleLine("+F 7000000", under_test.rig).text, "set_freq: 7000000\nRPRT -6\n");
  // Out of range never reaches the adapter.
  EXPECT_EQ(HandleLine("F 10", under_test.rig).text, "RPRT -17\n");
  EXPECT_EQ(under_test.dialog.messages.size(), 2u);

  library.status.clear();
  EXPECT_EQ(HandleLine("F 6075000", under_test.rig).text, "RPRT 0\n");
  ASSERT_FALSE(library.frames.empty());
  EXPECT_EQ(library.frames.back().size(), 317u);
}

TEST(RigctlProtocolTest, FrequencyInHzToWholeKhz) {
  const std::pair<std::string, int64_t> valid[] = {
      {"6075000", 6075},
      {"6075000.000000", 6075},
      {"6075499.999", 6075},
      {"6075500", 6076},
      {"6076500", 6076},
      {"6076500.0000001", 6077},
      {"6074500.000000000000000000000000001", 6075},
      {"6.0755e6", 6076},
      {"6075E3", 6075},
      {"6075e+3", 6075},
      {"60750000e-1", 6075},
      {"+6075000", 6075},
      {"-6075000", -6075},
      {"-6075500", -6076},
      {"500", 0},
      {"1500", 2},
      {"2500", 2},
      {"0", 0},
      {"-0", 0},
      {"000", 0},
      {".5e4", 5},
      {"5.", 0},
      {"1e-400", 0},
      {"0e999999999999", 0},
      {"1e400", 1'000'000'000'000'000},
      {"-1e400", -1'000'000'000'000'000},
      {"99999999999999999999999", 1'000'000'000'000'000},
      {"1e18", 1'000'000'000'000'000},
  };
  for (const auto& [text, khz] : valid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseFrequencyToKhz(text), std::optional<int64_t>(khz));
  }
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", "0x10", "nan", "inf", "1,5",
                           "6075000 ", " 6075000", "1.2.3", "--5", "1e5e5", "Ⅰ"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseFrequencyToKhz(text), std::nullopt);
  }
}

TEST(RigctlProtocolTest, ParseNamesTheCommandAndItsForm) {
  const ParsedLine extended = ParseLine(";\\set_freq  6075000 ");
  EXPECT_EQ(extended.kind, ParsedLine::Kind::kCommand);
  ASSERT_NE(extended.command, nullptr);
  EXPECT_EQ(extended.command->id, CommandId::kSetFreq);
  EXPECT_EQ(extended.separator, ';');
  EXPECT_EQ(extended.arguments, std::vector<std::string>{"6075000"});

  const ParsedLine plus = ParseLine("+f");
  EXPECT_EQ(plus.separator, '\n');
  const ParsedLine plain = ParseLine("f");
  EXPECT_EQ(plain.separator, 0);
  EXPECT_EQ(ParseLine("M USB 2400 1").kind, ParsedLine::Kind::kMalformed);
  EXPECT_EQ(ParseLine("\\dump_state").command->id, CommandId::kDumpState);
  EXPECT_EQ(ParseLine("\\chk_vfo").command->id, CommandId::kChkVfo);
  EXPECT_EQ(ParseLine("x").kind, ParsedLine::Kind::kUnknown);
}

}  // namespace
}  // namespace varnel2::remote
