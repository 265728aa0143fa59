#pragma once

// The ports file: lets COM1..COM10 and the USB links reach any device without environment
// variables, which a program started from the desktop menu never gets.
//
//   # ${XDG_CONFIG_HOME:-$HOME/.config}/varnel2/ports.conf
//   COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   ftdi-serial=A5XK3RJT

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace varnel2 {

struct PortsConfig {
  // Where the file was looked for; empty when neither XDG_CONFIG_HOME nor HOME is set.
  std::string file;
  // The device of each COMn line, index n (1..10); empty when the file names none.
  std::array<std::string, 11> com_paths;
  // The line number of each COMn line, index n; 0 when there is none.
  std::array<int, 11> com_lines{};
  // The serial number of the FTDI adapter the USB links open; empty: the first one found.
  std::string ftdi_serial;
  int ftdi_serial_line = 0;
  // One text per line that was ignored: "FILE line N: what is wrong with it".
  std::vector<std::string> errors;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/varnel2 (XDG_CONFIG_HOME counts only when it is an
// absolute path); empty when there is no home to put it in.
std::string ConfigDirectory();

// Reads the lines "COMn=PATH" (n 1..10), "ftdi-serial=SERIAL", blank lines and "#" comments.
// Blanks around the name and the value are dropped; a value keeps every other byte. A later
// line for the same name wins. Anything else is reported in errors and ignored.
PortsConfig ParsePortsConfig(std::string_view text, const std::string& file);

// Reads ConfigDirectory()/ports.conf. A missing file is no error; one that cannot be read is.
PortsConfig LoadPortsConfig();

enum class PortSource { kEnvironment, kPortsFile, kDefault };

struct ResolvedPort {
  std::string path;  // empty for a name that is not COM1..COM10
  PortSource source = PortSource::kDefault;
};

// COMn as the programs open it: VARNEL2_COMn when set and not empty, else the file's COMn
// line, else /dev/ttyS<n-1> (on Windows the device namespace name).
ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& config);

}  // namespace varnel2
