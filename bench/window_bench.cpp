// The window's own work per slider position: ScrollBar1Change as a drag runs it (PLL search,
// the Freq text, the 317-byte frame and its send) on a USB link, with an adapter library that
// takes everything at once and a sleeper that does not sleep, so only the handler's time is
// left. Runs on the offscreen platform; painting, which Qt does after the handler, is not
// included.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench_seams.h"
#include "bus/bus.h"
#include "bus/link_stack.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/seams.h"
#include "ui/tform1.h"
#include "window_seams.h"

namespace varnel2 {
namespace {

using bench::InstantWindowServices;
using bench::OffscreenApplication;

// state.range(0) is the setting; each iteration moves the slider between it and the next one.
void BM_FrequencySliderPosition(benchmark::State& state) {
  OffscreenApplication("window_bench");
  InstantWindowServices seams;
  TForm1 form(seams.Services());
  form.RadioButton11->click();
  const int32_t setting = static_cast<int32_t>(state.range(0));
  int32_t next = form.ScrollBar1->Position() == setting ? setting + 1 : setting;
  for (auto _ : state) {
    form.ScrollBar1->setSliderPosition(next);
    next = next == setting ? setting + 1 : setting;
  }
  if (seams.dialog.shown != 0 || seams.stack.bus.LinkMode != 11)
    state.SkipWithError("the window did not program");
  state.counters["bytes_per_position"] =
      benchmark::Counter(static_cast<double>(seams.ftdi.bytes_written) / state.iterations());
}
BENCHMARK(BM_FrequencySliderPosition)
    ->Arg(100)
    ->Arg(1500)
    ->Arg(6063)
    ->Arg(29999)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnel2
