#pragma once

// Bus levels as a Value Change Dump, which waveform viewers (GTKWave, PulseView, ...) open.

#include <cstdint>
#include <span>
#include <string>

#include "sim/sim.h"

namespace varnel2::sim {

// The adapter's nominal pace in asynchronous bit-bang mode: FTDI gives the FT232R's pin update
// rate as 16 times the programmed baud rate, here 38400. A nominal figure, not a measured one:
// libftdi1 scales the rate in bit-bang mode on its own, and USB scheduling adds gaps.
inline constexpr int64_t kNominalImagesPerSecond = 16 * 38400;

// Writes the levels as signals "scl" and "sda" of scope "bus" with a timescale of 1 ns: level
// k holds from time k x 1e9 / images_per_second (rounded down to whole ns) to the next one, a
// value is written only where it changes, and a last time stamp marks where the last level
// ends. Empty input gives both signals unknown ("x") at time 0. `comment` goes into the
// header; images_per_second must be positive.
std::string LevelsToVcd(std::span<const LineLevels> levels, int64_t images_per_second,
                        const std::string& comment);

}  // namespace varnel2::sim
