// The rigctld protocol line by line: what each command line answers, and what reaches the
// module for it, with the real synthesizer programming over the virtual module.

#include "remote/rigctl_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "remote/rig_on_um232r.h"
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
using RigUnderTest = testing::RigOnUm232r;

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
  const std::string kModeList =
      "AM CW USB LSB RTTY FM WFM CWR RTTYR AMS PKTLSB PKTUSB FM-D ECSSUSB ECSSLSB FAX SAM SAL SAH "
      "DSB FMN AM-D P25 D-STAR DPMR NXDN-VN NXDN-N DCR AMN PSK PSKR C4FM PKTFMN SPEC CWN IQ ISBUSB "
      "ISBLSB ";
  const Case cases[] = {
      // Before any tuning the frequency is not known.
      {"f", "0\n", ""},
      {"\\chk_vfo", "0\n", ""},
      {"+\\chk_vfo", "ChkVFO: 0\n", ""},
      {"F 6075000", "RPRT 0\n", k6075},
      {"f", "6075000\n", ""},
      {"\\get_freq", "6075000\n", ""},
      {"+f", "get_freq:\nFrequency: 6075000\nRPRT 0\n", ""},
      {";f", "get_freq:;Frequency: 6075000;RPRT 0\n", ""},
      {"|\\get_freq", "get_freq:|Frequency: 6075000|RPRT 0\n", ""},
      {",f", "get_freq:,Frequency: 6075000,RPRT 0\n", ""},
      {"  f  \r", "6075000\n", ""},
      // As Hamlib's client writes it, and the long form in the extended response: the same
      // registers again, so nothing is sent.
      {"F 6075000.000000", "RPRT 0\n", ""},
      {"+\\set_freq 6075000", "set_freq: 6075000\nRPRT 0\n", ""},
      {"F\t6.075e6", "RPRT 0\n", ""},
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
      // "2" is power2mW of its own, without its arguments.
      {"F 1 2", "RPRT -17\nRPRT -1\n", ""},
      {"F 0x10", "RPRT -1\n", ""},
      {"F nan", "RPRT -1\n", ""},
      {"F inf", "RPRT -1\n", ""},
      {"+F abc", "set_freq: abc\nRPRT -1\n", ""},
      {"+F", "set_freq:\nRPRT -1\n", ""},
      {"f v", "30000000\nVFOA\n", ""},
      // One VFO.
      {"v", "VFOA\n", ""},
      {"\\get_vfo", "VFOA\n", ""},
      {"+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n", ""},
      {"V VFOA", "RPRT 0\n", ""},
      {"\\set_vfo currVFO", "RPRT 0\n", ""},
      {";V VFOA", "set_vfo: VFOA;RPRT 0\n", ""},
      {"V VFOB", "RPRT -11\n", ""},
      {"V VFOX", "RPRT -1\n", ""},
      {"V", "RPRT -1\n", ""},
      // Modes are remembered and nothing is sent; USB and 0 before any.
      {"m", "USB\n0\n", ""},
      {"\\get_mode", "USB\n0\n", ""},
      {"+m", "get_mode:\nMode: USB\nPassband: 0\nRPRT 0\n", ""},
      {"M CW 500", "RPRT 0\n", ""},
      {"m", "CW\n500\n", ""},
      {"\\set_mode AM 0", "RPRT 0\n", ""},
      {"|m", "get_mode:|Mode: AM|Passband: 0|RPRT 0\n", ""},
      {"M ?", kModeList + "\nRPRT 0\n", ""},
      {"+M ?", "set_mode: ?\n" + kModeList + "\nRPRT 0\n", ""},
      {"M USB", "RPRT -1\n", ""},
      {"M", "RPRT -1\n", ""},
      {"M usb 0", "RPRT -1\n", ""},
      {"M USB wide", "RPRT -1\n", ""},
      {"m", "AM\n0\n", ""},
      // Commands of the table with the wrong number of arguments.
      {"Z", "RPRT -1\n", ""},
      {"+Z", "set_xit:\nRPRT -1\n", ""},
      {"\\get_level", "RPRT -1\n", ""},
      // A line of short commands, as rigctld reads it: get_freq, then get_rptr_offs twice.
      {"foo", "30000000\nRPRT -11\nRPRT -11\n", ""},
      {"ff", "30000000\n30000000\n", ""},
      // Nothing Hamlib knows.
      {"55", "RPRT -4\n", ""},
      {"\\", "RPRT -4\n", ""},
      {"+", "RPRT -4\n", ""},
      {"?", "RPRT -4\n", ""},
      {"_", "Varnel-2\n", ""},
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
      // A CR is a blank, as rigctld reads it: 6075 Hz is out of range, "000" no command.
      {"F 6075\r000", "RPRT -17\n", ""},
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
  // Each tuning that sent a frame programs as the window does, with its 10 ms pause.
  EXPECT_EQ(under_test.sleeper.sleeps, std::vector<uint32_t>(9, 10));
}

