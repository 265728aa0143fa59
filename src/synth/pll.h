#pragma once

// PLL parameter search. The synthesizer runs at 10000 kHz x P / Q / post divider and is aimed
// at four times the setting; the program shows a quarter of it.

#include <cstdint>

namespace varnel2 {

struct SynthSettings {
  int32_t PostDivider = 0;
  int32_t PValue = 0;
  int32_t QValue = 0;
};

// Updates settings for a setting in kHz. Settings outside 20..30000 leave them unchanged.
// In the searched bands (2001..30000) the result is the first (Q, P) pair in the band's scan
// order with the least exact error.
void FindPllSettings(SynthSettings& settings, int32_t setting);

// The frequency in kHz that the settings in force give, rounded half to even. Settings of 60
// and above use P, Q and the post divider; 20..59 use 2500 over the post divider's low seven
// bits; outside 20..30000 the formula of the band that produced the settings in force. Zero
// settings (no search has run yet) give 0.
int32_t AchievedFrequency(const SynthSettings& settings, int32_t setting);

// Rounds numerator / denominator (both positive) to the nearest integer, halves to even.
int64_t RoundHalfEven(int64_t numerator, int64_t denominator);

}  // namespace varnel2
