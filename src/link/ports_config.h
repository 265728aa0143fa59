#pragma once

// The ports file: lets COM1..COM10 and the USB links reach any device without environment
// variables, which a program started from the desktop menu never gets. On Windows it lets the
// window's COM1..COM10 buttons reach any COM port (COM14 is a common number for a USB serial
// adapter); its values are COM names there.
//
//   # ${XDG_CONFIG_HOME:-$HOME/.config}/varnel2/ports.conf
//   COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   ftdi-serial=A5XK3RJT
//
//   # %APPDATA%\Varnel2\ports.conf
//   COM3=COM14

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ConfigDirectory(), the folder of ports.conf.
#include "common/user_folders.h"

namespace varnel2 {

// The file is read only when it is a regular file of at most this size.
constexpr size_t kPortsFileMaxBytes = 64 * 1024;

struct PortsConfig {
  // Where the file was looked for; empty when neither XDG_CONFIG_HOME nor HOME is set.
  std::string file;
  // Why the file exists but was not read ("FILE: cannot be read: Permission denied"), or was
  // read but is no text of the expected encoding (UTF-16, a NUL byte); empty when it was
  // read. Every COMn name and the USB links are then refused: the file may have mapped them.
  std::string unreadable;
  // The device of each COMn line, index n (1..10); empty when the file names none.
  std::array<std::string, 11> com_paths;
  // The line number of each COMn line, index n; 0 when there is none.
  std::array<int, 11> com_lines{};
  // The serial number of the FTDI adapter the USB links open; empty: the first one found.
  std::string ftdi_serial;
  int ftdi_serial_line = 0;
  // What is wrong with the line that refuses COMn (index n) or ftdi-serial, "FILE line N: ...":
  // a line for that very name that is not right. Such a name is refused even where another
  // line maps it.
  std::array<std::string, 11> com_errors;
  std::string ftdi_serial_error;
  // The numbers of the lines not understood. While there is one, the file is not understood
  // whole, and no name without a right line of its own takes its default.
  std::vector<int> bad_lines;
  // One text per line not understood, "FILE line N: what is wrong with it", with what it may
  // have been meant as, and "(refuses COMn)" or "(refuses the USB links)" for a line of that
  // very name; or unreadable.
  std::vector<std::string> errors;

  bool operator==(const PortsConfig&) const = default;
};

// How many of the errors the programs show: a file of thousands of malformed lines would bury
// everything else, and a box taller than the screen could not be closed.
constexpr size_t kPortsFileErrorsShown = 10;

// The errors as a list to show: at most `shown` of them, then "and N more", then what the lines
// not understood do and what to do about them.
std::vector<std::string> PortsFileErrorList(const PortsConfig& config,
                                            size_t shown = kPortsFileErrorsShown);

// What the lines not understood do and what to do about them; empty when the file is
// understood whole or was not read.
std::string NotUnderstoodAdvice(const PortsConfig& config);

// True when every line is a right one, a comment or blank (or there is no file).
bool UnderstoodWhole(const PortsConfig& config);

// Why COMn (com_number 1..10), or the USB links (0), with no right line of their own, take no
// default while the file is not understood whole, naming the lines; empty when it is.
std::string NoDefaultReason(const PortsConfig& config, int com_number);

// 1..10 for "COM1".."COM10" in any case, 0 for anything else.
int ComPortNumber(std::string_view name);

// The highest COM number Windows gives a port.
constexpr int kHighestWindowsComNumber = 256;

// The number of a Windows COM port in the forms its users write it, in any case: "COM14",
// "COM14:", "\\.\COM14" (or "//./COM14"); 1..kHighestWindowsComNumber, 0 for anything else.
int WindowsComNumber(std::string_view name);

// "\\.\COMn", the device namespace name that reaches every COM port (a plain "COM10" would
// name a file), for a name in the forms of WindowsComNumber; empty for anything else.
std::string WindowsComDevice(std::string_view name);

// The device that a --link of that name opens directly, beside COM1..COM10 and device paths:
// on Windows any COM port in the forms of WindowsComNumber, as "\\.\COMn"; on Linux none
// (empty).
std::string SystemSerialDevice(std::string_view name);

// A ports-file line's value for COMn as the device it opens: on Linux a device path starting
// with "/", on Windows a COM port in the forms of WindowsComNumber ("\\.\COMn"). nullopt
// for anything else.
std::optional<std::string> PortsFileDevice(std::string_view value);

// What a COMn line's value must be, for the message of a line whose value is not one, and
// where to find it (on Windows the Device Manager; empty on Linux), after the value.
extern const char kPortsFileDeviceWanted[];
extern const char kPortsFileDeviceAdvice[];

// Reads the lines "COMn=PATH" (n 1..10), "ftdi-serial=SERIAL", blank lines and comment lines
// (the first character that is not blank is "#"); names in any case, a byte-order mark at the
// start skipped, lines ended by LF, CR LF or CR. Blanks around the name and the value are
// dropped. A later line for the same name wins. A value is taken as its bytes, UTF-8 or not.
// Every other line is not understood and reported: then no name without a right line of its
// own takes its default. A line for a name that is not right ("COM1:/dev/ttyS0",
// "COM1=dev/ttyS0", a value with a control byte or a "#") refuses that name as well. What a
// line that is no name may have been meant for ("COM 1", "C0M1", "VARNEL2_COM1") is only advice
// in its message. A file with a NUL byte, or in UTF-16 or UTF-32, is refused whole (unreadable).
PortsConfig ParsePortsConfig(std::string_view text, const std::string& file);

// Reads ConfigDirectory()/ports.conf. A missing file (or a config folder that is no folder)
// is no error; one that cannot be read, is not a regular file or is larger than
// kPortsFileMaxBytes is, and is never waited for (a FIFO). So is a symbolic link on the way
// that leads nowhere (a config on a disk that is not mounted) or round in a loop. On Windows an
// empty config.
PortsConfig LoadPortsConfig();

// Why the USB links may not take an adapter without a serial number of their own: the file
// cannot be read, its ftdi-serial line is malformed (it may have named another adapter than
// the first one found), or it is not understood whole and has no right ftdi-serial line.
// Empty when they may.
std::string AdapterRefusal(const PortsConfig& config);

enum class PortSource { kEnvironment, kPortsFile, kDefault };

struct ResolvedPort {
  std::string path;  // empty for a name that is not COM1..COM10, or that is refused
  PortSource source = PortSource::kDefault;
  // Why the name is refused (its ports-file line is malformed, or the file cannot be read).
  std::string error;
};

// COMn as the programs open it: VARNEL2_COMn when set and not empty, else the file's COMn
// line, else /dev/ttyS<n-1>; refused (empty path, error set) instead of the default when the
// file's COMn line is malformed, the file exists but cannot be read, or it is not understood
// whole and has no right COMn line. The name is taken in
// any case ("com3"). On Windows always "\\.\COMn", the device namespace name.
ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& config);

// What the ports file says of COMn (1..10) on either system: its line's device, or why the name
// is refused (ResolveSerialPort's reasons); nullopt when the name may take its default.
std::optional<ResolvedPort> PortsFileAnswer(const PortsConfig& config, int com_number);

}  // namespace varnel2
