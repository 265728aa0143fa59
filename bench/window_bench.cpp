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

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/seams.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

class NoSerialPort : public SerialPort {
 public:
  bool Open(const std::string&) override { return false; }
  bool ApplySettings() override { return false; }
  bool SetTimeouts(const CommTimeouts&) override { return false; }
  bool SetRts(bool) override { return false; }
  bool SetDtr(bool) override { return false; }
  void Close() override {}
};

// Start-up programs over the default serial link, whose waits read the counter until it has
// moved on: a large step ends each wait at the first read.
class FastTickCounter : public TickCounter {
 public:
  int64_t Ticks() override { return ticks_ += 1000; }

 private:
  int64_t ticks_ = 0;
};

class NoSleeper : public Sleeper {
 public:
  void Sleep(uint32_t) override {}
};

class InstantFtdiLibrary : public FtdiLibrary {
 public:
  FtStatus Open(int, FtHandle* handle) override {
    *handle = &device_;
    return 0;
  }
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return 0; }
  FtStatus SetBaudRate(FtHandle, uint32_t) override { return 0; }
  FtStatus Write(FtHandle, const uint8_t*, uint32_t count, uint32_t* written) override {
    bytes_written += count;
    *written = count;
    return 0;
  }
  FtStatus Close(FtHandle) override { return 0; }
  uint64_t bytes_written = 0;

 private:
  int device_ = 0;
};

class CountingDialog : public ErrorDialog {
 public:
  void ShowError(const std::string&) override { ++shown; }
  int shown = 0;
};

class NoFileChooser : public ImageFileChooser {
 public:
  std::optional<std::string> ChooseImageFile() override { return std::nullopt; }
};

QApplication& Application() {
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

// state.range(0) is the setting; each iteration moves the slider between it and the next one.
void BM_FrequencySliderPosition(benchmark::State& state) {
  Application();
  NoSerialPort port;
  FastTickCounter counter;
  NoSleeper sleeper;
  InstantFtdiLibrary ftdi;
  CountingDialog dialog;
  NoFileChooser chooser;
  Rscom rscom(port, counter);
  D2xxUnit adapter(ftdi, dialog);
  Bus bus(rscom, adapter);
  TForm1 form(FormServices{rscom, bus, sleeper, dialog, chooser});
  form.RadioButton11->click();
  const int32_t setting = static_cast<int32_t>(state.range(0));
  int32_t next = form.ScrollBar1->Position() == setting ? setting + 1 : setting;
  for (auto _ : state) {
    form.ScrollBar1->setSliderPosition(next);
    next = next == setting ? setting + 1 : setting;
  }
  if (dialog.shown != 0 || bus.LinkMode != 11) state.SkipWithError("the window did not program");
  state.counters["bytes_per_position"] =
      benchmark::Counter(static_cast<double>(ftdi.bytes_written) / state.iterations());
}
BENCHMARK(BM_FrequencySliderPosition)
    ->Arg(100)
    ->Arg(1500)
    ->Arg(6063)
    ->Arg(29999)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnel2
