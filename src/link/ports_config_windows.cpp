// COMn on Windows is the system's own port of that name; there is no ports file.

#include "link/ports_config.h"

namespace varnel2 {

PortsConfig LoadPortsConfig() { return {}; }

ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& /*config*/) {
  const int number = ComPortNumber(device_name);
  if (number == 0) return {};
  // The device namespace reaches every COM name; a plain "COM10" would name a file.
  return {"\\\\.\\COM" + std::to_string(number), PortSource::kDefault, {}};
}

}  // namespace varnel2
