// The device under a COM name as Windows tells it without opening the port:
// - the device object the name leads to (QueryDosDeviceW: "\Device\VCP0" for an FTDI adapter,
//   "\Device\Silabser0", "\Device\Serial0" for a port on the board), which Windows numbers per
//   driver, and which goes away with a USB adapter that is pulled out;
// - the Plug and Play device instance whose port it is ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000":
//   USB vendor, product and serial number, or the USB port of an adapter without a serial),
//   found among the system's ports (SetupAPI) by its PortName;
// - under Wine, whose device objects are "\Device\SerialN" for COM<N+1> whatever they lead to
//   and which lists no Plug and Play ports, the Unix device that Wine's port configuration
//   (HKLM\Software\Wine\Ports) names for the port: Wine makes its COM devices from it.

#include <windows.h>

#include <string>

#include "common/windows_files.h"
#include "link/ports_config.h"
#include "link/serial_device_identity.h"

// The few SetupAPI calls used here (setupapi.dll), declared from their public description.
extern "C" {
struct SpDeviceInfo {
  DWORD size;
  GUID class_guid;
  DWORD instance;
  ULONG_PTR reserved;
};
using DeviceSet = void*;
DeviceSet WINAPI SetupDiGetClassDevsW(const GUID* setup_class, const wchar_t* enumerator,
                                      HWND parent, DWORD flags);
BOOL WINAPI SetupDiEnumDeviceInfo(DeviceSet devices, DWORD index, SpDeviceInfo* device);
HKEY WINAPI SetupDiOpenDevRegKey(DeviceSet devices, SpDeviceInfo* device, DWORD scope,
                                 DWORD profile, DWORD key_type, REGSAM access);
BOOL WINAPI SetupDiGetDeviceInstanceIdW(DeviceSet devices, SpDeviceInfo* device, wchar_t* id,
                                        DWORD id_size, DWORD* required_size);
BOOL WINAPI SetupDiDestroyDeviceInfoList(DeviceSet devices);
}

namespace varnel2 {
namespace {

// The setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kPresentOnly = 0x2;  // DIGCF_PRESENT
constexpr DWORD kGlobalScope = 0x1;  // DICS_FLAG_GLOBAL
constexpr DWORD kDeviceKey = 0x1;    // DIREG_DEV

// The string value of a registry key, or empty.
std::wstring StringValue(HKEY key, const wchar_t* subkey, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// The device object of the COM name, the first target QueryDosDeviceW gives; empty when the
// name leads nowhere.
std::wstring DeviceObject(const std::wstring& com_name) {
  wchar_t targets[1024] = {};
  if (QueryDosDeviceW(com_name.c_str(), targets, sizeof targets / sizeof targets[0] - 1) == 0) {
    return {};
  }
  return targets;
}

// The instance ID of the present port whose PortName is the COM name; empty when none is.
std::wstring PortInstance(const std::wstring& com_name) {
  const DeviceSet devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, kPresentOnly);
  if (devices == INVALID_HANDLE_VALUE) return {};
  std::wstring found;
  SpDeviceInfo device = {};
  device.size = sizeof device;
  for (DWORD index = 0; found.empty() && SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const HKEY key = SetupDiOpenDevRegKey(devices, &device, kGlobalScope, 0, kDeviceKey, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring port_name = StringValue(key, nullptr, L"PortName");
    RegCloseKey(key);
    if (port_name.empty() ||
        CompareStringOrdinal(port_name.c_str(), -1, com_name.c_str(), -1, TRUE) != CSTR_EQUAL) {
      continue;
    }
    wchar_t id[512] = {};
    if (SetupDiGetDeviceInstanceIdW(devices, &device, id, sizeof id / sizeof id[0], nullptr)) {
      found = id;
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
  return found;
}

}  // namespace

std::string SerialDeviceIdentity(const std::string& device_path) {
  const int number = WindowsComNumber(device_path);
  if (number == 0) return {};
  const std::wstring com_name = L"COM" + std::to_wstring(number);
  const std::wstring object = DeviceObject(com_name);
  if (object.empty()) return {};
  std::string identity = Utf8Name(object);
  if (const std::wstring instance = PortInstance(com_name); !instance.empty()) {
    identity = Utf8Name(instance) + " at " + identity;
  }
  if (const std::wstring unix_device =
          StringValue(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Ports", com_name.c_str());
      !unix_device.empty()) {
    identity = "Wine's " + Utf8Name(unix_device) + " at " + identity;
  }
  return identity;
}

}  // namespace varnel2
