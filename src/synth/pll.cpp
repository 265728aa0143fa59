#include "synth/pll.h"

#include <algorithm>

namespace varnel2 {
namespace {

constexpr int64_t kReferenceKhz = 10000;
constexpr int64_t kReferenceHz = 1000 * kReferenceKhz;
constexpr int32_t kMinP = 500;
constexpr int32_t kMaxP = 2000;
constexpr int32_t kMinQ = 10;
constexpr int32_t kMaxQ = 100;
constexpr int32_t kFirstSearched = 2001;
constexpr int32_t kLastSearched = 30000;

// Error of a candidate as the exact fraction |T Q D - R P| / (Q D), T the target and R the
// reference, both in the same unit.
struct Error {
  int64_t numerator;
  int64_t denominator;
  bool operator<(const Error& other) const {
    return numerator * other.denominator < other.numerator * denominator;
  }
};

struct SearchBand {
  int32_t post_divider;
  bool q_rising;
};

// The post divider and Q order of a searched setting, 2001..30000 kHz.
SearchBand SearchBandOf(int32_t setting) {
  if (setting <= 4000) return {25, false};
  if (setting <= 10000) return {10, true};
  if (setting <= 20000) return {5, false};
  return {4, false};
}

// Finds the first pair in scan order with the least error for the target (4 x the setting)
// with the reference 10000 kHz, both in one unit (kHz or Hz: an error in Hz is exactly 1000
// times the one in kHz, so a whole-kHz target finds the same pair in either). For one Q the
// error is smallest at the P nearest to T Q D / R, so only the two P around it (clamped to
// the P range) can win for that Q; checking the lower first keeps the first-in-scan-order
// tie-break. Products stay below 2^63 for targets up to 4 x 30000.5 kHz in Hz.
void Search(SynthSettings& settings, int64_t target, int64_t reference, SearchBand band) {
  settings.PostDivider = band.post_divider;
  Error best{reference, 1};  // 10000 kHz: every band has a pair closer than that
  int32_t best_q = 0;
  int32_t best_p = 0;
  for (int32_t step = 0; step <= kMaxQ - kMinQ; ++step) {
    const int32_t q = band.q_rising ? kMinQ + step : kMaxQ - step;
    const int64_t denominator = int64_t{q} * band.post_divider;
    const int64_t scaled_target = target * denominator;  // compared against R P
    const int64_t below = std::clamp<int64_t>(scaled_target / reference, kMinP, kMaxP);
    const int64_t above = std::min<int64_t>(below + 1, kMaxP);
    for (int64_t p : {below, above}) {
      const int64_t difference = scaled_target - reference * p;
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
  } else {
    Search(settings, 4 * int64_t{setting}, kReferenceKhz, SearchBandOf(setting));
  }
}

void FindPllSettingsHz(SynthSettings& settings, int32_t setting, int64_t setting_hz) {
  if (setting < kFirstSearched || setting > kLastSearched) {
    FindPllSettings(settings, setting);
    return;
  }
  // Within half a kHz of the setting, as a frequency that rounds to it is; this also keeps
  // the search's products in range.
  const int64_t hz =
      std::clamp<int64_t>(setting_hz, 1000 * int64_t{setting} - 500, 1000 * int64_t{setting} + 500);
  Search(settings, 4 * hz, kReferenceHz, SearchBandOf(setting));
}

int64_t TrueFrequencyHz(const SynthSettings& settings) {
  // A quarter of the output, 10000 kHz = 10^7 Hz scaled: 2.5 x 10^6 Hz x P / (Q D).
  constexpr int64_t kQuarterReferenceHz = kReferenceHz / 4;
  if ((settings.PostDivider & 0x80) != 0) {
    const int64_t low_bits = settings.PostDivider & 0x7F;
    return low_bits == 0 ? 0 : RoundHalfEven(kQuarterReferenceHz, low_bits);
  }
  const int64_t denominator = int64_t{settings.QValue} * settings.PostDivider;
  if (denominator <= 0 || settings.PValue < 0) return 0;
  return RoundHalfEven(kQuarterReferenceHz * settings.PValue, denominator);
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
