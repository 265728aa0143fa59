// The search and the shown frequencies at a calibrated reference: the search aims at the true
// output, every frequency is the true one, and the nominal reference changes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "common/reference.h"
#include "sim/sim.h"
#include "synth/full_scan_pll.h"
#include "synth/pll.h"
#include "synth/pll_checks.h"
#include "synth/program.h"

namespace varnel2 {
namespace {

using testing::Fields;
using testing::ModuleLineHz;

constexpr int64_t kNominal = kNominalReferenceMillihertz;

// Crystals off by a little, by the most a crystal is taken to be off, and by the least step.
const std::vector<Reference> kReferences = {
    Reference{kNominal + 50'000},      // +5 ppm
    Reference{kNominal - 24'100},      // -2.41 ppm
    Reference{kNominal + 10'000'000},  // +1000 ppm
    Reference{kNominal - 10'000'000},  // -1000 ppm
    Reference{kNominal + 1},           // +0.0001 ppm
};

// Settings of every searched band, their edges among them.
std::vector<int32_t> SearchedSettings() {
  std::vector<int32_t> settings = {2001, 2052,  3999,  4000,  4001,  4002,  6060,  6063, 8063,
                                   8187, 10000, 10001, 14074, 20000, 20001, 29992, 30000};
  for (int32_t setting = 2003; setting <= 30000; setting += 1499) settings.push_back(setting);
  return settings;
}

TEST(CalibratedSearchTest, AimsSoThatTheTrueOutputIsNearestTheSetting) {
  for (const Reference& reference : kReferences) {
    SCOPED_TRACE(ReferenceText(reference));
    for (const int32_t setting : SearchedSettings()) {
      SynthSettings found;
      FindPllSettings(found, setting, reference);
      SynthSettings scanned;
      reference::FullScanAt(scanned, setting, 4'000'000 * int64_t{setting}, reference.millihertz);
      ASSERT_EQ(Fields(found), Fields(scanned)) << "setting " << setting;
    }
  }
}

TEST(CalibratedSearchTest, AimedToTheHzAsWell) {
  for (const Reference& reference : kReferences) {
    SCOPED_TRACE(ReferenceText(reference));
    for (const int32_t setting : SearchedSettings()) {
      for (const int64_t off : {-500, -433, 0, 389, 500}) {
        const int64_t hz = 1000 * int64_t{setting} + off;
        SynthSettings found;
        FindPllSettingsHz(found, setting, hz, reference);
        SynthSettings scanned;
        reference::FullScanAt(scanned, setting, 4000 * hz, reference.millihertz);
        ASSERT_EQ(Fields(found), Fields(scanned)) << "setting " << setting << " off " << off;
      }
    }
  }
}

TEST(CalibratedSearchTest, ACrystalOffMovesThePairWhereAnotherComesCloser) {
  // At 14074 kHz the pair stays, at 2052 kHz another pair takes over once the crystal is far
  // enough off: the calibration reaches the registers, not only the display.
  int moved = 0;
  for (const int32_t setting : SearchedSettings()) {
    SynthSettings nominal;
    FindPllSettings(nominal, setting);
    SynthSettings off;
    FindPllSettings(off, setting, Reference{kNominal + 10'000'000});
    if (Fields(nominal) != Fields(off)) ++moved;
  }
  EXPECT_GT(moved, 0);
}

TEST(CalibratedSearchTest, FixedBandsKeepTheirFormulas) {
  for (const Reference& reference : kReferences) {
    for (const int32_t setting : {20, 40, 59, 60, 800, 801, 2000, 19, 30001}) {
      SynthSettings nominal{7, 8, 9};
      FindPllSettings(nominal, setting);
      SynthSettings calibrated{7, 8, 9};
      FindPllSettings(calibrated, setting, reference);
      EXPECT_EQ(Fields(calibrated), Fields(nominal)) << "setting " << setting;
    }
  }
}

TEST(CalibratedSearchTest, TheNominalReferenceIsTheWindowsSearchForEverySetting) {
  // The plain search of every setting, against the full scan, the reference given or not.
  for (int32_t setting = 20; setting <= 30000; setting += setting < 2100 ? 1 : 113) {
    SynthSettings given;
    FindPllSettings(given, setting, Reference{});
    SynthSettings scanned;
    reference::FullScanFindPllSettings(scanned, setting);
    ASSERT_EQ(Fields(given), Fields(scanned)) << "setting " << setting;
  }
  // And the shown frequency: 2500 P / (Q D), or 2500 over the divider's low seven bits, with
  // halves to the even neighbour, for every setting.
  for (int32_t setting = 20; setting <= 30000; ++setting) {
    SynthSettings settings;
    FindPllSettings(settings, setting, Reference{});
    const bool divider = setting < 60;
    const int64_t numerator = divider ? 2500 : 2500 * int64_t{settings.PValue};
    const int64_t denominator =
        divider ? (settings.PostDivider & 0x7F) : int64_t{settings.QValue} * settings.PostDivider;
    int64_t expected = numerator / denominator;
    const int64_t twice_rest = 2 * (numerator % denominator);
    if (twice_rest > denominator || (twice_rest == denominator && expected % 2 == 1)) ++expected;
    ASSERT_EQ(AchievedFrequency(settings, setting, Reference{}), expected) << setting;
    ASSERT_EQ(AchievedFrequency(settings, setting), expected) << setting;
  }
}

TEST(CalibratedFrequencyTest, EveryFrequencyShownIsTheTrueOutputAtTheReference) {
  for (const Reference& reference : kReferences) {
    SCOPED_TRACE(ReferenceText(reference));
    std::vector<int32_t> settings = SearchedSettings();
    for (const int32_t fixed : {20, 40, 55, 59, 60, 239, 800, 801, 1500, 2000}) {
      settings.push_back(fixed);
    }
    for (const int32_t setting : settings) {
      SynthSettings found;
      FindPllSettings(found, setting, reference);
      const int64_t hz = TrueFrequencyHz(found, reference);
      EXPECT_EQ(hz, ModuleLineHz(found, reference)) << "setting " << setting;
      // The label's whole kHz are those Hz rounded (a Hz-rounded half aside).
      const int64_t khz = AchievedFrequency(found, setting, reference);
      EXPECT_LE(std::abs(1000 * khz - hz), 500) << "setting " << setting;
      // And it is the calibrated output, not the nominal one: the two differ by the ppm.
      const int64_t nominal_hz = TrueFrequencyHz(found);
      const int64_t expected_shift = std::llround(
          static_cast<double>(nominal_hz) * static_cast<double>(reference.millihertz - kNominal) /
          static_cast<double>(kNominal));
      EXPECT_LE(std::abs(hz - nominal_hz - expected_shift), 1) << "setting " << setting;
    }
  }
}

}  // namespace
}  // namespace varnel2
