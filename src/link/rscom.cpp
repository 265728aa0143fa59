/*
 * Turns port names and line levels into calls on the SerialPort seam, with handle_ deciding which
 * calls get through. ComOpen must succeed before ComSetRts and ComSetDtr do anything; both pass
 * their result through Noted, which keeps the first failure until the next ComOpen or
 * ClearLineFailure. Delays run on the tick counter and need no open port.
 */
#include "link/rscom.h"

#include <cerrno>
#include <cstring>

#include "link/ports_config.h"

namespace varnel2 {

bool Rscom::ComOpen(std::string_view config) {
  if (handle_ == ComHandleState::kOpen) port_.Close();
  // Without a colon, find gives npos and the whole text is the name.
  const std::string_view device_name = config.substr(0, config.find(':'));
  const std::string path = device_path_ ? device_path_(device_name) : SerialDevicePath(device_name);
  // An empty path never reaches Open; it ends in kInvalid like a refused open.
  handle_ = !path.empty() && port_.Open(path) ? ComHandleState::kOpen : ComHandleState::kInvalid;
  open_path_ = path;
  line_failure_.reset();
  const bool applied = handle_ == ComHandleState::kOpen && port_.ApplySettings();
  ComSetTimeouts(10);
  // A port that refused its settings may still have flow control acting on its lines: let it
  // go, so that it counts as not open exactly when the caller is told it failed.
  if (handle_ == ComHandleState::kOpen && !applied) {
    port_.Close();
    handle_ = ComHandleState::kInvalid;
  }
  return applied;
}

bool Rscom::ComSetTimeouts(uint32_t constant_ms) {
  if (handle_ != ComHandleState::kOpen) return false;
  CommTimeouts timeouts;
  timeouts.ReadIntervalTimeout = 1;
  timeouts.ReadTotalTimeoutMultiplier = 1;
  timeouts.ReadTotalTimeoutConstant = constant_ms;
  timeouts.WriteTotalTimeoutMultiplier = 10;
  timeouts.WriteTotalTimeoutConstant = constant_ms;
  return port_.SetTimeouts(timeouts);
}

void Rscom::ComClose() {
  if (handle_ == ComHandleState::kOpen) port_.Close();
  handle_ = ComHandleState::kNone;
}

bool Rscom::ComSetDtr(int level) {
  // The && keeps a call without an open port from being recorded as a line failure.
  return handle_ == ComHandleState::kOpen && Noted(port_.SetDtr(level != 0), "DTR");
}

bool Rscom::ComSetRts(int level) {
  return handle_ == ComHandleState::kOpen && Noted(port_.SetRts(level != 0), "RTS");
}

bool Rscom::Noted(bool changed, const char* line) {
  // LineError is read at once, before another line change can replace it.
  if (!changed && !line_failure_) line_failure_ = LineFailure{line, open_path_, port_.LineError()};
  return changed;
}

std::string LineFailureText(const LineFailure& failure) {
  std::string text =
      std::string("cannot change the ") + failure.line + " line of \"" + failure.device + "\"";
  text += failure.error != 0 ? std::string(": ") + std::strerror(failure.error)
                             : std::string(": the port refused it");
  return text;
}

bool DeviceGone(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

double Rscom::ElapsedMs() { return static_cast<double>(counter_.Ticks()) * kMsPerTick; }

void Rscom::DelayMs(double duration_ms) {
  const double start = ElapsedMs();
  double now;
  // The counter is read at least once, so a zero duration returns immediately; started at tick 0,
  // 10 ms ends at tick 11934.
  do {
    now = ElapsedMs();
  } while (start + duration_ms > now);
}

std::string SerialDevicePath(std::string_view device_name) {
  // The empty PortsConfig keeps ports file entries out of this mapping.
  return ResolveSerialPort(device_name, PortsConfig{}).path;
}

}  // namespace varnel2
