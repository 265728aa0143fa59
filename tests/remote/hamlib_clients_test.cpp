// What Hamlib's network client ('rigctl -m 2', and every program built on Hamlib) sends when it
// connects and tunes, as Debian 12's Hamlib 4.5 and Debian 13's Hamlib 4.6 send it, line by
// line: each version's client must get answers it accepts, whichever Hamlib the machine has.
// The serve tests run the installed client itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "remote/rigctl_protocol.h"

namespace varnel2::remote {
namespace {

// A rig that records what it is asked to tune to.
class RecordingRig : public RigControl {
 public:
  int SetFrequency(const AskedFrequency& frequency) override {
    tunings.push_back(frequency.khz);
    frequency_hz = frequency.hz;
    return kRigOk;
  }
  int64_t FrequencyHz() override { return frequency_hz; }

  std::vector<int64_t> tunings;
  int64_t frequency_hz = 0;
};

struct Exchange {
  std::string line;
  std::string answer;
};

// Recorded from each version's 'rigctl -m 2 -r HOST:PORT F 6075000' and then 'f'. Between the
// state dump and the tuning both probe the VFOs: only VFO A exists, B is not available and the
// client goes on; no split, and the mode that was last set. 4.6 asks the power state before
// anything else and reads the frequency twice.
const std::vector<Exchange> kHamlib45 = {{"\\chk_vfo", "0\n"},
                                         {"\\dump_state", ""},
                                         {"v", "VFOA\n"},
                                         {"f", "0\n"},
                                         {"V VFOB", "RPRT -11\n"},
                                         {"s", "0\nVFOA\n"},
                                         {"V VFOA", "RPRT 0\n"},
                                         {"m", "USB\n0\n"},
                                         {"V VFOB", "RPRT -11\n"},
                                         {"\\get_powerstat", "1\n"},
                                         {"F 6075000.000000", "RPRT 0\n"},
                                         {"f", "6075000\n"},
                                         {"q", "RPRT 0\n"}};
const std::vector<Exchange> kHamlib46 = {{"\\get_powerstat", "1\n"},
                                         {"\\chk_vfo", "0\n"},
                                         {"\\dump_state", ""},
                                         {"v", "VFOA\n"},
                                         {"f", "0\n"},
                                         {"f", "0\n"},
                                         {"V VFOB", "RPRT -11\n"},
                                         {"s", "0\nVFOA\n"},
                                         {"V VFOA", "RPRT 0\n"},
                                         {"m", "USB\n0\n"},
                                         {"V VFOB", "RPRT -11\n"},
                                         {"\\get_powerstat", "1\n"},
                                         {"F 6075000.000000", "RPRT 0\n"},
                                         {"f", "6075000\n"},
                                         {"q", "RPRT 0\n"}};

TEST(HamlibClientsTest, ConnectAndTuneAsHamlib45And46Send) {
  for (const auto& [version, exchanges] :
       {std::pair{"4.5", &kHamlib45}, std::pair{"4.6", &kHamlib46}}) {
    SCOPED_TRACE(std::string("Hamlib ") + version);
    RecordingRig rig;
    for (const Exchange& exchange : *exchanges) {
      SCOPED_TRACE("line: " + exchange.line);
      const Reply reply = HandleLine(exchange.line, rig);
      if (exchange.line == "\\dump_state") {
        // Protocol version 1, the NET rigctl model, and the key=value records up to "done".
        EXPECT_EQ(reply.text.rfind("1\n2\n", 0), 0u) << reply.text;
        EXPECT_NE(reply.text.find("\nhas_set_freq=1\n"), std::string::npos) << reply.text;
        EXPECT_TRUE(reply.text.ends_with("\ndone\n")) << reply.text;
      } else {
        EXPECT_EQ(reply.text, exchange.answer);
      }
      EXPECT_EQ(reply.close, exchange.line == "q");
    }
    EXPECT_EQ(rig.tunings, std::vector<int64_t>{6075});
  }
}

}  // namespace
}  // namespace varnel2::remote
