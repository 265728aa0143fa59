#pragma once

// Serial port control lines.
//
// Wiring: RTS = bus clock, DTR = bus data. Nothing else of the port is used; no byte is ever
// sent or received.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "link/seams.h"

namespace varnel2 {

// The three states of the port handle: none (start, after ComClose), the invalid value left
// by an open that failed, and an open port.
enum class ComHandleState { kNone, kInvalid, kOpen };

// A line change that did not reach the port.
struct LineFailure {
  const char* line = "";  // "RTS" or "DTR"
  std::string device;     // the device the port was opened as
  int error = 0;          // the system's error number; 0 when it gave none
};

class Rscom {
 public:
  // Fixed milliseconds per tick; the counter's frequency is never asked for.
  static constexpr double kMsPerTick = 0.000838;

  // Maps a port name ("COM3") to the device ComOpen opens; empty opens nothing.
  using DevicePathFunction = std::function<std::string(std::string_view device_name)>;

  Rscom(SerialPort& port, TickCounter& counter) : port_(port), counter_(counter) {}

  // Replaces SerialDevicePath as the name's mapping, for the ports file or a device named
  // on the command line.
  void SetDevicePaths(DevicePathFunction device_path) { device_path_ = std::move(device_path); }

  // Opens the port named before the first colon of config ("COM3:9600,N,8,1"), closing any
  // open one first. True when the port opened and took its settings; otherwise no port is
  // open afterwards (a port that refused its settings is released again).
  bool ComOpen(std::string_view config);
  bool ComSetTimeouts(uint32_t constant_ms);
  void ComClose();
  // Nonzero raises the line, zero lowers it. Without an open port nothing happens.
  bool ComSetDtr(int level);
  bool ComSetRts(int level);
  double ElapsedMs();
  // Busy-waits on the counter, without sleeping or yielding.
  void DelayMs(double duration_ms);

  ComHandleState ComHandle() const { return handle_; }

  // The first line change that failed since the port was opened or the failure was last
  // cleared. The bus is not told: it runs its frame to the end, as the window expects, and
  // whoever sent the frame asks here afterwards.
  const std::optional<LineFailure>& FirstLineFailure() const { return line_failure_; }
  void ClearLineFailure() { line_failure_.reset(); }

 private:
  bool Noted(bool changed, const char* line);

  SerialPort& port_;
  TickCounter& counter_;
  DevicePathFunction device_path_;
  ComHandleState handle_ = ComHandleState::kNone;
  std::string open_path_;
  std::optional<LineFailure> line_failure_;
};

// "cannot change the RTS line of "/dev/ttyUSB0": Input/output error"
std::string LineFailureText(const LineFailure& failure);

// Whether a failed line change's error means the device itself is gone (a USB adapter pulled
// out, a port hung up): EIO, ENODEV or ENXIO. Then only closing the port and opening the
// device again can bring the link back; a serial backend maps its system's errors to these.
bool DeviceGone(int error);

// Maps a device name "COM1".."COM10" to what the platform opens without a ports file: on
// Linux the path in VARNEL2_COMn when that is set, else /dev/ttyS<n-1>; on Windows the device
// namespace name. Any other name gives an empty text, which no port opens. ResolveSerialPort
// (link/ports_config.h) adds the ports file.
std::string SerialDevicePath(std::string_view device_name);

}  // namespace varnel2
