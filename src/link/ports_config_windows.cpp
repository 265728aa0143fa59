// The ports file and the COMn names as Windows reaches them: the system's COM ports, and
// %APPDATA%\Varnel2\ports.conf, through which the window's COM1..COM10 buttons reach any port
// ("COM3=COM14"). There are no VARNEL2_COMn variables on Windows.

#include <windows.h>

#include <utility>

#include "common/user_folders.h"
#include "common/windows_error.h"
#include "common/windows_files.h"
#include "link/ports_config.h"

namespace varnel2 {

PortsConfig LoadPortsConfig() {
  const std::string directory = ConfigDirectory();
  if (directory.empty()) return {};
  const std::string file = InFolder(directory, "ports.conf");
  PortsConfig unread;
  unread.file = file;
  const auto refuse = [&](const std::string& why) {
    unread.unreadable = file + ": " + why;
    unread.errors.push_back(unread.unreadable);
    return unread;
  };
  const DWORD attributes = FileAttributes(file);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // No file, or no settings folder yet: nothing is mapped.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return unread;
    return refuse("cannot be read: " + WindowsErrorText(error));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refuse("not read: it is a folder");
  // Never a device: opening a COM port would move its lines.
  if (IsDeviceName(file)) return refuse("not read: it is a device");
  const HANDLE handle =
      CreateFileW(WideName(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return refuse("cannot be read: " + WindowsErrorText(GetLastError()));
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return refuse("not read: it is not a file on a disk");
  }
  std::string content(kPortsFileMaxBytes + 1, '\0');
  size_t length = 0;
  while (length < content.size()) {
    DWORD count = 0;
    if (!ReadFile(handle, content.data() + length, static_cast<DWORD>(content.size() - length),
                  &count, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return refuse("cannot be read: " + WindowsErrorText(error));
    }
    if (count == 0) break;
    length += count;
  }
  CloseHandle(handle);
  if (length > kPortsFileMaxBytes) {
    return refuse("not read: it is larger than " + std::to_string(kPortsFileMaxBytes / 1024) +
                  " KiB");
  }
  content.resize(length);
  return ParsePortsConfig(content, file);
}

ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& config) {
  const int number = ComPortNumber(device_name);
  if (number == 0) return {};
  if (std::optional<ResolvedPort> answer = PortsFileAnswer(config, number)) return *answer;
  return {WindowsComDevice(device_name), PortSource::kDefault, {}};
}

std::string SystemSerialDevice(std::string_view name) { return WindowsComDevice(name); }

std::optional<std::string> PortsFileDevice(std::string_view value) {
  std::string device = WindowsComDevice(value);
  if (device.empty()) return std::nullopt;
  return device;
}

const char kPortsFileDeviceWanted[] = "a COM port (COM14 or \\\\.\\COM14)";
const char kPortsFileDeviceAdvice[] =
    "; the Device Manager shows each port's number under \"Ports (COM & LPT)\"";

}  // namespace varnel2
