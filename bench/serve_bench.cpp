// varnel2ctl serve's work for one tuning, end to end over loopback TCP: a client writes
// "F 6075000" (or a frequency off the whole kHz; two in turn, so that each sends its frame),
// the server parses it, finds the PLL settings, builds and sends the 317-byte frame to the
// virtual module (which decodes it, as --link sim does) and answers "RPRT 0". The sleeper does
// not sleep, so the 10 ms pause the synthesizer needs is left out; what remains is the server's
// own cost per command. A second benchmark runs several clients at once and reports the
// server's resident memory before and after. A third times the poll every radio program
// sends, "f", side by side with Hamlib's own rigctld (its dummy rig, "rigctld -m 1") when that
// is installed: the same client loop, one exchange with each in turn.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_seams.h"
#include "bus/bus.h"
#include "bus/link_stack.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "remote/rig_server.h"
#include "remote/synthesizer_rig.h"
#include "sim/sim.h"
#include "sim_serve.h"

namespace varnel2 {
namespace {

using bench::ConnectClient;
using bench::Exchange;

// The server with the virtual module on a UM232R link, in a thread of its own with its own
// event loop, as varnel2ctl serve --link sim runs it.
class ServerThread {
 public:
  ServerThread() {
    std::promise<quint16> bound;
    std::future<quint16> port = bound.get_future();
    thread_ = std::thread([this, &bound] {
      bench::SimServe serve(0, true);
      std::string error;
      QEventLoop loop;
      loop_ = &loop;
      bound.set_value(serve.server->Listen(QHostAddress(QHostAddress::LocalHost), 0, &error)
                          ? serve.server->port()
                          : 0);
      loop.exec();
      serve.server->Close();
    });
    port_ = port.get();
  }
  ~ServerThread() {
    QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
    thread_.join();
  }
  quint16 port() const { return port_; }

  // The server thread's CPU time so far, in ns: its own cost, whatever else the machine runs.
  int64_t CpuNs() {
    clockid_t clock = 0;
    timespec now{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &now) != 0) {
      return 0;
    }
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }

 private:
  std::thread thread_;
  QEventLoop* loop_ = nullptr;
  quint16 port_ = 0;
};

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "serve_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

void BM_SetFrequencyRoundTrip(benchmark::State& state) {
  Application();
  ServerThread server;
  const int fd = ConnectClient(server.port());
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  // Two frequencies in turn: the same registers twice in a row would send no frame.
  const std::string lines[] = {"F " + std::to_string(state.range(0)) + "\n",
                               "F " + std::to_string(state.range(0) - 7000) + "\n"};
  std::string answer;
  size_t turn = 0;
  const int64_t server_start_ns = server.CpuNs();
  for (auto _ : state) {
    if (!Exchange(fd, lines[turn++ % 2], &answer) || answer != "RPRT 0\n") {
      state.SkipWithError(("unexpected answer: " + answer).c_str());
      break;
    }
  }
  // The server's CPU time per round trip; with the client's (the CPU column) it is what one
  // round trip costs on an idle machine, apart from the wake-ups.
  state.counters["server_cpu_us"] =
      benchmark::Counter(static_cast<double>(server.CpuNs() - server_start_ns) / 1000.0,
                         benchmark::Counter::kAvgIterations);
  close(fd);
}
// A fixed-formula band and the searched bands with Q rising and falling, at whole kHz and
// aimed to the Hz.
BENCHMARK(BM_SetFrequencyRoundTrip)
    ->Arg(801000)
    ->Arg(6075000)
    ->Arg(29992000)
    ->Arg(7074123)
    ->Arg(14074000)
    ->Arg(29991501)
    ->Unit(benchmark::kMicrosecond);

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      break;
    }
  }
  return value;
}