TEST(RigctlProtocolTest, DumpStateDescribesOneReceiverWithEveryMode) {
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  const std::string state = HandleLine("\\dump_state", under_test.rig).text;
  // Bits 0..39 of Hamlib's modes but 20 and 32, which name none.
  EXPECT_EQ(state.substr(0, 66),
            "1\n2\n0\n20000.000000 30000000.000000 0xfeffefffff -1 -1 0x1 0x0\n0 0 ");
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

// The lines of an answer; "RPRT n" lines as they are, every value line as "value".
std::vector<std::string> AnswerShape(const std::string& answer) {
  std::vector<std::string> shape;
  size_t start = 0;
  for (size_t end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = answer.substr(start, end - start);
    shape.push_back(line.find("RPRT ") != std::string::npos ? line.substr(line.find("RPRT "))
                                                            : "value");
  }
  return shape;
}

// A line holds a sequence of commands. Each row has what Hamlib 4.5.4's "rigctld -m 1" answered
// to the line (its dummy rig has other values: 145 MHz, FM 15000, and its get_info text), and
// what this rig answers: the same answers, command by command, with this rig's values.
TEST(RigctlProtocolTest, ALineIsReadAsRigctldReadsIt) {
  struct Case {
    std::string line;
    std::string rigctld;  // recorded
    std::string ours;
  };
  const Case cases[] = {
      // CQRLOG's poll, and others'.
      {"fmv", "145000000\nFM\n15000\nVFOA\n", "6075000\nUSB\n0\nVFOA\n"},
      {"fm", "145000000\nFM\n15000\n", "6075000\nUSB\n0\n"},
      {"mf", "FM\n15000\n145000000\n", "USB\n0\n6075000\n"},
      {"vfm", "VFOA\n145000000\nFM\n15000\n", "VFOA\n6075000\nUSB\n0\n"},
      {"f f f", "145000000\n145000000\n145000000\n", "6075000\n6075000\n6075000\n"},
      {"f  m", "145000000\nFM\n15000\n", "6075000\nUSB\n0\n"},
      {"  f", "145000000\n", "6075000\n"},
      // Arguments are the next words, however many blanks come before them.
      {"F  7100000 f", "RPRT 0\n7100000\n", "RPRT 0\n7100000\n"},
      {"F\t7200000\tf", "RPRT 0\n7200000\n", "RPRT 0\n7200000\n"},
      {"F 7000000  f", "RPRT 0\n7000000\n", "RPRT 0\n7000000\n"},
      {"M USB 2400 f", "RPRT 0\n7000000\n", "RPRT 0\n7000000\n"},
      {"F 14074000 \\get_freq", "RPRT 0\n14074000\n", "RPRT 0\n14074074\n"},
      // rigctld drops the character after F whatever it is, and tunes to 4074000; here the
      // argument is the whole word, as the blank that normally comes first is skipped.
      {"F14074000 f", "RPRT 0\n4074000\n", "RPRT 0\n14074074\n"},
      // The extended form belongs to the command it stands before.
      {"+fm", "get_freq:\nFrequency: 145000000\nRPRT 0\nFM\n15000\n",
       "get_freq:\nFrequency: 14074074\nRPRT 0\nUSB\n2400\n"},
      {"f;m", "145000000\nget_mode:;Mode: FM;Passband: 15000;RPRT 0\n",
       "14074074\nget_mode:;Mode: USB;Passband: 2400;RPRT 0\n"},
      {"\\get_freq m", "145000000\nFM\n15000\n", "14074074\nUSB\n2400\n"},
      // Characters that are no command are passed over; '#' starts a comment.
      {"5f", "145000000\n", "14074074\n"},
      {"f(m)v", "145000000\nFM\n15000\nVFOA\n", "14074074\nUSB\n2400\nVFOA\n"},
      {"f#m", "145000000\n", "14074074\n"},
      {"#fm", "", ""},
      {"   ", "", ""},
      {"_f", "Nothing much (dummy)\n145000000\n", "Varnel-2\n14074074\n"},
      // Nothing after a quit runs.
      {"fq f", "145000000\nRPRT 0\n", "14074074\nRPRT 0\n"},
  };
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  ASSERT_EQ(HandleLine("F 6075000", under_test.rig).text, "RPRT 0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    EXPECT_EQ(HandleLine(c.line, under_test.rig).text, c.ours);
    EXPECT_EQ(AnswerShape(c.ours), AnswerShape(c.rigctld));
  }
  // Where rigctld answers nothing and a client would wait for ever, a line without any command
  // answers RPRT -4, as an unknown long name does anywhere in a line.
  for (const auto& [line, answer] : std::vector<std::pair<std::string, std::string>>{
           {"5", "RPRT -4\n"},
           {"?", "RPRT -4\n"},
           {"+", "RPRT -4\n"},
           {"\\foo f", "RPRT -4\n14074074\n"},
           {"\\get_freq\\get_mode", "RPRT -4\n"},
           // A command whose arguments the line does not hold: the line ends there, rather than
           // the next line giving them, as in rigctld.
           {"F", "RPRT -1\n"},
           {"f M USB", "14074074\nRPRT -1\n"},
           {"K 7000000 USB", "RPRT -1\n"},
       }) {
    SCOPED_TRACE("line: " + line);
    EXPECT_EQ(HandleLine(line, under_test.rig).text, answer);
  }
}

// The first command of a line.
ParsedCommand First(std::string_view line) {
  size_t position = 0;
  return ParseCommand(line, &position);
}

TEST(RigctlProtocolTest, ParseNamesTheCommandAndItsForm) {
  const ParsedCommand extended = First(";\\set_freq  6075000 ");
  EXPECT_EQ(extended.kind, ParsedCommand::Kind::kCommand);
  ASSERT_NE(extended.command, nullptr);
  EXPECT_STREQ(extended.command->long_name, "set_freq");
  EXPECT_EQ(extended.separator, ';');
  EXPECT_EQ(extended.arguments, std::vector<std::string>{"6075000"});

  const ParsedCommand plus = First("+f");
  EXPECT_EQ(plus.separator, '\n');
  const ParsedCommand plain = First("f");
  EXPECT_EQ(plain.separator, 0);
  EXPECT_EQ(First("M USB").kind, ParsedCommand::Kind::kMalformed);
  EXPECT_STREQ(First("\\dump_state").command->long_name, "dump_state");
  EXPECT_STREQ(First("\\chk_vfo").command->long_name, "chk_vfo");
  EXPECT_EQ(First("55").kind, ParsedCommand::Kind::kUnknown);
  EXPECT_EQ(First("\\set_fre 1").kind, ParsedCommand::Kind::kUnknown);
  const ParsedCommand with_vfo = First("F VFOA 7100000");
  EXPECT_EQ(with_vfo.kind, ParsedCommand::Kind::kCommand);
  EXPECT_EQ(with_vfo.vfo, "VFOA");
  EXPECT_EQ(with_vfo.arguments, std::vector<std::string>{"7100000"});
  const ParsedCommand morse = First("b VFOA  CQ  DE X ");
  EXPECT_EQ(morse.kind, ParsedCommand::Kind::kCommand);
  EXPECT_EQ(morse.vfo, "");  // send_morse takes no VFO: the text is all of it
  EXPECT_EQ(morse.arguments, std::vector<std::string>{"VFOA  CQ  DE X "});
  EXPECT_STREQ(First("\x8b").command->long_name, "get_dcd");
  EXPECT_EQ(First("+\x8b").separator, '\n');
  EXPECT_STREQ(First("* 1").command->long_name, "reset");
  EXPECT_EQ(First("\x80").kind, ParsedCommand::Kind::kGarbage);
}

// Arguments that each command of the table takes well.
std::string SampleArguments(const CommandSpec& spec) {
  const std::string_view name = spec.long_name;
  if (name == "set_freq") return " 6075000";
  if (name == "set_mode" || name == "set_split_mode") return " USB 0";
  if (name == "set_split_freq_mode") return " 7000000 USB 0";
  if (name == "set_split_vfo") return " 0 VFOA";
  if (name == "set_vfo" || name == "get_vfo_info") return " VFOA";
  if (name == "set_powerstat" || name == "set_vfo_opt") return " 1";
  if (name == "client_version") return " 4.6.2";
  std::string arguments;
  for (int i = 0; i < spec.arguments; ++i) arguments += " 0";
  return arguments;
}

std::string Hex(unsigned char code) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[code >> 4] + kDigits[code & 15];
}

