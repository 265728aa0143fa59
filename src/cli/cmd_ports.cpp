// varnel2ctl ports: the serial ports and FTDI adapters this system has, and how the program
// reaches them.

#include <ftdi.h>
#include <grp.h>
#include <libusb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCollator>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/link_options.h"
#include "cli/ports_report.h"
#include "link/device_permission.h"
#include "link/ports_config.h"

namespace varnel2::cli {
namespace {

// Gathers what the system knows about serial devices and prints it as one report. RunPorts loads
// the ports configuration once, then hands FormatPortsReport three independent surveys: Qt's list
// of ports, the resolved COMn names and the libftdi1 scan. System ports and COMn mappings both
// carry a canonical path from CanonicalPath, so two names for one device yield the same string.
// Failures inside a survey are stored in its result rather than ending the command. Serial devices
// are judged by stat and access alone, whereas the FTDI scan does open adapters to read their
// texts.
constexpr char kName[] = "ports";
constexpr int kComNames = 10;

// Resolves symbolic links, so a link and the device it points to give equal text. Returns an empty
// string when the path does not resolve, for example a dangling link.
std::string CanonicalPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it must be released with free once
  // copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string canonical = resolved;
  std::free(resolved);
  return canonical;
}

std::vector<SystemSerialPort> ListSystemPorts() {
  std::vector<SystemSerialPort> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    SystemSerialPort port;
    // The full device path, not the bare port name, because realpath needs it.
    port.path = info.systemLocation().toStdString();
    port.canonical_path = CanonicalPath(port.path);
    port.description = info.description().toStdString();
    port.manufacturer = info.manufacturer().toStdString();
    port.serial_number = info.serialNumber().toStdString();
    // Qt answers 0 for an identifier it does not have; testing first keeps that 0 from passing as
    // a real one.
    if (info.hasVendorIdentifier()) port.vendor_id = info.vendorIdentifier();
    if (info.hasProductIdentifier()) port.product_id = info.productIdentifier();
    ports.push_back(std::move(port));
  }
  // ttyS2 before ttyS10.
  QCollator collator;
  collator.setNumericMode(true);
  std::sort(ports.begin(), ports.end(), [&](const SystemSerialPort& a, const SystemSerialPort& b) {
    return collator.compare(QString::fromStdString(a.path), QString::fromStdString(b.path)) < 0;
  });
  return ports;
}

// The majors of the kernel's terminal drivers; empty when the system does not list them.
std::set<unsigned> TerminalMajors() {
  std::set<unsigned> majors;
  std::ifstream drivers("/proc/tty/drivers");
  std::string line;
  while (std::getline(drivers, line)) {
    std::istringstream fields(line);
    std::string name, node, major;
    // The third field is the major number; a line with fewer fields is skipped.
    if (!(fields >> name >> node >> major)) continue;
    // A single major, or a range of them ("136-143").
    unsigned first = 0, last = 0;
    const int read = std::sscanf(major.c_str(), "%u-%u", &first, &last);
    if (read < 1) continue;
    // For "4" only one number is read and last is still 0, so without this the loop would insert
    // nothing.
    if (read < 2) last = first;
    // The cap bounds the work on an absurd range, and also ends the loop if last is the largest
    // unsigned value, where m <= last would always hold.
    for (unsigned m = first; m <= last && m - first < 4096; ++m) majors.insert(m);
  }
  return majors;
}

// What a COMn device is when it is no terminal ("a directory"); empty for a terminal. Told from
// its type and major number alone: opening a serial port would raise its lines.
std::string NotATerminal(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISREG(status.st_mode)) return "a regular file";
  if (!S_ISCHR(status.st_mode)) return "not a character device";
  // Read once, when the first character device is examined, and reused for the remaining COMn
  // names.
  static const std::set<unsigned> majors = TerminalMajors();
  // An empty set means the majors are unknown, so a character device then counts as a terminal.
  if (!majors.empty() && majors.count(major(status.st_rdev)) == 0) {
    return "a character device of no terminal driver";
  }
  return {};
}

