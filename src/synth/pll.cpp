#include "synth/pll.h"

#include <algorithm>

namespace varnel2 {
namespace {

constexpr int64_t kReferenceKhz = 10000;
constexpr int32_t kMinP = 500;
constexpr int32_t kMaxP = 2000;
constexpr int32_t kMinQ = 10;
constexpr int32_t kMaxQ = 100;

// Error of a candidate as the exact fraction |4 s Q D - 10000 P| / (Q D).
struct Error {
  int64_t numerator;
  int64_t denominator;
  bool operator<(const Error& other) const {
    return numerator * other.denominator < other.numerator * denominator;
  }
};

// Finds the first pair in scan order with the least error. For one Q the error is smallest
// at the P nearest to 4 s Q D / 10000, so only the two P around it (clamped to the P range)
// can win for that Q; checking the lower first keeps the first-in-scan-order tie-break.
void Search(SynthSettings& settings, int32_t setting, int32_t post_divider, bool q_rising) {
  settings.PostDivider = post_divider;
  const int64_t target = 4 * int64_t{setting};
  Error best{kReferenceKhz, 1};
  int32_t best_q = 0;
  int32_t best_p = 0;
  for (int32_t step = 0; step <= kMaxQ - kMinQ; ++step) {
    const int32_t q = q_rising ? kMinQ + step : kMaxQ - step;
    const int64_t denominator = int64_t{q} * post_divider;
    const int64_t scaled_target = target * denominator;  // compared against 10000 P
    const int64_t below = std::clamp<int64_t>(scaled_target / kReferenceKhz, kMinP, kMaxP);
    const int64_t above = std::min<int64_t>(below + 1, kMaxP);
    for (int64_t p : {below, above}) {
      const int64_t difference = scaled_target - kReferenceKhz * p;
      const Error error{difference < 0 ? -difference : difference, denominator};
      if (error < best) {
        best = error;
        best_q = q;
        best_p = static_cast<int32_t>(p);
      }
    }
  }
  settings.QValue = best_q;
  settings.PValue = best_p;
}

}  // namespace

int64_t RoundHalfEven(int64_t numerator, int64_t denominator) {
  const int64_t quotient = numerator / denominator;
  const int64_t twice_rest = 2 * (numerator % denominator);
  if (twice_rest > denominator || (twice_rest == denominator && quotient % 2 != 0)) {
    return quotient + 1;
  }
  return quotient;
}

void FindPllSettings(SynthSettings& settings, int32_t setting) {
  if (setting < 20 || setting > 30000) return;
  if (setting <= 59) {
    settings.PostDivider = 128 + static_cast<int32_t>(RoundHalfEven(2500, setting));
    settings.PValue = 1000;
    settings.QValue = 40;
  } else if (setting <= 800) {
    settings.PostDivider = 125;
    settings.PValue = 2 * setting;
    settings.QValue = 40;
  } else if (setting <= 2000) {
    settings.PostDivider = 50;
    settings.PValue = setting;
    settings.QValue = 50;
  } else if (setting <= 4000) {
    Search(settings, setting, 25, false);
  } else if (setting <= 10000) {
    Search(settings, setting, 10, true);
  } else if (setting <= 20000) {
    Search(settings, setting, 5, false);
  } else {
    Search(settings, setting, 4, false);
  }
}

int32_t AchievedFrequency(const SynthSettings& settings, int32_t setting) {
  // Outside the bands the settings in force are shown, whichever band produced them: a
  // post divider with bit 7 set comes only from the 20..59 band.
  const bool in_bands = setting >= 20 && setting <= 30000;
  const bool divider_band = in_bands ? setting < 60 : (settings.PostDivider & 0x80) != 0;
  if (divider_band) {
    const int64_t low_bits = settings.PostDivider & 0x7F;
    return low_bits == 0 ? 0 : static_cast<int32_t>(RoundHalfEven(2500, low_bits));
  }
  // 10000 / Q * P / D / 4, exactly.
  const int64_t denominator = int64_t{settings.QValue} * settings.PostDivider;
  if (denominator <= 0 || settings.PValue < 0) return 0;
  return static_cast<int32_t>(RoundHalfEven(2500 * int64_t{settings.PValue}, denominator));
}

}  // namespace varnel2
