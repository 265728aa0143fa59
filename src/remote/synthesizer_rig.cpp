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

int SynthesizerRig::SetFrequency(const AskedFrequency& frequency) {
  const int64_t setting = frequency.khz - offset_;
  if (setting < kLowestSetting || setting > kHighestSetting) return kRigOutOfDomain;
  const int failures_before = failure_count_();
  const int64_t offset_hz = 1000 * int64_t{offset_};
  FindPllSettingsHz(settings_, static_cast<int32_t>(setting), frequency.hz - offset_hz);
  ProgramSynthesizer(bus_, sleeper_, settings_, trim_);
  if (failure_count_() != failures_before) return kRigIoError;
  // Only a frame that went out unharmed changes what the module is known to give.
  programmed_hz_ = TrueFrequencyHz(settings_) + offset_hz;
  return kRigOk;
}

int64_t SynthesizerRig::FrequencyHz() { return programmed_hz_; }

}  // namespace varnel2::remote
