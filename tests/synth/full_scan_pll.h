#pragma once

// The reference PLL search: every band written out plainly and, in the searched bands, every
// one of the 91 x 1501 (Q, P) pairs scanned in order. Far too slow to ship; tests and
// benchmarks hold the shipping search against it.

#include <cstdint>

#include "synth/pll.h"

namespace varnel2::reference {

// Scans every pair for post divider `post_divider`, Q in the given order and P rising, and
// keeps the first pair whose error |target - reference P / (Q D)| is strictly below the best so
// far, which starts at the reference itself. Errors are the exact fractions
// |target Q D - reference P| / (Q D), compared by cross-multiplying in `Number`; target and
// reference are in one unit (kHz, Hz, mHz), which does not change the pair found.
template <typename Number>
void ScanPairs(SynthSettings& settings, int32_t post_divider, bool q_rising, Number target,
               Number reference) {
  settings.PostDivider = post_divider;
  Number best_numerator = reference;
  Number best_denominator = 1;
  int32_t best_q = 0;
  int32_t best_p = 0;
  for (int32_t i = 0; i < 91; ++i) {
    const int32_t q = q_rising ? 10 + i : 100 - i;
    const Number denominator = Number{q} * post_divider;
    for (int32_t p = 500; p <= 2000; ++p) {
      Number numerator = target * denominator - reference * p;
      if (numerator < 0) numerator = -numerator;
      if (numerator * best_denominator < best_numerator * denominator) {
        best_numerator = numerator;
        best_denominator = denominator;
        best_q = q;
        best_p = p;
      }
    }
  }
  settings.QValue = best_q;
  settings.PValue = best_p;
}

// The post divider and the order of Q of the searched band that holds `setting` (2001..30000).
struct SearchedBand {
  int32_t post_divider = 4;
  bool q_rising = false;
};
inline SearchedBand BandOf(int32_t setting) {
  if (setting <= 4000) return {25, false};
  if (setting <= 10000) return {10, true};
  if (setting <= 20000) return {5, false};
  return {4, false};
}

// The scan at the nominal 10000 kHz reference aimed at 4 x `setting` kHz: the error
// |4 s - 10000 P / (Q D)| kHz.
inline void FullScan(SynthSettings& settings, int32_t setting, int32_t post_divider,
                     bool q_rising) {
  ScanPairs<int64_t>(settings, post_divider, q_rising, 4 * int64_t{setting}, 10000);
}

// The whole band table, with the full scan in the searched bands.
inline void FullScanFindPllSettings(SynthSettings& settings, int32_t setting) {
  if (setting < 20 || setting > 30000) return;
  if (setting <= 59) {
    // 2500 / s to the nearest integer, a half going to the even neighbour.
    int32_t divider = 2500 / setting;
    const int32_t twice_rest = 2 * (2500 % setting);
    if (twice_rest > setting || (twice_rest == setting && divider % 2 == 1)) ++divider;
    settings = {128 + divider, 1000, 40};
  } else if (setting <= 800) {
    settings = {125, 2 * setting, 40};
  } else if (setting <= 2000) {
    settings = {50, setting, 50};
  } else if (setting <= 4000) {
    FullScan(settings, setting, 25, false);
  } else if (setting <= 10000) {
    FullScan(settings, setting, 10, true);
  } else if (setting <= 20000) {
    FullScan(settings, setting, 5, false);
  } else {
    FullScan(settings, setting, 4, false);
  }
}

// The same scan aimed to the Hz: every pair for the band of `setting` (2001..30000 kHz), target
// 4 x setting_hz Hz, errors |4 h Q D - 10^7 P| / (Q D) Hz compared by cross-multiplying, the
// best error starting at 10000 kHz.
inline void FullScanHz(SynthSettings& settings, int32_t setting, int64_t setting_hz) {
  const SearchedBand band = BandOf(setting);
  ScanPairs<int64_t>(settings, band.post_divider, band.q_rising, 4 * setting_hz, 10'000'000);
}

// The same scan for a module whose reference runs at `reference_mhz` (mHz), aimed at
// `target_mhz` (4 x the wanted frequency, in mHz): every pair for the band of `setting`, errors
// |T Q D - R P| / (Q D) compared by cross-multiplying in 128 bits, the best error starting at
// the reference itself.
inline void FullScanAt(SynthSettings& settings, int32_t setting, int64_t target_mhz,
                       int64_t reference_mhz) {
  __extension__ typedef __int128 Wide;
  const SearchedBand band = BandOf(setting);
  ScanPairs<Wide>(settings, band.post_divider, band.q_rising, Wide{target_mhz},
                  Wide{reference_mhz});
}

}  // namespace varnel2::reference
