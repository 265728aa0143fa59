#pragma once

// What the server benchmarks share: varnel2ctl serve --link sim on the UM232R link (the
// synthesizer rig over the virtual module, which decodes every frame a command sent), and a
// blocking loopback client that talks to it.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "bench_seams.h"
#include "bus/link_stack.h"
#include "remote/rig_server.h"
#include "remote/synthesizer_rig.h"
#include "sim/sim.h"

namespace varnel2::bench {

// The server is made but not listening. After each command what the virtual module received is
// decoded, as serve does before it prints it; with `frequency_line` the line serve prints is
// also made (and not printed).
struct SimServe {
  SimServe(int32_t offset_khz, bool frequency_line) {
    stack.UseLink(11);
    rig.emplace(stack.bus, sleeper, offset_khz, 127, [this] { return dialog.shown; });
    server.emplace(
        *rig,
        [this, frequency_line] {
          if (library.frames.empty()) return;
          sim::VirtualModule module;
          const sim::DecodeResult decoded = library.Decode(11);
          benchmark::DoNotOptimize(sim::ApplyTransactions(module, decoded.transactions));
          if (frequency_line) benchmark::DoNotOptimize(sim::FrequencyLine(module));
          library.frames.clear();
        },
        log, "");
  }

  NoSerialPort serial;
  FastTickCounter counter;
  NoSleeper sleeper;
  sim::SimFtdiLibrary library;
  CountingDialog dialog;
  LinkStack stack{serial, counter, library, dialog};
  std::optional<remote::SynthesizerRig> rig;
  std::ofstream log{"/dev/null"};
  std::optional<remote::RigServer> server;
};

// A blocking client socket with Nagle off; -1 when it cannot connect.
inline int ConnectClient(quint16 port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends a line and reads its one-line answer.
inline bool Exchange(int fd, const std::string& line, std::string* answer) {
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  answer->clear();
  char buffer[256];
  while (answer->empty() || answer->back() != '\n') {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    answer->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace varnel2::bench
