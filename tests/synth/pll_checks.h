#pragma once

// What the PLL tests share: the settings as one value to compare, the search from nothing, and
// the virtual module's reading of the registers the settings give.

#include <cstdint>
#include <string>
#include <tuple>

#include "common/reference.h"
#include "sim/sim.h"
#include "synth/pll.h"
#include "synth/program.h"

namespace varnel2::testing {

inline std::tuple<int32_t, int32_t, int32_t> Fields(const SynthSettings& settings) {
  return {settings.PostDivider, settings.PValue, settings.QValue};
}

// The search for `setting` from nothing yet.
inline SynthSettings After(int32_t setting) {
  SynthSettings settings;
  FindPllSettings(settings, setting);
  return settings;
}

// The virtual module at `reference` holding the registers of `settings`.
inline sim::VirtualModule ModuleHolding(const SynthSettings& settings,
                                        const Reference& reference = {}) {
  sim::VirtualModule module;
  module.reference = reference;
  const RegisterBytes bytes = ComputeRegisterBytes(settings);
  module.registers[0x40] = bytes.r40;
  module.registers[0x41] = bytes.r41;
  module.registers[0x42] = bytes.r42;
  module.registers[0x0C] = bytes.r0c;
  return module;
}

// What that module's "frequency:" line (kHz, three decimals) says, in Hz.
inline int64_t ModuleLineHz(const SynthSettings& settings, const Reference& reference = {}) {
  std::string line = sim::FrequencyLine(ModuleHolding(settings, reference));
  line = line.substr(11, line.size() - 11 - 4);  // "frequency: 6075.000 kHz"
  line.erase(line.find('.'), 1);
  return std::stoll(line);
}

}  // namespace varnel2::testing
