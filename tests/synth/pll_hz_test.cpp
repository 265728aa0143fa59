// The PLL search aimed to the Hz, and the module's true frequency in Hz.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "sim/sim.h"
#include "synth/full_scan_pll.h"
#include "synth/pll.h"
#include "synth/pll_checks.h"
#include "synth/program.h"

namespace varnel2 {
namespace {

using testing::After;
using testing::Fields;
using testing::ModuleHolding;
using testing::ModuleLineHz;

SynthSettings AfterHz(int32_t setting, int64_t setting_hz) {
  SynthSettings settings;
  FindPllSettingsHz(settings, setting, setting_hz);
  return settings;
}

const SynthSettings kEarlierStates[] = {SynthSettings{}, After(40), After(6060), After(30000)};

TEST(FindPllSettingsHzTest, WholeKhzGivesExactlyTheWindowsSettingsForEverySetting) {
  for (const SynthSettings& earlier : kEarlierStates) {
    for (int32_t setting = 20; setting <= 30000; ++setting) {
      SynthSettings window = earlier;
      FindPllSettings(window, setting);
      SynthSettings hz = earlier;
      FindPllSettingsHz(hz, setting, 1000 * int64_t{setting});
      ASSERT_EQ(Fields(hz), Fields(window)) << "setting " << setting;
    }
  }
}

TEST(FindPllSettingsHzTest, SettingsOutsideTheBandsChangeNothing) {
  const int32_t outside[] = {19, 0, -1, INT32_MIN, 30001, INT32_MAX};
  for (const SynthSettings& earlier : kEarlierStates) {
    for (int32_t setting : outside) {
      SynthSettings settings = earlier;
      FindPllSettingsHz(settings, setting, 1000 * int64_t{setting} + 1);
      EXPECT_EQ(Fields(settings), Fields(earlier)) << "setting " << setting;
    }
  }
}

TEST(FindPllSettingsHzTest, BelowTheSearchedBandsTheWholeKhzSettingCounts) {
  for (int32_t setting : {20, 59, 60, 800, 801, 1234, 2000}) {
    for (int64_t off : {-500, -1, 1, 499, 500}) {
      EXPECT_EQ(Fields(AfterHz(setting, 1000 * int64_t{setting} + off)), Fields(After(setting)))
          << "setting " << setting << " off " << off;
    }
  }
}

// Frequencies that do not round to the setting are taken as the nearest that does, which
// also keeps the search's arithmetic in range.
TEST(FindPllSettingsHzTest, TargetsBeyondHalfAKhzAreClampedToTheSetting) {
  for (int32_t setting : {2001, 6075, 14074, 30000}) {
    const int64_t hz = 1000 * int64_t{setting};
    EXPECT_EQ(Fields(AfterHz(setting, INT64_MAX)), Fields(AfterHz(setting, hz + 500)));
    EXPECT_EQ(Fields(AfterHz(setting, INT64_MIN)), Fields(AfterHz(setting, hz - 500)));
    EXPECT_EQ(Fields(AfterHz(setting, -1)), Fields(AfterHz(setting, hz - 500)));
  }
}

TEST(FindPllSettingsHzTest, KnownTargets) {
  struct Case {
    int32_t setting;
    int64_t setting_hz;
    int32_t post_divider, p, q;
    int64_t true_hz;
  };
  const Case cases[] = {
      {14074, 14074000, 5, 1520, 54, 14074074},  // the same as the whole-kHz search
      {8063, 8063000, 10, 516, 16, 8062500},
      {6075, 6075500, 10, 1288, 53, 6075472},  // 6076 kHz would give 6075.949
      {6077, 6076500, 10, 1191, 49, 6076531},
      {6074, 6074500, 10, 1142, 47, 6074468},
  };
  for (const Case& c : cases) {
    const SynthSettings settings = AfterHz(c.setting, c.setting_hz);
    EXPECT_EQ(Fields(settings), std::make_tuple(c.post_divider, c.p, c.q)) << c.setting_hz;
    EXPECT_EQ(TrueFrequencyHz(settings), c.true_hz) << c.setting_hz;
  }
}

// Targets off the whole kHz, spread over every searched band, against the full scan of every
// pair: the same pair, ties included.
TEST(FindPllSettingsHzTest, EqualsTheFullScanOffTheWholeKhz) {
#ifdef VARNEL2_SANITIZED_BUILD
  constexpr int32_t kStep = 997;
#else
  constexpr int32_t kStep = 97;
#endif
  std::vector<int32_t> settings;
  for (int32_t setting = 2001; setting <= 30000; setting += kStep) settings.push_back(setting);
  for (int32_t setting : {4000, 4001, 10000, 10001, 14074, 20000, 20001, 30000}) {
    settings.push_back(setting);
  }
  for (int32_t setting : settings) {
    for (int64_t off : {-500, -499, -317, -1, 1, 74, 250, 499, 500}) {
      const int64_t setting_hz = 1000 * int64_t{setting} + off;
      SynthSettings full;
      reference::FullScanHz(full, setting, setting_hz);
      ASSERT_EQ(Fields(AfterHz(setting, setting_hz)), Fields(full)) << "at " << setting_hz << " Hz";
    }
  }
}

// |4 h Q D - 10^7 P| for a pair; over (Q D) it is the error in Hz.
int64_t ErrorNumerator(int64_t setting_hz, int32_t post_divider, int32_t q, int32_t p) {
  return std::llabs(4 * setting_hz * q * post_divider - 10'000'000LL * p);
}

TEST(FindPllSettingsHzTest, FirstPairInScanOrderWinsATieToTheHz) {
  struct TieCase {
    int64_t setting_hz;
    int32_t post_divider;
    int32_t winner_q, winner_p;  // first in the band's scan order
    int32_t rival_q, rival_p;    // later in scan order, same exact error
  };
  const TieCase cases[] = {
      // Either side of the target, P rising.
      {2499375, 25, 80, 1999, 80, 2000},
      {12496875, 5, 80, 1999, 80, 2000},
      {24993750, 4, 50, 1999, 50, 2000},
      // The same value, Q rising.
      {5001250, 10, 25, 500, 50, 1000},
      {7777777, 10, 18, 560, 54, 1680},
      // The same value, Q falling.
      {14074250, 5, 54, 1520, 27, 760},
      {22222222, 4, 54, 1920, 18, 640},
  };
  for (const TieCase& c : cases) {
    ASSERT_EQ(ErrorNumerator(c.setting_hz, c.post_divider, c.winner_q, c.winner_p) * c.rival_q,
              ErrorNumerator(c.setting_hz, c.post_divider, c.rival_q, c.rival_p) * c.winner_q)
        << c.setting_hz << " Hz is no tie";
    const auto setting = static_cast<int32_t>(RoundHalfEven(c.setting_hz, 1000));
    const SynthSettings settings = AfterHz(setting, c.setting_hz);
    EXPECT_EQ(Fields(settings), std::make_tuple(c.post_divider, c.winner_p, c.winner_q))
        << c.setting_hz << " Hz";
    SynthSettings full;
    reference::FullScanHz(full, setting, c.setting_hz);
    EXPECT_EQ(Fields(settings), Fields(full)) << c.setting_hz << " Hz";
  }
}

TEST(TrueFrequencyHzTest, AQuarterOfTheOutputRoundedHalfToEven) {
  struct Case {
    SynthSettings settings;
    int64_t hz;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0},             // nothing searched yet
      {{128, 1000, 40}, 0},       // divider band with zero low bits
      {{190, 1000, 40}, 40323},   // 2500 / 62 kHz = 40322.58 Hz
      {{192, 1000, 40}, 39062},   // 2500 / 64 kHz = 39062.5 Hz: to even
      {{125, 120, 40}, 60000},    // 60 kHz
      {{10, 516, 16}, 8062500},   // 8063 kHz in the window
      {{5, 1520, 54}, 14074074},  // 14074.074074 kHz
      {{4, 513, 16}, 20039062},   // 20039062.5 Hz: to even, down
      {{4, 515, 16}, 20117188},   // 20117187.5 Hz: to even, up
      {{4, 1968, 41}, 30000000},  // 30000 kHz
      {{10, 1916, 79}, 6063291},  // 6063.291139 kHz
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrueFrequencyHz(c.settings), c.hz)
        << c.settings.PostDivider << " " << c.settings.PValue << " " << c.settings.QValue;
  }
}