// The status that ends an answer; 1 when it ends with none (values of a get command).
int FinalStatus(const std::string& answer) {
  const size_t at = answer.rfind("RPRT ");
  if (at == std::string::npos ||
      (at != 0 && answer[at - 1] != '\n' && answer[at - 1] != ';' && answer[at - 1] != '|')) {
    return 1;
  }
  return std::stoi(answer.substr(at + 5));
}

TEST(RigctlProtocolTest, EveryCommandOfTheTableInEachOfItsForms) {
  std::set<unsigned char> codes;
  for (const CommandSpec& spec : CommandTable()) {
    SCOPED_TRACE(std::string("command ") + spec.long_name + " " + Hex(spec.code));
    EXPECT_TRUE(codes.insert(spec.code).second) << "code used twice";
    if (spec.code == 'q' || spec.code == 'Q') continue;
    const std::string arguments = SampleArguments(spec);
    const std::string byte_form(1, static_cast<char>(spec.code));
    struct Form {
      std::string line;
      bool vfo_option;
    };
    std::vector<Form> forms = {{byte_form + arguments, false}};
    // 0xa6 shares its long name with get_vfo_list (0xf4), which the name finds.
    std::string long_form = "\\";
    long_form += spec.long_name;
    if (First(long_form + arguments).command == &spec) {
      forms.push_back({long_form + arguments, false});
    } else {
      EXPECT_EQ(spec.code, 0xa6);
    }
    if (spec.Has(kTakesVfo)) {
      forms.push_back({byte_form + " VFOA" + arguments, true});
      forms.push_back({byte_form + " currVFO" + arguments, false});
    }
    std::string first_answer;
    for (const Form& form : forms) {
      SCOPED_TRACE("line: " + form.line);
      // Each form on a rig of its own, since set commands change what get commands answer.
      sim::SimFtdiLibrary library;
      RigUnderTest under_test(library);
      ClientState client;
      client.vfo_option = form.vfo_option;
      ClientState extended_client = client;
      const Reply plain = HandleLine(form.line, under_test.rig, client);
      EXPECT_FALSE(plain.close);
      ASSERT_FALSE(plain.text.empty());
      EXPECT_EQ(plain.text.back(), '\n');
      const int status = FinalStatus(plain.text);
      EXPECT_NE(status, kRigNotImplemented);
      EXPECT_NE(status, kRigProtocolError);
      EXPECT_NE(status, kRigInvalidParameter);
      // What the table says for people is what the command does.
      if (std::string(spec.answer).rfind("RPRT -11", 0) == 0) {
        EXPECT_EQ(plain.text, "RPRT -11\n");
      } else {
        EXPECT_NE(plain.text, "RPRT -11\n");
      }
      // Get commands end with their values, everything else with the status.
      if (spec.Has(kReports) && status != kRigNotAvailable) {
        EXPECT_EQ(status, 1) << plain.text;
      } else {
        EXPECT_NE(status, 1) << plain.text;
      }
      if (first_answer.empty()) first_answer = plain.text;
      EXPECT_EQ(plain.text, first_answer);

      sim::SimFtdiLibrary extended_library;
      RigUnderTest extended_rig(extended_library);
      const Reply extended = HandleLine("+" + form.line, extended_rig.rig, extended_client);
      EXPECT_FALSE(extended.close);
      if (std::string_view(spec.long_name) == "chk_vfo") {
        EXPECT_EQ(extended.text, std::string("ChkVFO: ") + (form.vfo_option ? "1\n" : "0\n"));
        continue;
      }
      EXPECT_EQ(extended.text.rfind(std::string(spec.long_name) + ":", 0), 0u) << extended.text;
      EXPECT_EQ(FinalStatus(extended.text), status == 1 ? 0 : status) << extended.text;
    }
  }
  // The 100 commands of Hamlib 4.6 (4.5's 89 and 11 more), and 'q' and 'Q'.
  EXPECT_EQ(codes.size(), 102u);
}

