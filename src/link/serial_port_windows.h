#pragma once

// The serial port seam on the Windows serial services. Each call below is one call of the
// system; a line change is one EscapeCommFunction.
//
// Wiring: RTS = bus clock, DTR = bus data, signal ground to the module's ground.

#include <windows.h>

#include <string>

#include "link/seams.h"

namespace varnel2 {

// The Windows serial services the port uses; the real ones by default. Tests watch the calls
// through a table of their own.
struct WindowsCommServices {
  HANDLE(WINAPI* CreateFileA)
  (LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security, DWORD creation,
   DWORD flags, HANDLE template_file) = ::CreateFileA;
  BOOL(WINAPI* GetCommState)(HANDLE port, LPDCB dcb) = ::GetCommState;
  BOOL(WINAPI* BuildCommDCBA)(LPCSTR definition, LPDCB dcb) = ::BuildCommDCBA;
  BOOL(WINAPI* SetCommState)(HANDLE port, LPDCB dcb) = ::SetCommState;
  BOOL(WINAPI* SetCommTimeouts)(HANDLE port, LPCOMMTIMEOUTS timeouts) = ::SetCommTimeouts;
  BOOL(WINAPI* EscapeCommFunction)(HANDLE port, DWORD function) = ::EscapeCommFunction;
  BOOL(WINAPI* CloseHandle)(HANDLE object) = ::CloseHandle;
  DWORD(WINAPI* GetLastError)() = ::GetLastError;
};

class WindowsSerialPort : public SerialPort {
 public:
  explicit WindowsSerialPort(const WindowsCommServices& services = WindowsCommServices())
      : services_(services) {}
  ~WindowsSerialPort() override;
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  // Opens the device ("\\.\COM3") for reading and writing with share mode 0: Windows refuses
  // a second opener, whichever program it is.
  bool Open(const std::string& device_path) override;
  // GetCommState, BuildCommDCBA with "COMn:9600,N,8,1", every flag off but binary (no flow
  // control, DTR and RTS under the program's control only), SetCommState. RTS goes down first,
  // so that DTR falls while the clock is low: the bus sees no condition.
  bool ApplySettings() override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  bool SetRts(bool high) override;
  bool SetDtr(bool high) override;
  void Close() override;
  // SerialDeviceIdentity: told without opening the port.
  std::string DeviceIdentity(const std::string& device_path) const override;
  std::string FailureReason() const override { return failure_; }
  int LineError() const override { return line_error_; }

 private:
  bool Escape(DWORD function);

  WindowsCommServices services_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string device_path_;
  std::string failure_;
  int line_error_ = 0;
};

// The configuration text for a device: "COM3:9600,N,8,1" for "\\.\COM3" (or "COM3"), the
// mode part alone for a device of another name.
std::string CommConfiguration(const std::string& device_path);

}  // namespace varnel2
