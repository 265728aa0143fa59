// Memory for a start with a long line in init.txt: the window is built over a settings file
// whose first line is state.range(0) MiB long, and the peak resident memory it added is
// reported against the file's size (the goal: a small multiple of it, where a 10 MiB line once
// took some 400 MiB). Runs on the offscreen platform, in a fresh temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>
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

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
long StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Lets the peak start again from what is resident now (Linux 4.0 and later).
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

void BM_StartWithALongLine(benchmark::State& state) {
  OffscreenApplication("settings_load_bench");
  QTemporaryDir directory;
  const QString previous = QDir::currentPath();
  if (!directory.isValid() || !QDir::setCurrent(directory.path())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const size_t line_bytes = static_cast<size_t>(state.range(0)) << 20;
  {
    std::ofstream file("init.txt", std::ios::binary);
    file << std::string(line_bytes, '7') << "\r\n30000\r\n";
  }
  InstantWindowServices seams;
  long added_kib = 0;
  for (auto _ : state) {
    if (!ResetPeak()) {
      state.SkipWithError("the peak memory cannot be reset here");
      break;
    }
    const long before = StatusKib("VmRSS");
    {
      TForm1 form(seams.Services());
      benchmark::DoNotOptimize(form.Edit6->Text().size());
    }
    added_kib = std::max(added_kib, StatusKib("VmHWM") - before);
  }
  QDir::setCurrent(previous);
  state.counters["peak_added_MiB"] = static_cast<double>(added_kib) / 1024.0;
  state.counters["peak_per_file_byte"] =
      static_cast<double>(added_kib) * 1024.0 / static_cast<double>(line_bytes);
}
BENCHMARK(BM_StartWithALongLine)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel2
