#include "synth/pll.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "synth/full_scan_pll.h"
#include "synth/pll_checks.h"

namespace varnel2 {
namespace {

using testing::After;
using testing::Fields;

// Earlier states a search may start from: nothing yet, the divider band, a searched band.
const SynthSettings kEarlierStates[] = {SynthSettings{}, After(40), After(6060), After(30000)};

struct TableCase {
  int32_t setting;
  int32_t post_divider;
  int32_t p;
  int32_t q;
  int32_t achieved;
};

TEST(FindPllSettingsTest, ProducesTheKnownSettingsFromAnyEarlierState) {
  const TableCase cases[] = {
      {20, 253, 1000, 40, 20},      {30, 211, 1000, 40, 30},     {40, 190, 1000, 40, 40},
      {55, 173, 1000, 40, 56},      {59, 170, 1000, 40, 60},     {60, 125, 120, 40, 60},
      {800, 125, 1600, 40, 800},    {801, 50, 801, 50, 801},     {2000, 50, 2000, 50, 2000},
      {2001, 25, 1981, 99, 2001},   {2052, 25, 1539, 75, 2052},  {3999, 25, 1999, 50, 3998},
      {4000, 25, 2000, 50, 4000},   {4001, 10, 512, 32, 4000},   {4002, 10, 1601, 100, 4002},
      {6060, 10, 606, 25, 6060},    {6063, 10, 1916, 79, 6063},  {6075, 10, 729, 30, 6075},
      {8063, 10, 516, 16, 8062},    {8187, 10, 524, 16, 8188},   {10000, 10, 520, 13, 10000},
      {10001, 5, 2000, 100, 10000}, {20000, 5, 2000, 50, 20000}, {20001, 4, 1984, 62, 20000},
      {29992, 4, 1967, 41, 29985},  {30000, 4, 1968, 41, 30000},
  };
  for (const SynthSettings& earlier : kEarlierStates) {
    for (const TableCase& c : cases) {
      SynthSettings settings = earlier;
      FindPllSettings(settings, c.setting);
      EXPECT_EQ(Fields(settings), std::make_tuple(c.post_divider, c.p, c.q))
          << "setting " << c.setting << " after " << earlier.PostDivider;
      EXPECT_EQ(AchievedFrequency(settings, c.setting), c.achieved) << "setting " << c.setting;
    }
  }
}

// |4 s Q D - 10000 P| / (Q D) compared with another pair's error by cross-multiplying.
bool SameError(int32_t setting, int32_t post_divider, int32_t q1, int32_t p1, int32_t q2,
               int32_t p2) {
  const auto numerator = [&](int32_t q, int32_t p) {
    return std::llabs(4LL * setting * q * post_divider - 10000LL * p);
  };
  return numerator(q1, p1) * q2 == numerator(q2, p2) * q1;
}

TEST(FindPllSettingsTest, FirstPairInScanOrderWinsATie) {
  struct TieCase {
    int32_t setting;
    int32_t post_divider;
    int32_t winner_q, winner_p;  // first in the band's scan order
    int32_t rival_q, rival_p;    // later in scan order, same exact error
  };
  const TieCase cases[] = {
      {3999, 25, 50, 1999, 50, 2000},  // either side of the target, P rising
      {2052, 25, 75, 1539, 50, 1026},  // the same value, Q falling
      {4001, 10, 32, 512, 33, 528},    // the same ratio, Q rising
      {10001, 5, 100, 2000, 25, 500},  // the same ratio, Q falling
      {20001, 4, 62, 1984, 16, 512},   // the same ratio, Q falling
  };
  for (const TieCase& c : cases) {
    ASSERT_TRUE(SameError(c.setting, c.post_divider, c.winner_q, c.winner_p, c.rival_q, c.rival_p))
        << "setting " << c.setting << " is no tie";
    const SynthSettings settings = After(c.setting);
    EXPECT_EQ(Fields(settings), std::make_tuple(c.post_divider, c.winner_p, c.winner_q))
        << "setting " << c.setting;
  }
}

TEST(FindPllSettingsTest, SettingsOutsideTheBandsChangeNothing) {
  const int32_t outside[] = {19, 1, 0, -1, -6060, INT32_MIN, 30001, 100000, INT32_MAX};
  for (const SynthSettings& earlier : kEarlierStates) {
    for (int32_t setting : outside) {
      SynthSettings settings = earlier;
      FindPllSettings(settings, setting);
      EXPECT_EQ(Fields(settings), Fields(earlier)) << "setting " << setting;
    }
  }
}

TEST(AchievedFrequencyTest, OutsideTheBandsShowsTheSettingsInForce) {
  struct ShownCase {
    int32_t earlier;  // the setting that produced the settings in force
    int32_t setting;
    int32_t shown;
  };
  const ShownCase cases[] = {
      {6060, 19, 6060},  // not 2500 over the low bits of post divider 10
      {40, 19, 40},      // 2500 / 62
      {55, 0, 56},       // 2500 / 45
      {4002, -5, 4002},  // 4002.5 to even
      {8187, 19, 8188},  // 8187.5 to even
      {30000, 30001, 30000}, {29992, 30001, 29985},
      {40, 30001, 40},  // not 2500 x 1000 / (40 x 190)
      {20, 40000, 20},  // 2500 / 125
  };
  for (const ShownCase& c : cases) {
    SynthSettings settings = After(c.earlier);
    FindPllSettings(settings, c.setting);
    EXPECT_EQ(AchievedFrequency(settings, c.setting), c.shown)
        << "setting " << c.setting << " after " << c.earlier;
  }
}

TEST(AchievedFrequencyTest, ZeroSettingsShowZero) {
  // Before any search the divisors are all zero; nothing may divide by them.
  for (int32_t setting : {INT32_MIN, -1, 0, 19, 20, 59, 60, 6060, 30000, 30001}) {
    EXPECT_EQ(AchievedFrequency(SynthSettings{}, setting), 0) << "setting " << setting;
  }
}

TEST(RoundHalfEvenTest, RoundsToNearestAndHalvesToEven) {
  struct RoundCase {
    int64_t numerator, denominator, expected;
  };
  const RoundCase cases[] = {
      {0, 7, 0},        {1, 3, 0},        {2, 3, 1},       {5, 2, 2},
      {7, 2, 4},        {2500, 40, 62},   {2500, 45, 56},  {8005, 2, 4002},
      {16125, 2, 8062}, {16375, 2, 8188}, {2500, 2500, 1}, {10, 5, 2},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(RoundHalfEven(c.numerator, c.denominator), c.expected)
        << c.numerator << " / " << c.denominator;
  }
}

struct SettingRange {
  int32_t from, to;
};

class FullScanTest : public ::testing::TestWithParam<SettingRange> {};

// The shipping search must pick exactly the pair of the full scan, ties included. Each band is
// its own test, so that the test runner can spread the slow scans over the cores.
TEST_P(FullScanTest, ShippingSearchEqualsTheFullScanForEverySetting) {
#ifdef VARNEL2_SANITIZED_BUILD
  // The sanitizers slow the full scan down many times; the optimised build checks every one.
  constexpr int32_t kStep = 7;
#else
  constexpr int32_t kStep = 1;
#endif
  SynthSettings fast{};
  SynthSettings full{};
  const auto check = [&](int32_t setting) {
    FindPllSettings(fast, setting);
    reference::FullScanFindPllSettings(full, setting);
    ASSERT_EQ(Fields(fast), Fields(full)) << "setting " << setting;
  };
  for (int32_t setting = GetParam().from; setting < GetParam().to; setting += kStep) {
    check(setting);
    if (HasFatalFailure()) return;  // the first difference is enough
  }
  check(GetParam().to);
}

// Together the ranges cover 20..30000 without a gap.
INSTANTIATE_TEST_SUITE_P(Bands, FullScanTest,
                         ::testing::Values(SettingRange{20, 2000}, SettingRange{2001, 4000},
                                           SettingRange{4001, 10000}, SettingRange{10001, 15000},
                                           SettingRange{15001, 20000}, SettingRange{20001, 25000},
                                           SettingRange{25001, 30000}),
                         [](const ::testing::TestParamInfo<SettingRange>& info) {
                           return "From" + std::to_string(info.param.from) + "To" +
                                  std::to_string(info.param.to);
                         });

// Properties of the whole range: how far the shown frequency strays from the setting per band,
// and how often it lands exactly on a half.
TEST(AchievedFrequencyTest, StaysCloseToTheSettingOverTheWholeRange) {
  struct Band {
    int32_t from, to, most_off;
  };
  const Band bands[] = {
      {60, 2000, 0}, {2001, 4000, 1}, {4001, 10000, 2}, {10001, 20000, 5}, {20001, 30000, 7}};
  for (const Band& band : bands) {
    int32_t most_off = 0;
    for (int32_t setting = band.from; setting <= band.to; ++setting) {
      const int32_t off = std::abs(AchievedFrequency(After(setting), setting) - setting);
      EXPECT_LE(off, band.most_off) << "setting " << setting;
      if (off > most_off) most_off = off;
    }
    EXPECT_EQ(most_off, band.most_off) << "band " << band.from << ".." << band.to;
  }
  for (int32_t setting = 20; setting <= 59; ++setting) {
    const int32_t divider = After(setting).PostDivider & 0x7F;
    EXPECT_EQ(AchievedFrequency(After(setting), setting), RoundHalfEven(2500, divider));
  }

  int halves = 0;
  int halves_kept_down = 0;  // where rounding halves upward would give another result
  for (int32_t setting = 4001; setting <= 30000; ++setting) {
    const SynthSettings settings = After(setting);
    const int64_t numerator = 2500LL * settings.PValue;
    const int64_t denominator = int64_t{settings.QValue} * settings.PostDivider;
    if ((2 * numerator) % denominator == 0 && numerator % denominator != 0) {
      ++halves;
      if ((numerator / denominator) % 2 == 0) ++halves_kept_down;
    }
  }
  EXPECT_EQ(halves, 405);
  EXPECT_EQ(halves_kept_down, 199);
}

}  // namespace
}  // namespace varnel2
