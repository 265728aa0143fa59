#include "cli/link_options.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/messages.h"
#include "common/last_frequency.h"
#include "common/link_mode.h"
#include "common/near_miss.h"
#include "common/text.h"
#include "link/ports_config.h"

namespace varnel2::cli {

namespace {

// A device path as Linux writes it, or one of its near misses ("dev/ttyUSB0", "ttyUSB0").
bool LooksLikeDevicePath(std::string_view text) {
  return (!text.empty() && text.front() == '/') || text.rfind("dev/", 0) == 0 ||
         (text.rfind("tty", 0) == 0 && text.size() > 3);
}

}  // namespace

std::optional<LinkChoice> ParseLinkOn(LinkSystem system, std::string_view text) {
  if (system == LinkSystem::kLinux && !text.empty() && text.front() == '/') {
    return LinkChoice{std::string(text), 1, false, std::string(text), {}};
  }
  for (const auto& [adapter, mode] :
       {std::pair{std::string_view("um232r"), 11}, std::pair{std::string_view("usb-ftdi"), 12}}) {
    if (SameIgnoringCase(text, adapter)) return LinkChoice{std::string(text), mode, false, {}, {}};
    // The serial number is the adapter's own and keeps its case.
    if (text.size() > adapter.size() + 1 &&
        SameIgnoringCase(text.substr(0, adapter.size()), adapter) && text[adapter.size()] == ':') {
      return LinkChoice{
          std::string(text), mode, false, {}, std::string(text.substr(adapter.size() + 1))};
    }
  }
  if (SameIgnoringCase(text, "sim")) return LinkChoice{std::string(text), 11, true, {}, {}};
  if (SameIgnoringCase(text, "sim-serial")) return LinkChoice{std::string(text), 1, true, {}, {}};
  if (const int32_t number = ComPortNumber(text); number != 0) {
    return LinkChoice{std::string(text), number, false, {}, {}};
  }
  if (system == LinkSystem::kWindows) {
    if (std::string device = WindowsComDevice(text); !device.empty()) {
      return LinkChoice{std::string(text), 1, false, std::move(device), {}};
    }
  }
  return std::nullopt;
}

std::optional<LinkChoice> ParseLink(std::string_view text) {
  return ParseLinkOn(ThisLinkSystem(), text);
}

std::string LinkNamesOn(LinkSystem system) {
  if (system == LinkSystem::kWindows) {
    return "COM1..COM10 (as the ports file maps them), any other COM port (COM14, COM14: or "
           "\\\\.\\COM14), um232r[:SERIAL], usb-ftdi[:SERIAL], sim or sim-serial";
  }
  return "COM1..COM10, a device path (/dev/...), um232r[:SERIAL], usb-ftdi[:SERIAL], sim or "
         "sim-serial";
}

std::string LinkNames() { return LinkNamesOn(ThisLinkSystem()); }

std::string UnknownLinkMessageOn(LinkSystem system, std::string_view text) {
  std::string message = "unknown link " + Quoted(text) + ": give " + LinkNamesOn(system);
  if (system == LinkSystem::kWindows && LooksLikeDevicePath(text)) {
    // A device file of another system: what a Windows user needs is the port's number.
    return message +
           "; Windows names a serial port COMn, and the Device Manager shows its number under "
           "\"Ports (COM & LPT)\"";
  }
  std::string suggestion;
  // Appended piece by piece: g++ 12 warns falsely on "/" + std::string(...).
  if (text.rfind("dev/", 0) == 0) {
    suggestion.assign("/").append(text);
  } else if (text.rfind("tty", 0) == 0 && text.size() > 3) {
    // A serial device named without its folder.
    suggestion.assign("/dev/").append(text);
  } else {
    // The serial number after an adapter's name stays as given.
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const bool adapter = SameIgnoringCase(name, "um232r") || SameIgnoringCase(name, "usb-ftdi");
    if (colon != std::string_view::npos && !adapter && ParseLinkOn(system, name)) {
      // "COM1:" is how Windows writes the port; only an adapter has a serial number after ":".
      return message +
             "; only um232r and usb-ftdi take a serial number after \":\": did you mean " +
             Quoted(name) + "?";
    }
    std::string nearest =
        colon == std::string_view::npos
            ? NearestName(name, {"um232r", "usb-ftdi", "sim", "sim-serial", "COM1", "COM2", "COM3",
                                 "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10"})
            : NearestName(name, {"um232r", "usb-ftdi"});
    if (!nearest.empty() && colon != std::string_view::npos) nearest += text.substr(colon);
    suggestion = nearest;
    if (adapter && colon + 1 == text.size()) {
      // The adapter's name is right; what is missing is its serial number.
      return message + "; after " + Quoted(text) +
             " comes the adapter's serial number (\"varnel2ctl ports\" lists them)";
    }
  }
  // Link names match in any case: one that differs only in case is no suggestion.
  if (!suggestion.empty() && !SameIgnoringCase(suggestion, text)) {
    message += "; did you mean " + Quoted(suggestion) + "?";
  }
  return message;
}

std::string UnknownLinkMessage(std::string_view text) {
  return UnknownLinkMessageOn(ThisLinkSystem(), text);
}

std::optional<LinkChoice> RequiredLink(const std::string& command, const QCommandLineParser& parser,
                                       const QCommandLineOption& option) {
  if (!parser.isSet(option)) {
    UsageError(command, "--link L is required: " + LinkNames());
    return std::nullopt;
  }
  const std::string link = ArgumentBytes(parser.value(option));
  std::optional<LinkChoice> choice = ParseLink(link);
  if (!choice) UsageError(command, UnknownLinkMessage(link));
  return choice;
}

QCommandLineOption PinSenseOption() {
  return QCommandLineOption(QStringLiteral("link"),
                            QStringLiteral("Pin sense: um232r (default) or usb-ftdi."),
                            QStringLiteral("L"), QStringLiteral("um232r"));
}

std::optional<LinkChoice> PinSenseLink(const std::string& command, const QCommandLineParser& parser,
                                       const QCommandLineOption& option) {
  const std::string link = ArgumentBytes(parser.value(option));
  std::optional<LinkChoice> choice = ParseLink(link);
  if (!choice || choice->simulated || IsSerialLinkMode(choice->link_mode)) {
    UsageError(command, "--link must be um232r or usb-ftdi, not \"" + link + "\"");
    return std::nullopt;
  }
  return choice;
}

std::string StateName(const LinkChoice& choice) {
  if (choice.simulated) return !IsSerialLinkMode(choice.link_mode) ? "sim" : "sim-serial";
  if (!choice.device_path.empty()) return choice.device_path;
  std::string name = WindowLinkName(choice.link_mode);
  if (!choice.ftdi_serial.empty()) name += ":" + choice.ftdi_serial;
  return name;
}

namespace {

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t lowest, int64_t highest,
                                    const std::string& what, std::string* error) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || text.front() == '+') {
    // Appended piece by piece: g++ 12 warns falsely on "'" + std::string(...).
    error->assign(1, '\'');
    error->append(text).append("' is not a ").append(what).append(" (decimal digits)");
    return std::nullopt;
  }
  if (value < lowest || value > highest) {
    *error = what + " " + std::string(text) + " is outside " + std::to_string(lowest) + ".." +
             std::to_string(highest);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int32_t> ParseSettingArgument(std::string_view text, std::string* error) {
  const auto value = ParseDecimal(text, 20, 30000, "setting", error);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<uint8_t> ParseTrimArgument(std::string_view text, std::string* error) {
  const auto value = ParseDecimal(text, 0, 255, "trim", error);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

std::optional<ProgrammingArguments> ParseProgrammingArguments(const QStringList& positional,
                                                              const QString& trim,
                                                              std::string* error) {
  if (positional.size() != 1) {
    *error = "give exactly one SETTING in kHz";
    return std::nullopt;
  }
  const std::optional<int32_t> setting =
      ParseSettingArgument(ArgumentBytes(positional.front()), error);
  if (!setting) return std::nullopt;
  const std::optional<uint8_t> trim_byte = ParseTrimArgument(ArgumentBytes(trim), error);
  if (!trim_byte) return std::nullopt;
  return ProgrammingArguments{*setting, *trim_byte};
}

PortsConfig LoadPortsConfigReporting(std::ostream& err) {
  PortsConfig config = LoadPortsConfig();
  // The window's list, with the file named in the line that counts the rest.
  const size_t shown = std::min(config.errors.size(), kPortsFileErrorsShown);
  for (size_t i = 0; i < shown; ++i) err << "varnel2ctl: " << Escaped(config.errors[i]) << "\n";
  if (config.errors.size() > shown) {
    err << "varnel2ctl: and " << config.errors.size() - shown << " more malformed lines in "
        << Escaped(config.file) << "\n";
  }
  if (const std::string advice = NotUnderstoodAdvice(config); !advice.empty()) {
    err << "varnel2ctl: " << Escaped(advice) << "\n";
  }
  return config;
}

}  // namespace varnel2::cli