// Eight clients each tune and read back in turn; every iteration is one F and one f from each.
void BM_SeveralClientsMemory(benchmark::State& state) {
  Application();
  ServerThread server;
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(ConnectClient(server.port()));
  std::string answer;
  long rss_before = -1;
  int64_t round = 0;
  for (auto _ : state) {
    for (size_t c = 0; c < clients.size(); ++c) {
      const int64_t khz = 100 + (round + static_cast<int64_t>(c) * 7) % 1900;
      if (!Exchange(clients[c], "F " + std::to_string(khz * 1000) + "\n", &answer) ||
          answer != "RPRT 0\n" || !Exchange(clients[c], "f\n", &answer)) {
        state.SkipWithError("unexpected answer");
        break;
      }
    }
    // Measured after the first round, when every buffer has been allocated once.
    if (round++ == 0) rss_before = ResidentKib();
  }
  const long rss_after = ResidentKib();
  for (const int fd : clients) close(fd);
  state.counters["rss_before_kib"] = static_cast<double>(rss_before);
  state.counters["rss_after_kib"] = static_cast<double>(rss_after);
  state.counters["rss_growth_kib"] = static_cast<double>(rss_after - rss_before);
}
BENCHMARK(BM_SeveralClientsMemory)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// A port that nothing listens on just now; 0 when none can be had.
quint16 FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  quint16 port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Hamlib's rigctld with its dummy rig on a free loopback port, in a home of its own; stopped
// when it goes out of scope. fd() is a connected client, -1 when rigctld is not installed or
// did not come up.
class Rigctld {
 public:
  Rigctld() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("rigctld"));
    const quint16 port = FreePort();
    if (program.isEmpty() || port == 0 || !home_.isValid()) return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home_.path());
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program,
                   {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-T"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("-t"), QString::number(port)});
    if (!process_.waitForStarted(10000)) return;
    // It listens once its rig is open.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fd_ < 0 && std::chrono::steady_clock::now() < end) {
      fd_ = ConnectClient(port);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Rigctld() {
    if (fd_ >= 0) close(fd_);
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(5000);
    }
  }
  int fd() const { return fd_; }

 private:
  QTemporaryDir home_;
  QProcess process_;
  int fd_ = -1;
};

// One "f" round trip to this server and one to rigctld per iteration, timed apart; the counters
// give each in microseconds and serve_over_rigctld, their ratio (below 1: this server answers
// sooner). Without rigctld only this server is timed and the label says so.
void BM_GetFrequencyAgainstRigctld(benchmark::State& state) {
  Application();
  ServerThread server;
  const int fd = ConnectClient(server.port());
  std::string answer;
  // Tuned first, so that "f" answers the frequency the module was given, as in use.
  if (fd < 0 || !Exchange(fd, "F 14074000\n", &answer) || answer != "RPRT 0\n") {
    state.SkipWithError("the server does not answer");
    if (fd >= 0) close(fd);
    return;
  }
  Rigctld rigctld;
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  Clock::duration theirs{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool ours_answered = Exchange(fd, "f\n", &answer) && answer == "14074074\n";
    const Clock::time_point middle = Clock::now();
    const bool theirs_answered = rigctld.fd() < 0 || Exchange(rigctld.fd(), "f\n", &answer);
    ours += middle - start;
    theirs += Clock::now() - middle;
    if (!ours_answered || !theirs_answered) {
      state.SkipWithError(("unexpected answer: " + answer).c_str());
      break;
    }
  }
  const auto microseconds = [](Clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count();
  };
  state.counters["serve_us"] =
      benchmark::Counter(microseconds(ours), benchmark::Counter::kAvgIterations);
  if (rigctld.fd() >= 0) {
    state.counters["rigctld_us"] =
        benchmark::Counter(microseconds(theirs), benchmark::Counter::kAvgIterations);
    state.counters["serve_over_rigctld"] = microseconds(ours) / microseconds(theirs);
  } else {
    state.SetLabel("rigctld is not installed (Debian package libhamlib-utils): serve alone");
  }
  close(fd);
}
BENCHMARK(BM_GetFrequencyAgainstRigctld)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace varnel2
