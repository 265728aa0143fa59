#include "link/serial_port_windows.h"

#include <cerrno>

#include "common/windows_error.h"
#include "link/serial_device_identity.h"

namespace varnel2 {
namespace {

constexpr char kDeviceNamespace[] = "\\\\.\\";
constexpr char kMode[] = "9600,N,8,1";

// Every flag of the record off but fBinary: no parity check, no flow control of any kind,
// DTR and RTS disabled, so that only EscapeCommFunction moves them.
void KeepOnlyBinaryFlag(DCB& dcb) {
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.fDummy2 = 0;
}

std::string OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return "no such device";
    // Windows gives a port to one opener only.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "held by another program";
    default:
      return WindowsErrorText(error);
  }
}

// The errno of a line change that failed. The handle was open, so a refused access means
// the device went away under it (a USB adapter pulled out), as EIO does on Linux.
int LineErrno(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return EIO;
  return ErrnoFromWindowsError(error);
}

}  // namespace

std::string CommConfiguration(const std::string& device_path) {
  std::string name = device_path;
  if (name.rfind(kDeviceNamespace, 0) == 0) name = name.substr(sizeof kDeviceNamespace - 1);
  const bool com_name = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                        name.find_first_not_of("0123456789", 3) == std::string::npos;
  return com_name ? name + ":" + kMode : kMode;
}

WindowsSerialPort::~WindowsSerialPort() { Close(); }

bool WindowsSerialPort::Open(const std::string& device_path) {
  Close();
  failure_.clear();
  line_error_ = 0;
  device_path_ = device_path;
  handle_ = services_.CreateFileA(device_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    failure_ = OpenFailure(services_.GetLastError());
    return false;
  }
  return true;
}

bool WindowsSerialPort::ApplySettings() {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  // Not tested, as the record is filled from the text next either way.
  services_.GetCommState(handle_, &dcb);
  const std::string configuration = CommConfiguration(device_path_);
  services_.BuildCommDCBA(configuration.c_str(), &dcb);
  KeepOnlyBinaryFlag(dcb);
  // Opening may have left both lines high. SetCommState lowers DTR before RTS, which the bus
  // would read as a start condition; with the clock lowered first it reads nothing.
  services_.EscapeCommFunction(handle_, CLRRTS);
  if (!services_.SetCommState(handle_, &dcb)) {
    failure_ = "refused its settings: " + WindowsErrorText(services_.GetLastError());
    return false;
  }
  return true;
}

bool WindowsSerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  COMMTIMEOUTS values = {};
  values.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  values.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  values.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  values.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  values.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  return services_.SetCommTimeouts(handle_, &values) != 0;
}

bool WindowsSerialPort::Escape(DWORD function) {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  if (services_.EscapeCommFunction(handle_, function)) {
    line_error_ = 0;
    return true;
  }
  line_error_ = LineErrno(services_.GetLastError());
  return false;
}

bool WindowsSerialPort::SetRts(bool high) { return Escape(high ? SETRTS : CLRRTS); }

bool WindowsSerialPort::SetDtr(bool high) { return Escape(high ? SETDTR : CLRDTR); }

std::string WindowsSerialPort::DeviceIdentity(const std::string& device_path) const {
  return SerialDeviceIdentity(device_path);
}

void WindowsSerialPort::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  services_.CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace varnel2
