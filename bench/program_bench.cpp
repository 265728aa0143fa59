// One frequency update on a USB link, as a slider change makes it: PLL search, the 317-byte
// frame and its send, with an adapter library that accepts everything at once and a sleeper
// that does not sleep. What is measured is the time beyond the pause the synthesizer needs.

#include <benchmark/benchmark.h>

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/seams.h"
#include "synth/pll.h"
#include "synth/program.h"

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

class ZeroTickCounter : public TickCounter {
 public:
  int64_t Ticks() override { return 0; }
};

class NoSleeper : public Sleeper {
 public:
  void Sleep(uint32_t) override {}
};

// Takes every call at once; keeps the last byte written so that the write is not idle work.
class InstantFtdiLibrary : public FtdiLibrary {
 public:
  FtStatus Open(int, FtHandle* handle) override {
    *handle = &device_;
    return 0;
  }
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return 0; }
  FtStatus SetBaudRate(FtHandle, uint32_t) override { return 0; }
  FtStatus Write(FtHandle, const uint8_t* data, uint32_t count, uint32_t* written) override {
    last_byte = count > 0 ? data[count - 1] : 0;
    bytes_written += count;
    *written = count;
    return 0;
  }
  FtStatus Close(FtHandle) override { return 0; }

  uint8_t last_byte = 0;
  uint64_t bytes_written = 0;

 private:
  int device_ = 0;
};

class NoDialog : public ErrorDialog {
 public:
  void ShowError(const std::string&) override {}
};

void BM_FrequencyUpdateOverUsb(benchmark::State& state) {
  NoSerialPort port;
  ZeroTickCounter counter;
  NoSleeper sleeper;
  InstantFtdiLibrary library;
  NoDialog dialog;
  Rscom rscom(port, counter);
  D2xxUnit adapter(library, dialog);
  Bus bus(rscom, adapter);
  bus.LinkMode = 11;
  bus.LineState = 255;
  SynthSettings settings;
  const auto setting = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    FindPllSettings(settings, setting);
    benchmark::DoNotOptimize(AchievedFrequency(settings, setting));
    ProgramSynthesizer(bus, sleeper, settings, 127);
    benchmark::DoNotOptimize(library.last_byte);
  }
  if (bus.FrameLength != 317) state.SkipWithError("the frame is not 317 bytes long");
  state.counters["frame_bytes"] = static_cast<double>(bus.FrameLength);
}
// A fixed-formula band, and the searched bands with Q rising and falling.
BENCHMARK(BM_FrequencyUpdateOverUsb)
    ->Arg(801)
    ->Arg(6063)
    ->Arg(29992)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnel2
