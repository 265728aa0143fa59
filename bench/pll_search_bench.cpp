// The shipping PLL search against the full scan of all 136591 (Q, P) pairs, over the same
// settings spread evenly across the searched bands 2001..30000. Both cases search every
// setting of the spread once per iteration, so their times compare directly.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "synth/full_scan_pll.h"
#include "synth/pll.h"

namespace varnel2 {
namespace {

constexpr int32_t kFirst = 2001;
constexpr int32_t kLast = 30000;
constexpr int32_t kCount = 100;

const std::vector<int32_t>& Spread() {
  static const std::vector<int32_t> settings = [] {
    std::vector<int32_t> spread;
    for (int32_t i = 0; i < kCount; ++i) {
      spread.push_back(kFirst + static_cast<int32_t>(int64_t{kLast - kFirst} * i / (kCount - 1)));
    }
    return spread;
  }();
  return settings;
}

template <void (*Find)(SynthSettings&, int32_t)>
void SearchSpread(benchmark::State& state) {
  SynthSettings settings;
  for (auto _ : state) {
    for (int32_t setting : Spread()) {
      Find(settings, setting);
      benchmark::DoNotOptimize(settings);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_FullScan(benchmark::State& state) {
  SearchSpread<reference::FullScanFindPllSettings>(state);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

void BM_FindPllSettings(benchmark::State& state) { SearchSpread<FindPllSettings>(state); }
BENCHMARK(BM_FindPllSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnel2
