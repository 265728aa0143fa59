// Every command of Hamlib's own command table, with as many arguments as Hamlib's client reads
// and sends for it. The table below is Hamlib's (tests/rigctl_parse.c of 4.5 and 4.6, and the
// command list that Hamlib 4.5.4's rigctl prints), written out here: a wrong argument count or
// VFO flag in this program's own table shows as a command that takes too few words (the rest
// are read as commands of their own) or too many (the line runs out).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "remote/rigctl_protocol.h"

namespace varnel2::remote {
namespace {

// What the rig needs for the few commands that reach it.
class QuietRig : public RigControl {
 public:
  int SetFrequency(const AskedFrequency&) override { return kRigOk; }
  int64_t FrequencyHz() override { return 7074000; }
};

struct HamlibCommand {
  unsigned char code;  // the short name, or the byte that stands for the command
  const char* name;    // the long name
  int arguments;       // how many Hamlib's client reads and sends
  bool vfo;            // a VFO name comes first with the VFO option (4.5 or 4.6)
  const char* sample;  // arguments as Hamlib's client would send them
  const char* since;   // the first of the two versions that has it
};

// Hamlib's table, in its order.
const HamlibCommand kHamlibCommands[] = {
    {'F', "set_freq", 1, true, "7074000.000000", "4.5"},
    {'f', "get_freq", 0, true, "", "4.5"},
    {'M', "set_mode", 2, true, "USB 2400", "4.5"},
    {'m', "get_mode", 0, true, "", "4.5"},
    {'I', "set_split_freq", 1, true, "7076000", "4.5"},
    {'i', "get_split_freq", 0, true, "", "4.5"},
    {'X', "set_split_mode", 2, true, "USB 2400", "4.5"},
    {'x', "get_split_mode", 0, true, "", "4.5"},
    {'K', "set_split_freq_mode", 3, true, "7076000 USB 2400", "4.5"},
    {'k', "get_split_freq_mode", 0, true, "", "4.5"},
    {'S', "set_split_vfo", 2, true, "0 VFOA", "4.5"},
    {'s', "get_split_vfo", 0, true, "", "4.5"},
    {'N', "set_ts", 1, true, "100", "4.5"},
    {'n', "get_ts", 0, true, "", "4.5"},
    {'L', "set_level", 2, true, "AF 0.5", "4.5"},
    {'l', "get_level", 1, true, "AF", "4.5"},
    {'U', "set_func", 2, true, "NB 1", "4.5"},
    {'u', "get_func", 1, true, "NB", "4.5"},
    {'P', "set_parm", 2, false, "BEEP 1", "4.5"},
    {'p', "get_parm", 1, false, "BEEP", "4.5"},
    {'G', "vfo_op", 1, true, "UP", "4.5"},
    {'g', "scan", 2, true, "STOP 0", "4.5"},
    {'A', "set_trn", 1, false, "OFF", "4.5"},
    {'a', "get_trn", 0, false, "", "4.5"},
    {'R', "set_rptr_shift", 1, true, "+", "4.5"},
    {'r', "get_rptr_shift", 0, true, "", "4.5"},
    {'O', "set_rptr_offs", 1, true, "600000", "4.5"},
    {'o', "get_rptr_offs", 0, true, "", "4.5"},
    {'C', "set_ctcss_tone", 1, true, "885", "4.5"},
    {'c', "get_ctcss_tone", 0, true, "", "4.5"},
    {'D', "set_dcs_code", 1, true, "23", "4.5"},
    {'d', "get_dcs_code", 0, true, "", "4.5"},
    {0x90, "set_ctcss_sql", 1, true, "885", "4.5"},
    {0x91, "get_ctcss_sql", 0, true, "", "4.5"},
    {0x92, "set_dcs_sql", 1, true, "23", "4.5"},
    {0x93, "get_dcs_sql", 0, true, "", "4.5"},
    {'V', "set_vfo", 1, false, "VFOA", "4.5"},
    {'v', "get_vfo", 0, false, "", "4.5"},
    {'T', "set_ptt", 1, true, "0", "4.5"},
    {'t', "get_ptt", 0, true, "", "4.5"},
    {'E', "set_mem", 1, true, "1", "4.5"},
    {'e', "get_mem", 0, true, "", "4.5"},
    {'H', "set_channel", 1, false, "1", "4.5"},
    {'h', "get_channel", 2, false, "1 0", "4.5"},
    {'B', "set_bank", 1, true, "1", "4.5"},
    {'_', "get_info", 0, false, "", "4.5"},
    {'J', "set_rit", 1, true, "100", "4.5"},
    {'j', "get_rit", 0, true, "", "4.5"},
    {'Z', "set_xit", 1, true, "100", "4.5"},
    {'z', "get_xit", 0, true, "", "4.5"},
    {'Y', "set_ant", 2, true, "1 0", "4.5"},
    {'y', "get_ant", 1, true, "1", "4.5"},  // a VFO in 4.6
    {0x87, "set_powerstat", 1, false, "1", "4.5"},
    {0x88, "get_powerstat", 0, false, "", "4.5"},
    {0x89, "send_dtmf", 1, true, "123", "4.5"},  // a VFO in 4.5
    {0x8a, "recv_dtmf", 0, true, "", "4.5"},     // a VFO in 4.5
    {'*', "reset", 1, true, "0", "4.5"},         // a VFO in 4.5
    {'w', "send_cmd", 1, false, "FA;", "4.5"},   // the rest of the line
    {'W', "send_cmd_rx", 2, false, "FA; 10", "4.5"},
    {'b', "send_morse", 1, false, "CQ DE X", "4.5"},  // the rest of the line
    {0xbb, "stop_morse", 0, true, "", "4.5"},         // a VFO in 4.5
    {0xbc, "wait_morse", 0, true, "", "4.5"},         // a VFO in 4.5
    {0x94, "send_voice_mem", 1, true, "1", "4.5"},    // a VFO in 4.5
    {0x8b, "get_dcd", 0, true, "", "4.5"},            // a VFO in 4.5
    {0x8d, "set_twiddle", 1, false, "5", "4.5"},
    {0x8e, "get_twiddle", 0, false, "", "4.5"},
    {0x97, "uplink", 1, false, "1", "4.5"},
    {0x95, "set_cache", 1, false, "100", "4.5"},
    {0x96, "get_cache", 0, false, "", "4.5"},
    {'2', "power2mW", 3, false, "0.5 7074000 USB", "4.5"},
    {'4', "mW2power", 3, false, "5000 7074000 USB", "4.5"},
    {'1', "dump_caps", 0, false, "", "4.5"},
    {'3', "dump_conf", 0, false, "", "4.5"},
    {0x8f, "dump_state", 0, false, "", "4.5"},
    {0xf0, "chk_vfo", 0, false, "", "4.5"},
    {0xf2, "set_vfo_opt", 1, false, "0", "4.5"},
    {0xf3, "get_vfo_info", 1, false, "VFOA", "4.5"},
    {0xf5, "get_rig_info", 0, false, "", "4.5"},
    {0xf4, "get_vfo_list", 0, false, "", "4.5"},
    {0xf6, "get_modes", 0, false, "", "4.5"},
    {0xf9, "get_clock", 0, false, "", "4.5"},
    {0xf8, "set_clock", 1, false, "2024-01-01T00:00:00+00", "4.5"},
    {0xf1, "halt", 0, false, "", "4.5"},
    {0x8c, "pause", 1, true, "1", "4.5"},  // a VFO in 4.5
    {0x98, "password", 1, false, "secret", "4.5"},
    {0xf7, "get_mode_bandwidths", 1, false, "USB", "4.5"},
    {0xa0, "set_separator", 1, false, "59", "4.5"},
    {0xa1, "get_separator", 0, false, "", "4.5"},
    {0xa2, "set_lock_mode", 1, false, "0", "4.5"},
    {0xa3, "get_lock_mode", 0, false, "", "4.5"},
    {0xa4, "send_raw", 2, false, "59 FA;", "4.5"},
    {0xa5, "client_version", 1, false, "4.6.2", "4.6"},
    {0xa6, "get_vfo_list", 0, false, "", "4.6"},
    {0xa7, "test", 1, false, "1", "4.6"},
    {0xa8, "hamlib_version", 0, false, "", "4.6"},
    {0xa9, "get_gpio", 1, false, "1", "4.6"},
    {0xaa, "set_gpio", 2, false, "1 0", "4.6"},
    {0xab, "stop_voice_mem", 0, false, "", "4.6"},
    {0xac, "set_conf", 2, false, "timeout 500", "4.6"},
    {0xad, "get_conf", 1, false, "timeout", "4.6"},
};

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(HamlibCommandTableTest, HamlibsTableHasTheCommandsOfBothVersions) {
  // 91 in Hamlib 4.5.4 (its rigctl lists them), 9 more in 4.6.
  EXPECT_EQ(std::count_if(std::begin(kHamlibCommands), std::end(kHamlibCommands),
                          [](const HamlibCommand& c) { return std::string(c.since) == "4.5"; }),
            91);
  EXPECT_EQ(std::size(kHamlibCommands), 100u);
  for (const HamlibCommand& command : kHamlibCommands) {
    // The table's own samples hold the number of arguments it gives (the whole-line commands
    // take one text with blanks).
    if (command.code != 'w' && command.code != 'b') {
      EXPECT_EQ(Words(command.sample).size(), static_cast<size_t>(command.arguments))
          << command.name;
    }
  }
}

TEST(HamlibCommandTableTest, EveryCommandTakesTheArgumentsHamlibSends) {
  for (const HamlibCommand& command : kHamlibCommands) {
    const std::string arguments =
        *command.sample == '\0' ? std::string() : std::string(" ").append(command.sample);
    // 0xa6 shares its long name with 0xf4, which the name finds.
    std::vector<std::string> forms = {std::string(1, static_cast<char>(command.code))};
    if (command.code != 0xa6) forms.push_back(std::string("\\") + command.name);
    for (const std::string& form : forms) {
      for (const bool with_vfo : {false, true}) {
        if (with_vfo && !command.vfo) continue;
        const std::string vfo = with_vfo ? " VFOA" : "";
        const std::string line = "+" + form + vfo + arguments;
        SCOPED_TRACE("line: " + line);
        QuietRig rig;
        ClientState client;
        client.vfo_option = with_vfo;
        const Reply reply = HandleLine(line, rig, client);
        EXPECT_FALSE(reply.close);
        if (command.code == 0xf0) {
          EXPECT_EQ(reply.text, with_vfo ? "ChkVFO: 1\n" : "ChkVFO: 0\n");
          continue;
        }
        // One command: its name with every argument it was given, and one status at its end;
        // too few taken would answer the rest as commands of their own, too many RPRT -1.
        const std::string header =
            std::string(command.name) + ":" + (with_vfo ? vfo : "") + arguments + "\n";
        EXPECT_EQ(reply.text.substr(0, header.size()), header) << reply.text;
        EXPECT_EQ(Count(reply.text, "RPRT "), 1u) << reply.text;
        for (const char* refused : {"RPRT -1\n", "RPRT -4\n", "RPRT -8\n"}) {
          EXPECT_EQ(reply.text.find(refused), std::string::npos) << reply.text;
        }
        // The default form answers one command too: followed by get_info, that comes last
        // (not for send_cmd and send_morse, whose text is the rest of the line).
        if (command.code == 'w' || command.code == 'b') continue;
        const Reply plain = HandleLine(form + vfo + arguments + " _", rig, client);
        EXPECT_TRUE(plain.text.ends_with("\nVarnel-2\n") || plain.text == "Varnel-2\n")
            << plain.text;
        EXPECT_EQ(plain.text.find("RPRT -1\n"), std::string::npos) << plain.text;
      }
    }
  }
}

}  // namespace
}  // namespace varnel2::remote
