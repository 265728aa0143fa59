#pragma once

// The rig behind the protocol: the synthesizer, tuned as the window's frequency slider and
// presets tune it, but aimed to the Hz.

#include <cstdint>
#include <functional>
#include <optional>

#include "bus/bus.h"
#include "common/last_frequency.h"
#include "link/seams.h"
#include "remote/rigctl_protocol.h"
#include "synth/pll.h"
#include "synth/program.h"

namespace varnel2::remote {

// What an F asks of the synthesizer, the same for every rig that hosts the protocol: the
// setting is the frequency in whole kHz minus the offset, as a preset button takes it, and
// the search aims at the frequency in Hz minus the offset (from 2001 kHz up; below, the
// setting as the window has it).
struct Tuning {
  int32_t setting = 0;
  int64_t aim_hz = 0;
  SynthSettings settings;
};
// nullopt outside 20..30000 kHz (kRigOutOfDomain). `in_force` are the settings the search
// starts from, as FindPllSettingsHz updates them; `reference` what the crystal runs at.
std::optional<Tuning> AimTuning(const AskedFrequency& frequency, int32_t offset,
                                const SynthSettings& in_force, const Reference& reference = {});

class SynthesizerRig : public RigControl {
 public:
  // failure_count: how many adapter failures the link has reported so far; a command during
  // which it grows answers an I/O error. reference: what the module's crystal runs at; the
  // search aims at the true output there, and FrequencyHz answers it.
  SynthesizerRig(Bus& bus, Sleeper& sleeper, int32_t offset, uint8_t trim,
                 std::function<int()> failure_count, const Reference& reference = {});

  // The setting is the frequency in whole kHz minus the offset, as a preset button takes it;
  // outside 20..30000 kHz nothing is sent and the answer is kRigOutOfDomain. Otherwise
  // FindPllSettingsHz aims at the frequency in Hz minus the offset (from 2001 kHz up; below,
  // the setting as the window has it) and ProgramSynthesizer sends the result, unless the
  // registers are those the link last sent without error: then nothing is sent (a satellite
  // tracker sends the same F every second) and the answer is kRigOk.
  int SetFrequency(const AskedFrequency& frequency) override;

  // The frequency the module gives since the last tuning that succeeded, TrueFrequencyHz plus
  // the offset; while the start frequency waits to be sent, the frequency it will give. 0
  // before any (nothing is read back from the module).
  int64_t FrequencyHz() override;

  // Tunes to the frequency the server starts with. When the link fails, the frequency stays
  // the one FrequencyHz answers and waits for RetryStart, until it is sent or another tuning
  // succeeds.
  int Start(const AskedFrequency& frequency);
  bool start_waiting() const { return waiting_start_.has_value(); }
  // Sends the waiting start frequency; kRigOk when none waits.
  int RetryStart();

  // The module may hold something else than the link last sent (a reopened port, another
  // program): the next tuning sends even when its registers are the same.
  void ForgetSent() { last_sent_.reset(); }
  // The module is known to hold these registers (another program's frame, as the link's
  // record says): a tuning to exactly them sends nothing.
  void AssumeSent(const ModuleRegisters& registers) { last_sent_ = registers; }
  // Another program tuned the module to this frequency: FrequencyHz answers what it gives,
  // and a start frequency still waiting is dropped.
  void Adopt(const LastFrequency& frequency);

  // The last tuning that succeeded, for keeping it (common/last_frequency.h); nullopt before.
  const std::optional<LastFrequency>& last_tuned() const { return last_tuned_; }
  // The registers (with the trim) that the module holds as far as this rig knows: those of
  // its last frame if it went out without a reported error; nullopt before, after a failure
  // and after ForgetSent.
  const std::optional<ModuleRegisters>& last_sent() const { return last_sent_; }
  // How many programming frames this rig has sent, whether they went out cleanly or not.
  int64_t frames_sent() const { return frames_sent_; }

  static constexpr int32_t kLowestSetting = 20;
  static constexpr int32_t kHighestSetting = 30000;

 private:
  Bus& bus_;
  Sleeper& sleeper_;
  int32_t offset_;
  uint8_t trim_;
  std::function<int()> failure_count_;
  Reference reference_;
  SynthSettings settings_;
  int64_t programmed_hz_ = 0;
  std::optional<ModuleRegisters> last_sent_;
  std::optional<LastFrequency> last_tuned_;
  int64_t frames_sent_ = 0;
  std::optional<AskedFrequency> waiting_start_;
  int64_t waiting_start_hz_ = 0;
};

}  // namespace varnel2::remote
