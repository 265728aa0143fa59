// The window's server (varnel2 --serve) beside varnel2ctl serve's, in one run: both servers
// live in the one event loop of the program's main thread, as the window's does, each over a
// virtual module that decodes every frame it receives, as --link sim does; a client on
// another thread sends the same line to each in turn over loopback TCP, and each exchange is
// timed apart, with the turn of the event loop that follows it (the window's repaint of what it
// moved). "F" goes to two frequencies off the whole kHz in turn, so that every command
// sends its 317-byte frame; "f" is the poll every radio program sends. The counters give each
// round trip in microseconds and window_over_serve, their ratio. The sleeper does not sleep
// (the synthesizer's 10 ms pause is left out). The window is real, on the offscreen platform,
// and the slider and label it moves are part of its cost.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_seams.h"
#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "remote/rig_server.h"
#include "remote/synthesizer_rig.h"
#include "sim/live_module.h"
#include "sim/sim.h"
#include "sim_serve.h"
#include "ui/tform1.h"
#include "ui/window_server.h"
#include "window_seams.h"

namespace varnel2 {
namespace {

using bench::ConnectClient;
using bench::CountingDialog;
using bench::Exchange;
using bench::FastTickCounter;
using bench::NoFileChooser;
using bench::NoSleeper;

// Runs `work` on the main thread, whose event loop serves, and waits for it.
void OnMainThread(const std::function<void()>& work) {
  QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

// varnel2ctl serve --link sim, started as serve starts with nothing kept: the window's start-up
// frequency, with the offset.
struct ServeSide : bench::SimServe {
  ServeSide() : SimServe(12, false) { rig->Start({6060000 + 12000, 6060 + 12}); }
};

// varnel2 --serve --link sim on the UM232R button: the window over the live virtual module,
// which decodes each frame as it arrives.
struct WindowSide {
  sim::LiveModule module{[this] { return bus.LinkMode; }};
  FastTickCounter counter;
  NoSleeper sleeper;
  CountingDialog dialog;
  CountingDialog exception_box;
  NoFileChooser chooser;
  Rscom rscom{module.serial_port(), counter};
  D2xxUnit adapter{module.ftdi_library(), dialog};
  Bus bus{rscom, adapter};
  std::optional<TForm1> form;
  std::ofstream log{"/dev/null"};
  std::optional<WindowServer> server;

  WindowSide() {
    form.emplace(FormServices{.rscom = rscom,
                              .bus = bus,
                              .sleeper = sleeper,
                              .exception_box = exception_box,
                              .open_dialog = chooser});
    form->show();
    form->RadioButton11->click();
    // What it received is read, as the module's window reads it after each step.
    module.on_input = [this] { benchmark::DoNotOptimize(module.Report()); };
    server.emplace(*form, log);
  }
};

// Both servers listening on free loopback ports, each with one client connected.
class SideBySide {
 public:
  SideBySide() {
    OnMainThread([this] {
      serve_.emplace();
      window_.emplace();
      std::string error;
      if (serve_->server->Listen(QHostAddress(QHostAddress::LocalHost), 0, &error)) {
        serve_port_ = serve_->server->port();
      }
      if (window_->server->Listen(QHostAddress(QHostAddress::LocalHost), 0, &error)) {
        window_port_ = window_->server->server().port();
      }
    });
    serve_fd_ = serve_port_ != 0 ? ConnectClient(serve_port_) : -1;
    window_fd_ = window_port_ != 0 ? ConnectClient(window_port_) : -1;
  }
  ~SideBySide() {
    if (serve_fd_ >= 0) close(serve_fd_);
    if (window_fd_ >= 0) close(window_fd_);
    OnMainThread([this] {
      window_.reset();
      serve_.reset();
    });
  }
  bool ok() const { return serve_fd_ >= 0 && window_fd_ >= 0; }
  int serve_fd() const { return serve_fd_; }
  int window_fd() const { return window_fd_; }
  int frames_failed() const { return serve_->dialog.shown + window_->dialog.shown; }

 private:
  std::optional<ServeSide> serve_;
  std::optional<WindowSide> window_;
  quint16 serve_port_ = 0;
  quint16 window_port_ = 0;
  int serve_fd_ = -1;
  int window_fd_ = -1;
};

// Each iteration sends the next of `lines` to serve, then to the window; both must give the
// same answer, and it must be `expected` when that is given.
void RoundTripsSideBySide(benchmark::State& state, const std::vector<std::string>& lines,
                          const char* expected) {
  SideBySide servers;
  if (!servers.ok()) {
    state.SkipWithError("a server does not listen or answer");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration serve_time{};
  Clock::duration window_time{};
  Clock::duration serve_after{};
  Clock::duration window_after{};
  std::string serve_answer;
  std::string window_answer;
  size_t turn = 0;
  // What a server left for the event loop after it answered (the window repaints what the
  // tuning moved) would be paid by the next exchange, whichever server that goes to: each
  // exchange is followed by a turn of the loop that runs it, timed as that server's.
  const auto settle = [](Clock::duration* into) {
    const Clock::time_point start = Clock::now();
    OnMainThread([] {});
    *into += Clock::now() - start;
  };
  for (auto _ : state) {
    const std::string& line = lines[turn++ % lines.size()];
    const Clock::time_point start = Clock::now();
    const bool serve_answered = Exchange(servers.serve_fd(), line, &serve_answer);
    serve_time += Clock::now() - start;
    settle(&serve_after);
    const Clock::time_point middle = Clock::now();
    const bool window_answered = Exchange(servers.window_fd(), line, &window_answer);
    window_time += Clock::now() - middle;
    settle(&window_after);
    if (!serve_answered || !window_answered || serve_answer != window_answer ||
        (expected != nullptr && serve_answer != expected)) {
      state.SkipWithError(("answers differ: " + serve_answer + " / " + window_answer).c_str());
      break;
    }
  }
  if (servers.frames_failed() != 0) state.SkipWithError("a frame failed");
  const auto microseconds = [](Clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count();
  };
  const auto average = [](double total) {
    return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  };
  // The round trip, and the loop's turn after it.
  state.counters["serve_us"] = average(microseconds(serve_time));
  state.counters["serve_after_us"] = average(microseconds(serve_after));
  state.counters["window_us"] = average(microseconds(window_time));
  state.counters["window_after_us"] = average(microseconds(window_after));
  // Each server's whole cost per command, the window's over serve's.
  state.counters["window_over_serve"] =
      microseconds(window_time + window_after) / microseconds(serve_time + serve_after);
}

void BM_TuneSideBySide(benchmark::State& state) {
  RoundTripsSideBySide(state, {"F 7074123\n", "F 7067123\n"}, "RPRT 0\n");
}
BENCHMARK(BM_TuneSideBySide)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PollSideBySide(benchmark::State& state) { RoundTripsSideBySide(state, {"f\n"}, nullptr); }
BENCHMARK(BM_PollSideBySide)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace varnel2

// The window needs the application's event loop on the main thread; the benchmarks run as the
// clients on a thread of their own.
int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QApplication app(argc, argv);
  // Each benchmark makes its window and closes it again.
  QApplication::setQuitOnLastWindowClosed(false);
  std::thread clients([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  app.exec();
  clients.join();
  return 0;
}
