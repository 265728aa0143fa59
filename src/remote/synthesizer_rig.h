#pragma once

// The rig behind the protocol: the synthesizer, tuned as the window's frequency slider and
// presets tune it, but aimed to the Hz.

#include <cstdint>
#include <functional>

#include "bus/bus.h"
#include "link/seams.h"
#include "remote/rigctl_protocol.h"
#include "synth/pll.h"

namespace varnel2::remote {

class SynthesizerRig : public RigControl {
 public:
  // failure_count: how many adapter failures the link has reported so far; a command during
  // which it grows answers an I/O error.
  SynthesizerRig(Bus& bus, Sleeper& sleeper, int32_t offset, uint8_t trim,
                 std::function<int()> failure_count);

  // The setting is the frequency in whole kHz minus the offset, as a preset button takes it;
  // outside 20..30000 kHz nothing is sent and the answer is kRigOutOfDomain. Otherwise
  // FindPllSettingsHz aims at the frequency in Hz minus the offset (from 2001 kHz up; below,
  // the setting as the window has it) and ProgramSynthesizer sends the result.
  int SetFrequency(const AskedFrequency& frequency) override;

  // The frequency the module gives since the last tuning that succeeded, TrueFrequencyHz plus
  // the offset; 0 before any (nothing is read back from the module).
  int64_t FrequencyHz() override;

  static constexpr int32_t kLowestSetting = 20;
  static constexpr int32_t kHighestSetting = 30000;

 private:
  Bus& bus_;
  Sleeper& sleeper_;
  int32_t offset_;
  uint8_t trim_;
  std::function<int()> failure_count_;
  SynthSettings settings_;
  int64_t programmed_hz_ = 0;
};

}  // namespace varnel2::remote
