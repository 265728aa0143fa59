// COMn on Windows is the system's own port of that name; there is no ports file, and the
// program's folder is under the user's roaming application data.

#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include "link/ports_config.h"

namespace varnel2 {

std::string ConfigDirectory() {
  // The variable first, as the rest of the system finds the folder; the shell's answer when a
  // stripped environment lacks it.
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableA("APPDATA", path, sizeof path);
  if (length > 0 && length < sizeof path) return std::string(path, length) + "\\Varnel2";
  if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) {
    return std::string(path) + "\\Varnel2";
  }
  return {};
}

PortsConfig LoadPortsConfig() { return {}; }

ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& /*config*/) {
  const int number = ComPortNumber(device_name);
  if (number == 0) return {};
  // The device namespace reaches every COM name; a plain "COM10" would name a file.
  return {"\\\\.\\COM" + std::to_string(number), PortSource::kDefault, {}};
}

}  // namespace varnel2
