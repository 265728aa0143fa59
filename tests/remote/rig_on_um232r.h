#pragma once

// The synthesizer rig on a UM232R link over recording seams, with the caller's adapter library:
// what the protocol and rig tests drive.

#include <cstdint>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/seams.h"
#include "remote/synthesizer_rig.h"
#include "support/fakes.h"

namespace varnel2::testing {

struct RigOnUm232r {
  explicit RigOnUm232r(FtdiLibrary& library, int32_t offset = 0)
      : stack(port, counter, library, dialog), rig(stack.bus, sleeper, offset, 127, [this] {
          return static_cast<int>(dialog.messages.size());
        }) {
    stack.UseLink(11);
  }

  RecordingSerialPort port;
  ScriptedTickCounter counter;
  RecordingSleeper sleeper;
  RecordingErrorDialog dialog;
  LinkStack stack;
  Rscom& rscom = stack.rscom;
  D2xxUnit& adapter = stack.adapter;
  Bus& bus = stack.bus;
  remote::SynthesizerRig rig;
};

}  // namespace varnel2::testing
