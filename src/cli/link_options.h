#pragma once

// The arguments of the commands that reach a module: --link names, settings and trim bytes,
// and the ports file as the commands report it. The link session (cli/link_session.h) builds
// the link from them.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/stream_error_dialog.h"
#include "link/ports_config.h"

namespace varnel2::cli {

struct LinkChoice {
  std::string name;         // as given: "COM3", "/dev/ttyUSB0", "um232r:A5XK3RJT", "sim", ...
  int32_t link_mode = 0;    // the bus's LinkMode for it
  bool simulated = false;   // the virtual module instead of hardware
  std::string device_path;  // a serial port named by its device, instead of a COMn name
  std::string ftdi_serial;  // the adapter's serial number; empty: the ports file's, or the first
};

// The systems whose link names differ: Linux names a serial port by its device path, Windows
// by its COM name.
enum class LinkSystem { kLinux, kWindows };

// The system this program runs on (command_line_<platform>.cpp).
LinkSystem ThisLinkSystem();

// "COM1".."COM10" (LinkMode 1..10), "um232r" (11), "usb-ftdi" (12), either with ":SERIAL" for
// the adapter of that serial number, "sim" (the virtual module on a UM232R, 11) and
// "sim-serial" (the virtual module on the lines of COM1, 1); names in any case ("com3",
// "UM232R"), paths and serial numbers as given. Beside them, on Linux a device path starting
// with "/" (a serial port, 1); on Windows any COM port ("COM14", "COM14:", "\\.\COM14":
// that port's device, 1), and no device path, which only fails later there. nullopt for
// anything else.
std::optional<LinkChoice> ParseLinkOn(LinkSystem system, std::string_view text);
std::optional<LinkChoice> ParseLink(std::string_view text);

// The message for a --link that ParseLinkOn refuses, in the words of that system, with the name
// meant when it is near one ("ttyUSB0": "/dev/ttyUSB0" on Linux, "um232": "um232r"); on Windows
// a device path gets where to find the port's COM number instead.
std::string UnknownLinkMessageOn(LinkSystem system, std::string_view text);
std::string UnknownLinkMessage(std::string_view text);

// The names ParseLinkOn takes on that system, for usage messages.
std::string LinkNamesOn(LinkSystem system);
std::string LinkNames();

// The --link of a command that needs one, once the parser has parsed. nullopt after printing
// "varnel2ctl <command>: ..." on stderr (no --link: the names it takes; a name ParseLink
// refuses: UnknownLinkMessage); the command then exits with kExitUsage.
std::optional<LinkChoice> RequiredLink(const std::string& command, const QCommandLineParser& parser,
                                       const QCommandLineOption& option);

// --link L for a command that only takes the adapters' pin sense from it, um232r by default.
QCommandLineOption PinSenseOption();

// The --link of a command that only takes the adapters' pin sense from it: um232r or usb-ftdi
// (the option's default when not given). nullopt after printing the refusal, as RequiredLink.
std::optional<LinkChoice> PinSenseLink(const std::string& command, const QCommandLineParser& parser,
                                       const QCommandLineOption& option);

// The name under which the link's last frequency is kept (common/last_frequency.h), the same
// for a link whatever case it was written in: "COM3", "um232r", "um232r:A5XK3RJT", "usb-ftdi",
// a device path as given, "sim", "sim-serial". The window's links have the same names.
std::string StateName(const LinkChoice& choice);

// A setting in kHz, 20..30000, as decimal digits with an optional minus sign; a trim byte
// 0..255 the same way. nullopt, with *error set, for anything else.
std::optional<int32_t> ParseSettingArgument(std::string_view text, std::string* error);
std::optional<uint8_t> ParseTrimArgument(std::string_view text, std::string* error);

// The arguments of a command that programs one setting: exactly one SETTING among the
// positional arguments, and the --trim text. nullopt, with *error set, for anything else.
struct ProgrammingArguments {
  int32_t setting = 0;
  uint8_t trim = 0;
};
std::optional<ProgrammingArguments> ParseProgrammingArguments(const QStringList& positional,
                                                              const QString& trim,
                                                              std::string* error);

// The crystal trim when none is given: the slider's designed middle position.
constexpr uint8_t kDefaultTrim = 127;

// The ports file as the commands read it, its errors reported on `err` as "varnel2ctl: ...":
// the first ten malformed lines, each with what it does (refuses a name, or is ignored), then
// how many more there are.
PortsConfig LoadPortsConfigReporting(std::ostream& err);

}  // namespace varnel2::cli
