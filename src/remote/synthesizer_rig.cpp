#include "remote/synthesizer_rig.h"

#include <utility>

namespace varnel2::remote {

std::optional<Tuning> AimTuning(const AskedFrequency& frequency, int32_t offset,
                                const SynthSettings& in_force, const Reference& reference) {
  const int64_t setting = frequency.khz - offset;
  if (setting < SynthesizerRig::kLowestSetting || setting > SynthesizerRig::kHighestSetting) {
    return std::nullopt;
  }
  Tuning tuning;
  tuning.setting = static_cast<int32_t>(setting);
  tuning.aim_hz = frequency.hz - 1000 * int64_t{offset};
  tuning.settings = in_force;
  FindPllSettingsHz(tuning.settings, tuning.setting, tuning.aim_hz, reference);
  return tuning;
}

SynthesizerRig::SynthesizerRig(Bus& bus, Sleeper& sleeper, int32_t offset, uint8_t trim,
                               std::function<int()> failure_count, const Reference& reference)
    : bus_(bus),
      sleeper_(sleeper),
      offset_(offset),
      trim_(trim),
      failure_count_(std::move(failure_count)),
      reference_(reference) {}

int SynthesizerRig::SetFrequency(const AskedFrequency& frequency) {
  const std::optional<Tuning> tuning = AimTuning(frequency, offset_, settings_, reference_);
  if (!tuning) return kRigOutOfDomain;
  settings_ = tuning->settings;
  const int64_t offset_hz = 1000 * int64_t{offset_};
  const ModuleRegisters registers = ProgrammedRegisters(settings_, trim_);
  if (last_sent_ != registers) {
    const int failures_before = failure_count_();
    ++frames_sent_;
    ProgramSynthesizer(bus_, sleeper_, settings_, trim_);
    if (failure_count_() != failures_before) {
      // The module may have taken part of the frame.
      last_sent_.reset();
      return kRigIoError;
    }
    last_sent_ = registers;
  }
  // Only a frame that went out unharmed changes what the module is known to give.
  programmed_hz_ = TrueFrequencyHz(settings_, reference_) + offset_hz;
  last_tuned_ = LastFrequency{tuning->setting, tuning->aim_hz};
  waiting_start_.reset();
  return kRigOk;
}

void SynthesizerRig::Adopt(const LastFrequency& frequency) {
  FindPllSettingsHz(settings_, frequency.setting_khz, frequency.aim_hz, reference_);
  programmed_hz_ = TrueFrequencyHz(settings_, reference_) + 1000 * int64_t{offset_};
  last_tuned_ = frequency;
  waiting_start_.reset();
}

int64_t SynthesizerRig::FrequencyHz() {
  return waiting_start_ ? waiting_start_hz_ : programmed_hz_;
}

int SynthesizerRig::Start(const AskedFrequency& frequency) {
  const int status = SetFrequency(frequency);
  if (status == kRigIoError) {
    waiting_start_ = frequency;
    waiting_start_hz_ = TrueFrequencyHz(settings_, reference_) + 1000 * int64_t{offset_};
  }
  return status;
}

int SynthesizerRig::RetryStart() {
  if (!waiting_start_) return kRigOk;
  return SetFrequency(*waiting_start_);
}

}  // namespace varnel2::remote