// What the virtual module makes of the registers, in Hz: its output over 4, the halves to even.
int64_t ModuleHz(const SynthSettings& settings) {
  const std::optional<sim::Ratio> output = ModuleHolding(settings).OutputFrequency();
  if (!output) return -1;
  // numerator / denominator kHz / 4 = 250 numerator / denominator Hz.
  return RoundHalfEven(250 * output->numerator, output->denominator);
}

TEST(TrueFrequencyHzTest, IsWhatTheVirtualModuleMakesOfTheRegisters) {
  for (int32_t setting = 20; setting <= 30000; ++setting) {
    const SynthSettings settings = After(setting);
    ASSERT_EQ(TrueFrequencyHz(settings), ModuleHz(settings)) << "setting " << setting;
  }
  int lines_checked = 0;
  for (int32_t setting = 2001; setting <= 30000; setting += 7) {
    for (int64_t off : {-433, 123, 389}) {
      const SynthSettings settings = AfterHz(setting, 1000 * int64_t{setting} + off);
      const int64_t hz = TrueFrequencyHz(settings);
      ASSERT_EQ(hz, ModuleHz(settings)) << "setting " << setting << " off " << off;
      const int64_t line_hz = ModuleLineHz(settings);
      ASSERT_TRUE(line_hz == hz || line_hz == hz + 1) << "setting " << setting;
      if (line_hz == hz) ++lines_checked;
    }
  }
  EXPECT_GT(lines_checked, 10000);
}

}  // namespace
}  // namespace varnel2
