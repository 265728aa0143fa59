// The ExtIO DLL's host calls while the link is slow: SetHWLO must return at once (within 1 ms)
// whatever frame is on the bus, and a burst of requests must send no more frames than the link
// carries and end on the last request. The links are slowed at their seams to the pace of real
// ones: a USB serial adapter's modem-line call (about 0.1 ms each, 317 of them per frame) and an
// FTDI adapter opened and closed for every frame (about 20 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "extio/extio_device.h"
#include "link/system_clock.h"
#include "sim/sim.h"
#include "synth/pll.h"

namespace varnel2::bench {
namespace {

using Clock = std::chrono::steady_clock;

// What the slow links received, shared with the benchmark's thread.
struct Received {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> adapter_frames;
  std::vector<sim::LineLevels> serial_levels;
  std::atomic<int> frames{0};
};

class SlowSerialPort : public SerialPort {
 public:
  explicit SlowSerialPort(std::shared_ptr<Received> received) : received_(std::move(received)) {}
  bool Open(const std::string&) override { return true; }
  bool ApplySettings() override { return true; }
  bool SetTimeouts(const CommTimeouts&) override { return true; }
  bool SetRts(bool high) override { return Line(&levels_.scl, high); }
  bool SetDtr(bool high) override { return Line(&levels_.sda, high); }
  void Close() override {}

 private:
  bool Line(bool* line, bool high) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    *line = high;
    std::lock_guard<std::mutex> lock(received_->mutex);
    received_->serial_levels.push_back(levels_);
    return true;
  }
  std::shared_ptr<Received> received_;
  sim::LineLevels levels_{false, false};
};

class SlowFtdiLibrary : public FtdiLibrary {
 public:
  explicit SlowFtdiLibrary(std::shared_ptr<Received> received) : received_(std::move(received)) {}
  FtStatus Open(int, FtHandle* handle) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    *handle = &token_;
    return 0;
  }
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return 0; }
  FtStatus SetBaudRate(FtHandle, uint32_t) override { return 0; }
  FtStatus Write(FtHandle, const uint8_t* data, uint32_t count, uint32_t* written) override {
    // 614400 pin images a second, and a USB transfer's latency.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + count * 1000000 / 614400));
    std::lock_guard<std::mutex> lock(received_->mutex);
    received_->adapter_frames.emplace_back(data, data + count);
    ++received_->frames;
    *written = count;
    return 0;
  }
  FtStatus Close(FtHandle) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }

 private:
  std::shared_ptr<Received> received_;
  int token_ = 0;
};

enum LinkKindArg { kSerial = 0, kUsb = 1 };

std::unique_ptr<extio::ExtioDevice> MakeDevice(int kind, std::shared_ptr<Received> received) {
  extio::LinkServices services;
  services.serial_port = [received] { return std::make_unique<SlowSerialPort>(received); };
  services.ftdi_library = [received](const std::string&, const std::string&) {
    return std::make_unique<SlowFtdiLibrary>(received);
  };
  services.tick_counter = [] { return std::make_unique<SteadyTickCounter>(); };
  services.sleeper = [] { return std::make_unique<ThreadSleeper>(); };
  auto device = std::make_unique<extio::ExtioDevice>(std::move(services), "", nullptr);
  device->SetSetting(0, kind == kSerial ? "COM3" : "um232r");
  device->SetSetting(3, "0");
  device->Init();
  return device;
}

// The LO the last frame the link received programs; 0 when none.
int64_t LastProgrammedLoHz(int kind, Received& received) {
  std::lock_guard<std::mutex> lock(received.mutex);
  sim::DecodeResult decoded;
  if (kind == kSerial) {
    decoded = sim::DecodeLines(received.serial_levels, sim::LineLevels{false, false});
  } else {
    std::vector<uint8_t> all;
    for (const auto& frame : received.adapter_frames)
      all.insert(all.end(), frame.begin(), frame.end());
    decoded = sim::DecodeLines(sim::LevelsFromPinImages(all, 11));
  }
  sim::VirtualModule module;
  sim::ApplyTransactions(module, decoded.transactions);
  const std::optional<sim::Ratio> output = module.OutputFrequency();
  return output ? RoundHalfEven(output->numerator * 1000, output->denominator * 4) : 0;
}

