#include "remote/synthesizer_rig.h"

#include <utility>

#include "synth/program.h"

namespace varnel2::remote {

SynthesizerRig::SynthesizerRig(Bus& bus, Sleeper& sleeper, int32_t offset, uint8_t trim,
                               std::function<int()> failure_count)
    : bus_(bus),
      sleeper_(sleeper),
      offset_(offset),
      trim_(trim),
      failure_count_(std::move(failure_count)) {}

int SynthesizerRig::SetFrequencyKhz(int64_t khz) {
  const int64_t setting = khz - offset_;
  if (setting < kLowestSetting || setting > kHighestSetting) return kRigOutOfDomain;
  const int failures_before = failure_count_();
  setting_ = static_cast<int32_t>(setting);
  tuned_ = true;
  FindPllSettings(settings_, setting_);
  ProgramSynthesizer(bus_, sleeper_, settings_, trim_);
  return failure_count_() != failures_before ? kRigIoError : kRigOk;
}

int64_t SynthesizerRig::FrequencyHz() {
  if (!tuned_) return 0;
  return (static_cast<int64_t>(AchievedFrequency(settings_, setting_)) + offset_) * 1000;
}

}  // namespace varnel2::remote