TEST(RigctlProtocolTest, ByteCodesAreCommandsAndOtherHighBytesGarbage) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const auto code = static_cast<unsigned char>(byte);
    SCOPED_TRACE(Hex(code));
    const bool in_table = std::any_of(CommandTable().begin(), CommandTable().end(),
                                      [&](const CommandSpec& spec) { return spec.code == code; });
    EXPECT_EQ(IsCommandByte(code), in_table);
    const ParsedCommand parsed = First(std::string(1, static_cast<char>(code)));
    EXPECT_EQ(parsed.kind == ParsedCommand::Kind::kGarbage, !in_table);
  }
  EXPECT_TRUE(IsCommandByte(0x8b));  // get_dcd, as gpredict sends it
  EXPECT_FALSE(IsCommandByte('f'));  // printable: never garbage anyway
}

TEST(RigctlProtocolTest, WhatAReceiveOnlyOneVfoRigAnswers) {
  struct Case {
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"\x8b", "0\n"},
      {"\\get_dcd", "0\n"},
      {"+\\get_dcd", "get_dcd:\nDCD: 0\nRPRT 0\n"},
      {"\\get_lock_mode", "0\nRPRT 0\n"},
      {"+\\get_lock_mode", "get_lock_mode:\nLocked: 0\nRPRT 0\n"},
      {"\\get_powerstat", "1\n"},
      {"\x88", "1\n"},
      {"\\set_powerstat 1", "RPRT 0\n"},
      {"\\set_powerstat 0", "RPRT -11\n"},
      {"s", "0\nVFOA\n"},
      {"+s", "get_split_vfo:\nSplit: 0\nTX VFO: VFOA\nRPRT 0\n"},
      {"S 0 VFOA", "RPRT 0\n"},
      {"S 1 VFOB", "RPRT -11\n"},
      {"S 0 X", "RPRT -1\n"},
      {"t", "RPRT -11\n"},
      {"+t", "get_ptt:\nRPRT -11\n"},
      {"T 1", "RPRT -11\n"},
      {"v", "VFOA\n"},
      {"V ?", "VFOA \nRPRT 0\n"},
      {"V VFOB", "RPRT -11\n"},
      {"V Main", "RPRT 0\n"},
      {"\\get_vfo_list", "VFOA\n"},
      {"\xa6", "VFOA\nRPRT 0\n"},
      {"\\get_vfo_info VFOA", "0\nUSB\n0\n0\n0\n"},
      {"+\\get_vfo_info VFOA",
       "get_vfo_info: VFOA\nFreq: 0\nMode: USB\nWidth: 0\nSplit: 0\nSatMode: 0\nRPRT 0\n"},
      {"\\get_vfo_info VFOB", "RPRT -11\n"},
      {"_", "Varnel-2\n"},
      {"\\get_twiddle", "0\n"},
      {"\\set_twiddle 5", "RPRT 0\n"},
      {"\\get_twiddle", "5\n"},
      {"\\get_cache", "500\n"},
      {"\\set_cache 100", "RPRT 0\n"},
      {"\\get_cache", "100\n"},
      {"\\set_cache -1", "RPRT -1\n"},
      {"\\set_cache fast", "RPRT -1\n"},
      {"3", "RPRT 0\n"},
      {"\\password secret", "RPRT 0\n"},
      {"\\client_version 4.6.2", "4.6.2\nRPRT 0\n"},
      {"+\\client_version 4.6.2", "client_version: 4.6.2\nVersion: 4.6.2\nRPRT 0\n"},
      {"\\get_separator", "0xa\nRPRT 0\n"},
      {"\\halt", "RPRT -11\n"},
      {"\\pause 1", "RPRT -11\n"},
      {"L ?", "\nRPRT 0\n"},
      {"l ?", "\n"},
      {"U ?", "\nRPRT 0\n"},
      {"u ?", "\n"},
      {"P ?", "\nRPRT 0\n"},
      {"p ?", "\n"},
      {"G ?", "\nRPRT 0\n"},
      {"l STRENGTH", "RPRT -11\n"},
      {"\\get_clock", "RPRT -11\n"},
      {"\\uplink 1", "RPRT 0\n"},
      {"\\get_mode_bandwidths USB", "RPRT -11\n"},
      {"\\hamlib_version", "RPRT -11\n"},
      {"b CQ CQ", "RPRT -11\n"},
      {"w FA;", "RPRT -11\n"},
      {"* 1", "RPRT -11\n"},
      {"\\stop_voice_mem", "RPRT -11\n"},
      {"\\get_conf 1", "RPRT -11\n"},
      {"1",
       "Model name:\tVarnel-2\nRig type:\tReceiver\nPTT type:\tNone\nDCD type:\tNone\n"
       "Receive range:\t20 kHz .. 30 MHz, VFOA\nTransmit range:\tNone\n"
       "Modes:\tany mode Hamlib knows; it is the receiving software's\n"
       "Can set Frequency:\tY\nCan get Frequency:\tY\nCan set Mode:\tY\nCan get Mode:\tY\n"
       "RPRT 0\n"},
  };
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  for (const Case& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    const Reply reply = HandleLine(c.line, under_test.rig);
    EXPECT_EQ(reply.text, c.answer);
    EXPECT_FALSE(reply.close);
  }
  // None of them reached the module.
  EXPECT_TRUE(library.frames.empty());

  // The rig information ends with the CRC-32 of the lines before it, as Hamlib's does.
  const std::string info = HandleLine("\\get_rig_info", under_test.rig).text;
  EXPECT_EQ(info.rfind("VFO=VFOA Freq=0 Mode=USB Width=0 RX=1 TX=0\n", 0), 0u) << info;
  const size_t crc_at = info.find("CRC=0x");
  ASSERT_NE(crc_at, std::string::npos);
  // Worked out with zlib's crc32, which gives Hamlib's own value for Hamlib's own lines.
  EXPECT_EQ(info.substr(crc_at), "CRC=0x23ab4726\n\n") << info;
}

