#pragma once

// The rig behind the protocol: the synthesizer, tuned as the window's frequency slider and
// presets tune it.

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

  // The setting is the frequency minus the offset, as a preset button takes it; outside
  // 20..30000 kHz nothing is sent and the answer is kRigOutOfDomain. Otherwise FindPllSettings
  // and ProgramSynthesizer, as the window's frequency update.
  int SetFrequencyKhz(int64_t khz) override;

  // What the window would show, AchievedFrequency plus the offset, in Hz; 0 until the first
  // frequency has been set (nothing is read back from the module).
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
  int32_t setting_ = 0;
  bool tuned_ = false;
};

}  // namespace varnel2::remote
