// varnel2ctl ports on Windows: the COM ports the system lists, and FTD2XX.DLL.

#include <windows.h>

#include <QStringList>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/messages.h"
#include "cli/ports_report.h"
#include "common/windows_error.h"
#include "link/ftd2xx_library.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "ports";

// The serial ports' drivers enter each port there: the value's name is the driver's device,
// its data the COM name. Wine fills it as well.
std::vector<RegistryComPort> ListRegistryPorts(std::string* error) {
  std::vector<RegistryComPort> ports;
  HKEY key = nullptr;
  const LONG opened =
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
  // No key at all: no serial port has ever been seen.
  if (opened == ERROR_FILE_NOT_FOUND) return ports;
  if (opened != ERROR_SUCCESS) {
    *error = WindowsErrorText(static_cast<unsigned long>(opened));
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD device_length = sizeof device;
    BYTE data[256];
    DWORD data_length = sizeof data;
    DWORD type = 0;
    const LONG result =
        RegEnumValueA(key, index, device, &device_length, nullptr, &type, data, &data_length);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A value too long for a COM name is no port of ours; the rest are still listed.
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) {
      *error = WindowsErrorText(static_cast<unsigned long>(result));
      break;
    }
    if (type != REG_SZ) continue;
    std::string name(reinterpret_cast<const char*>(data), data_length);
    name = name.substr(0, name.find('\0'));
    ports.push_back({name, std::string(device, device_length)});
  }
  RegCloseKey(key);
  return ports;
}

int RunPorts(const QStringList& arguments) {
  if (arguments == QStringList{QStringLiteral("--help")} ||
      arguments == QStringList{QStringLiteral("-h")}) {
    std::printf(
        "Usage: varnel2ctl ports\n\n"
        "Lists the COM ports Windows knows (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM) and\n"
        "which of them the links COM1..COM10 reach, and whether FTDI's D2XX library\n"
        "FTD2XX.DLL, which the USB links need, can be loaded. Writes nothing.\n");
    return kExitOk;
  }
  if (!arguments.isEmpty()) {
    return UsageError(kName, "takes no arguments, got '" + arguments.join(' ').toStdString() + "'");
  }
  std::string error;
  const std::vector<RegistryComPort> ports = ListRegistryPorts(&error);
  if (!error.empty()) PrintError(std::cerr, kName, "cannot list the serial ports: " + error);
  Ftd2xxLibrary library;
  D2xxDllInfo dll;
  dll.path = library.LoadedFrom();
  dll.error = library.ErrorText();
  const std::string report = FormatWindowsPortsReport(ports, dll);
  // A report that cannot be written fails the command in main.
  std::fwrite(report.data(), 1, report.size(), stdout);
  return error.empty() ? kExitOk : kExitFailure;
}

[[maybe_unused]] const bool kRegistered = RegisterCommand(
    {kName, "list the COM ports and whether FTDI's D2XX library is there", RunPorts});

}  // namespace
}  // namespace varnel2::cli