TEST(RigctlProtocolTest, VfoNamesBeforeTheArguments) {
  struct Case {
    std::string line;
    std::string answer;
    std::string received;
  };
  const Case cases[] = {
      {"\\chk_vfo", "0\n", ""},
      // Given without the option, a VFO name is taken all the same.
      {"F VFOA 6075000", "RPRT 0\n", "frequency: 6075.000 kHz"},
      {"f VFOA", "6075000\n", ""},
      {"+f VFOA", "get_freq: VFOA\nFrequency: 6075000\nRPRT 0\n", ""},
      {"\\set_vfo_opt 1", "RPRT 0\n", ""},
      {"\\chk_vfo", "1\n", ""},
      {"+\\chk_vfo", "ChkVFO: 1\n", ""},
      {"F VFOA 801000", "RPRT 0\n", "frequency: 801.000 kHz"},
      {"f currVFO", "801000\n", ""},
      {"f Main", "801000\n", ""},
      {"f", "801000\n", ""},
      // The same registers again: nothing is sent.
      {"+F VFOA 801000", "set_freq: VFOA 801000\nRPRT 0\n", ""},
      {"+f", "get_freq: currVFO\nFrequency: 801000\nRPRT 0\n", ""},
      {"+v", "get_vfo: currVFO\nVFO: VFOA\nRPRT 0\n", ""},
      {"M VFOA LSB 2400", "RPRT 0\n", ""},
      {"m VFOA", "LSB\n2400\n", ""},
      {"s VFOA", "0\nVFOA\n", ""},
      {"\\get_dcd VFOA", "0\n", ""},
      {"t VFOA", "RPRT -11\n", ""},
      // A VFO this rig does not have.
      {"f VFOB", "RPRT -11\n", ""},
      {"F VFOB 7000000", "RPRT -11\n", ""},
      {"M Sub USB 0", "RPRT -11\n", ""},
      {"m", "LSB\n2400\n", ""},
      // The VFO name does not count as an argument.
      {"F VFOA", "RPRT -1\n", ""},
      {"F VFOA 1 2", "RPRT -17\nRPRT -1\n", ""},
      {"\\set_vfo_opt x", "RPRT -1\n", ""},
      {"\\set_vfo_opt 0", "RPRT 0\n", ""},
      {"\\chk_vfo", "0\n", ""},
      {"+f", "get_freq:\nFrequency: 801000\nRPRT 0\n", ""},
  };
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  ClientState client;
  ClientState other;
  for (const Case& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    EXPECT_EQ(HandleLine(c.line, under_test.rig, client).text, c.answer);
    EXPECT_EQ(ReceivedSinceLast(library), c.received);
    // The option belongs to the connection that set it.
    EXPECT_EQ(HandleLine("\\chk_vfo", under_test.rig, other).text, "0\n");
  }
}