// Returns one entry for each number from 1 to kComNames, in order, including names that are
// refused or whose device is absent.
std::vector<ComMapping> ListComMappings(const PortsConfig& config) {
  std::vector<ComMapping> mappings;
  for (int number = 1; number <= kComNames; ++number) {
    ComMapping mapping;
    mapping.number = number;
    const ResolvedPort resolved = ResolveSerialPort("COM" + std::to_string(number), config);
    mapping.path = resolved.path;
    mapping.from_environment = resolved.source == PortSource::kEnvironment;
    if (!resolved.error.empty()) {
      mapping.access = ComMapping::Access::kRefused;
      mapping.refused = resolved.error;
      mappings.push_back(std::move(mapping));
      continue;
    }
    // The line number is recorded only when the ports file supplied the path; com_lines is indexed
    // by the COM number itself, not by number - 1.
    if (resolved.source == PortSource::kPortsFile) mapping.file_line = config.com_lines[number];
    struct stat status;
    // stat follows links, so the type judged is the target's. When it fails, access keeps its
    // initial value and the entry is still listed.
    if (::stat(mapping.path.c_str(), &status) == 0) {
      mapping.canonical_path = CanonicalPath(mapping.path);
      mapping.what = NotATerminal(status);
      // Type comes before permission: a directory is reported as such even if it is also
      // unreadable.
      if (!mapping.what.empty()) {
        mapping.access = ComMapping::Access::kNotTerminal;
      } else if (::access(mapping.path.c_str(), R_OK | W_OK) == 0) {
        mapping.access = ComMapping::Access::kPresent;
      } else {
        mapping.access = ComMapping::Access::kNoPermission;
        // A group ID without an entry in the group database gives null, and the name is then left
        // unset.
        if (const group* owner = ::getgrgid(status.st_gid)) mapping.group = owner->gr_name;
        mapping.permission_advice = DevicePermissionAdvice(status);
      }
    }
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

// The same search as the USB links' open: vendor 0 and product 0 take FTDI's standard IDs.
FtdiScan ScanFtdi() {
  FtdiScan scan;
  ftdi_context* context = ftdi_new();
  if (context == nullptr) {
    scan.error = "libftdi1 could not start libusb";
    return scan;
  }
  ftdi_device_list* list = nullptr;
  // Only a negative result is an error; 0 means no adapter was found and yields an empty device
  // list without an error text.
  if (ftdi_usb_find_all(context, &list, 0, 0) < 0) {
    // The error text belongs to the context, so it is fetched before the context is freed.
    scan.error = ftdi_get_error_string(context);
    ftdi_free(context);
    return scan;
  }
  int index = 0;
  for (ftdi_device_list* entry = list; entry != nullptr; entry = entry->next, ++index) {
    FtdiDeviceInfo device;
    device.index = index;
    device.bus = libusb_get_bus_number(entry->dev);
    device.address = libusb_get_device_address(entry->dev);
    libusb_device_descriptor descriptor;
    // If the descriptor cannot be read, the adapter stays in the list without its IDs.
    if (libusb_get_device_descriptor(entry->dev, &descriptor) == 0) {
      device.vendor_id = descriptor.idVendor;
      device.product_id = descriptor.idProduct;
    }
    // One text per call: a device without a serial number still shows its description.
    char text[128];
    const int opened =
        ftdi_usb_get_strings(context, entry->dev, nullptr, 0, text, sizeof text, nullptr, 0);
    // -4 is libftdi1's code for a device it could not open, so the other two texts are not tried.
    // Other failures concern the text alone, and the remaining ones are still asked for.
    if (opened == -4) {
      device.strings_error = ftdi_get_error_string(context);
    } else {
      if (opened == 0) device.description = text;
      // The buffer is shared by the three calls, so it is used only after a result of 0; otherwise
      // the previous text could appear in the wrong field.
      if (ftdi_usb_get_strings(context, entry->dev, text, sizeof text, nullptr, 0, nullptr, 0) ==
          0) {
        device.manufacturer = text;
      }
      if (ftdi_usb_get_strings(context, entry->dev, nullptr, 0, nullptr, 0, text, sizeof text) ==
          0) {
        device.serial_number = text;
      }
    }
    scan.devices.push_back(std::move(device));
  }
  // The list holds references to libusb devices, so it goes before the context that owns the
  // libusb session.
  ftdi_list_free(&list);
  ftdi_free(context);
  return scan;
}

int RunPorts(const QStringList& arguments) {
  // Matches only when the option is the sole argument: "--help x" falls through to the usage
  // error.
  if (arguments == QStringList{QStringLiteral("--help")} ||
      arguments == QStringList{QStringLiteral("-h")}) {
    std::printf(
        "Usage: varnel2ctl ports\n\n"
        "Lists the serial ports the system knows and the COMn name that reaches each,\n"
        "the COMn mapping (VARNEL2_COMn when set, else the COMn line of the ports file\n"
        "${XDG_CONFIG_HOME:-$HOME/.config}/varnel2/ports.conf, else /dev/ttyS<n-1>) with\n"
        "where each comes from, the adapter serial number the USB links use, and the FTDI\n"
        "USB adapters that libftdi1 finds, with what to do when none is found. Malformed\n"
        "lines of the ports file are reported on standard error. Writes nothing.\n");
    return kExitOk;
  }
  if (!arguments.isEmpty()) {
    return UsageError(kName, "takes no arguments, got '" + arguments.join(' ').toStdString() + "'");
  }
  const PortsConfig config = LoadPortsConfigReporting(std::cerr);
  PortsFileInfo file;
  file.path = config.file;
  // An empty path means there is no file to look for, so access is not called.
  file.present = !config.file.empty() && ::access(config.file.c_str(), F_OK) == 0;
  file.unreadable = config.unreadable;
  file.ftdi_serial = config.ftdi_serial;
  file.ftdi_serial_line = config.ftdi_serial_line;
  file.ftdi_refused = AdapterRefusal(config);
  const std::string report =
      FormatPortsReport(ListSystemPorts(), ListComMappings(config), ScanFtdi(), file);
  // A report that cannot be written fails the command in main.
  std::fwrite(report.data(), 1, report.size(), stdout);
  // Scan errors and refused mappings are part of the report and do not change the exit code.
  return kExitOk;
}

// The initializer registers the command during static initialization; the variable exists only to
// run it.
[[maybe_unused]] const bool kRegistered = RegisterCommand(
    {kName, "list serial ports with their COMn names, and the FTDI adapters", RunPorts});

}  // namespace
}  // namespace varnel2::cli
