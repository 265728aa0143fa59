#pragma once

// Which device stands under a serial port's name, told without opening it (opening a UART
// raises its lines): so that a port reopened after its device went away is driven only when it
// is the same device again, never another adapter that took the name (a radio's CAT cable,
// whose RTS or DTR may key the transmitter).

#include <string>

namespace varnel2 {

// The device under `device_path`, in words for a message. On Linux its USB vendor and product
// with the serial number ("USB 0403:6001 serial A50285BI") or, with none, the USB port it is
// plugged into ("USB 0403:6001 on port 1-1.2"); else its device number ("device 4:64"). On
// Windows, for a COM port ("\\.\COM14"), the Plug and Play device whose port it is, with the
// device object the name leads to ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000 at \Device\VCP0"),
// or that object alone; under Wine also the Unix device Wine's configuration maps the port to.
// Two texts are equal exactly when they name the same device as far as the system tells. Empty
// when nothing is there, or when the system gives no way to tell.
std::string SerialDeviceIdentity(const std::string& device_path);

}  // namespace varnel2