TEST(RigctlProtocolTest, EveryHamlibModeIsRememberedAndNothingIsSent) {
  sim::SimFtdiLibrary library;
  RigUnderTest under_test(library);
  ClientState first;
  ClientState second;
  ASSERT_EQ(ModeNames().size(), 38u);
  for (const std::string& mode : ModeNames()) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(HandleLine("M " + mode + " 2400", under_test.rig, first).text, "RPRT 0\n");
    // Another client sees the rig's mode.
    EXPECT_EQ(HandleLine("m", under_test.rig, second).text, mode + "\n2400\n");
  }
  const std::pair<std::string, std::string> aliases[] = {
      {"PKTFM", "FM-D"}, {"PKTAM", "AM-D"}, {"USB-D", "PKTUSB"}, {"LSB-D", "PKTLSB"}};
  for (const auto& [alias, name] : aliases) {
    EXPECT_EQ(HandleLine("M " + alias + " 0", under_test.rig).text, "RPRT 0\n");
    EXPECT_EQ(HandleLine("m", under_test.rig).text, name + "\n0\n");
  }
  // tlf: -1 keeps the passband.
  EXPECT_EQ(HandleLine("M USB 2700", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("M CW -1", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("m", under_test.rig).text, "CW\n2700\n");
  EXPECT_EQ(HandleLine("M CW -2", under_test.rig).text, "RPRT -1\n");
  EXPECT_EQ(HandleLine("M NONE 0", under_test.rig).text, "RPRT -1\n");
  EXPECT_EQ(HandleLine("M CW 1e3", under_test.rig).text, "RPRT -1\n");
  // Locked, a mode change is taken and ignored, as rigctld does.
  EXPECT_EQ(HandleLine("\\set_lock_mode 1", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("\\get_lock_mode", under_test.rig).text, "1\nRPRT 0\n");
  EXPECT_EQ(HandleLine("M AM 6000", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("m", under_test.rig).text, "CW\n2700\n");
  EXPECT_EQ(HandleLine("\\set_lock_mode 0", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("M AM 6000", under_test.rig).text, "RPRT 0\n");
  EXPECT_EQ(HandleLine("m", under_test.rig).text, "AM\n6000\n");
  EXPECT_EQ(HandleLine("\\get_modes", under_test.rig).text.substr(0, 10), "AM CW USB ");
  EXPECT_TRUE(library.frames.empty());
}

// The rows of the radio document's command table, each line as it stands.
std::vector<std::string> DocumentedCommandRows() {
  std::ifstream file(VARNEL2_RADIO_DOC);
  EXPECT_TRUE(file) << VARNEL2_RADIO_DOC;
  std::vector<std::string> rows;
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    if (line == "| short | long | byte | arguments | answer |") {
      inside = true;
    } else if (inside && line.rfind("|---", 0) != 0) {
      if (line.rfind("| ", 0) != 0) break;
      rows.push_back(line);
    }
  }
  return rows;
}

// Each command once: a long name that Hamlib gives two byte codes (get_vfo_list) is one row
// with both, and nothing is listed that the server does not know.
TEST(RigctlProtocolTest, TheRadioDocumentListsEveryCommandOnceWithItsAnswer) {
  struct Expected {
    std::string key;
    std::string short_cell;
    std::string long_cell;
    std::string bytes;
    std::string answer;
  };
  std::vector<Expected> commands;
  for (const CommandSpec& spec : CommandTable()) {
    const std::string key = *spec.long_name != '\0' ? spec.long_name : Hex(spec.code);
    auto same = std::find_if(commands.begin(), commands.end(),
                             [&](const Expected& command) { return command.key == key; });
    if (same != commands.end()) {
      same->bytes += ", " + Hex(spec.code);
      continue;
    }
    Expected command{key, "", "", Hex(spec.code), ""};
    if (spec.code < 0x80) command.short_cell = std::string("`") + char(spec.code) + "`";
    if (*spec.long_name != '\0') command.long_cell = std::string("`\\") + spec.long_name + "`";
    // A '|' in a table cell is written "\\|".
    for (const char* c = spec.answer; *c != '\0'; ++c) {
      if (*c == '|') command.answer += '\\';
      command.answer += *c;
    }
    commands.push_back(command);
  }
  const std::vector<std::string> rows = DocumentedCommandRows();
  EXPECT_EQ(rows.size(), commands.size());
  for (const Expected& command : commands) {
    SCOPED_TRACE(command.key);
    const std::string head =
        "| " + command.short_cell + " | " + command.long_cell + " | " + command.bytes + " | ";
    const std::string tail = " | " + command.answer + " |";
    const auto matching = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
      return row.rfind(head, 0) == 0 && row.size() >= tail.size() &&
             row.compare(row.size() - tail.size(), tail.size(), tail) == 0;
    });
    EXPECT_EQ(matching, 1) << head << "..." << tail;
    if (!command.long_cell.empty()) {
      const auto naming = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
        return row.find(" | " + command.long_cell + " | ") != std::string::npos;
      });
      EXPECT_EQ(naming, 1) << command.long_cell << " is not in exactly one row";
    }
  }
}

}  // namespace
}  // namespace varnel2::remote