int FramesOf(int kind, Received& received) {
  if (kind == kUsb) return received.frames.load();
  std::lock_guard<std::mutex> lock(received.mutex);
  return static_cast<int>(received.serial_levels.size() / 317);
}

// One SetHWLO while the worker is in the middle of a frame (a request every millisecond keeps
// the worker busy with frame after frame); only the call is timed. The longest call is reported
// (max_ms) and must stay under 1 ms.
void BM_SetHwloWhileAFrameIsOnTheBus(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  auto received = std::make_shared<Received>();
  auto device = MakeDevice(kind, received);
  device->Start(7050000);
  int64_t lo = 7051000;
  double longest_ms = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto before = Clock::now();
    const int64_t result = device->SetLo(lo);
    const auto after = Clock::now();
    benchmark::DoNotOptimize(result);
    const double seconds = std::chrono::duration<double>(after - before).count();
    state.SetIterationTime(seconds);
    longest_ms = std::max(longest_ms, seconds * 1000);
    lo = lo >= 7200000 ? 7051000 : lo + 1000;
  }
  device->Stop();
  state.counters["max_ms"] = longest_ms;
  state.counters["frames_meanwhile"] = FramesOf(kind, *received);
  if (longest_ms >= 1.0) state.SkipWithError("a SetHWLO took 1 ms or more");
}
BENCHMARK(BM_SetHwloWhileAFrameIsOnTheBus)
    ->Arg(kSerial)
    ->Arg(kUsb)
    ->Iterations(2000)
    ->UseManualTime();

// 100 SetHWLO in one second (a mouse wheel turned for a second): frames sent, the most the link
// could have carried in that time (one frame's time measured alone), and whether the last one
// programmed is the last request.
void BM_BurstOf100InOneSecond(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  double frames_sent = 0, frames_carried = 0, longest_ms = 0, frame_ms_seen = 0;
  bool ended_on_last = true;
  for (auto _ : state) {
    // One frame alone: how long the link takes for it.
    auto single = std::make_shared<Received>();
    auto alone = MakeDevice(kind, single);
    const auto frame_started = Clock::now();
    alone->Start(7050000);
    alone->WaitIdle(10000);
    const double frame_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - frame_started).count();
    alone->Stop();

    auto received = std::make_shared<Received>();
    auto device = MakeDevice(kind, received);
    const auto started = Clock::now();
    device->Start(7050000);
    int64_t last = 0;
    for (int i = 1; i < 100; ++i) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(10 * i));
      last = 7050000 + 1000 * i;
      const auto before = Clock::now();
      device->SetLo(last);
      longest_ms = std::max(
          longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    device->WaitIdle(10000);
    const double burst_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    device->Stop();
    frames_sent = FramesOf(kind, *received);
    // Frames back to back for the whole burst, and one more for a frame's time measured alone
    // on a loaded machine.
    frames_carried = std::ceil(burst_ms / frame_ms) + 1;
    frame_ms_seen = frame_ms;
    SynthSettings settings;
    FindPllSettingsHz(settings, static_cast<int32_t>(last / 1000), last);
    ended_on_last =
        ended_on_last && LastProgrammedLoHz(kind, *received) == TrueFrequencyHz(settings);
  }
  state.counters["frame_ms"] = frame_ms_seen;
  state.counters["frames_sent"] = frames_sent;
  state.counters["frames_link_carries"] = frames_carried;
  state.counters["max_ms"] = longest_ms;
  if (!ended_on_last) state.SkipWithError("the burst did not end on its last request");
  if (frames_sent > frames_carried) state.SkipWithError("more frames than the link carries");
}
BENCHMARK(BM_BurstOf100InOneSecond)
    ->Arg(kSerial)
    ->Arg(kUsb)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel2::bench
