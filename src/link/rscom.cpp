#include "link/rscom.h"

#include <cstdlib>

namespace varnel2 {

bool Rscom::ComOpen(std::string_view config) {
  if (handle_ == ComHandleState::kOpen) port_.Close();
  const std::string_view device_name = config.substr(0, config.find(':'));
  const std::string path = SerialDevicePath(device_name);
  handle_ = !path.empty() && port_.Open(path) ? ComHandleState::kOpen : ComHandleState::kInvalid;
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
  return handle_ == ComHandleState::kOpen && port_.SetDtr(level != 0);
}

bool Rscom::ComSetRts(int level) {
  return handle_ == ComHandleState::kOpen && port_.SetRts(level != 0);
}

double Rscom::ElapsedMs() { return static_cast<double>(counter_.Ticks()) * kMsPerTick; }

void Rscom::DelayMs(double duration_ms) {
  const double start = ElapsedMs();
  double now;
  do {
    now = ElapsedMs();
  } while (start + duration_ms > now);
}

std::string SerialDevicePath(std::string_view device_name) {
  if (device_name.size() < 4 || device_name.substr(0, 3) != "COM") return {};
  const std::string_view digits = device_name.substr(3);
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || number > 10) return {};
    number = number * 10 + (c - '0');
  }
  if (digits[0] == '0' || number < 1 || number > 10) return {};
#ifdef _WIN32
  return "\\\\.\\COM" + std::to_string(number);
#else
  const std::string variable = "VARNEL2_COM" + std::to_string(number);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') {
    return mapped;
  }
  return "/dev/ttyS" + std::to_string(number - 1);
#endif
}

}  // namespace varnel2
