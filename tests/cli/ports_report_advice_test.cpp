// The ports report's advice for a device the user may not open, a refused name, and texts from
// devices that carry control bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ports_report.h"

namespace varnel2::cli {
namespace {

TEST(PortsReportAdviceTest, PermissionAdviceRefusalsAndEscapes) {
  ComMapping root_only;
  root_only.number = 1;
  root_only.path = "/dev/ttyS0";
  root_only.access = ComMapping::Access::kNoPermission;
  root_only.group = "root";
  root_only.permission_advice = "owned by root, group root, mode 0600: its group may not ...";
  ComMapping refused;
  refused.number = 2;
  refused.access = ComMapping::Access::kRefused;
  refused.refused = "p line 3: COM2 needs a device path starting with /, got \"x\"";
  SystemSerialPort odd;
  odd.path = "/dev/ttyUSB\x1B[2J";
  odd.description = "FT232R\x07";
  odd.serial_number = "A5\x1B]0;x";
  FtdiScan scan;
  FtdiDeviceInfo device;
  device.description = "UART\x1B[31m";
  device.serial_number = "S\x07";
  scan.devices.push_back(device);
  PortsFileInfo file;
  file.path = "/home/u/.config/varnel2/ports.conf";
  file.present = true;
  file.ftdi_refused = "p line 4: expected NAME=VALUE, got \"ftdi-serial\\x1B\"";
  const std::string report = FormatPortsReport({odd}, {root_only, refused}, scan, file);
  EXPECT_NE(report.find("  COM1   /dev/ttyS0  default        no permission: owned by root, group "
                        "root, mode 0600"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("usermod -aG root"), std::string::npos) << report;
  EXPECT_NE(report.find("  COM2   -           ports.conf     refused: p line 3: COM2 needs"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("the USB links without :SERIAL are refused: p line 4"), std::string::npos)
      << report;
  EXPECT_EQ(report.find('\x1B'), std::string::npos) << report;
  EXPECT_EQ(report.find('\x07'), std::string::npos) << report;
  EXPECT_NE(report.find("/dev/ttyUSB\\x1B[2J"), std::string::npos) << report;
  EXPECT_NE(report.find("UART\\x1B[31m, serial S\\x07"), std::string::npos) << report;
}

}  // namespace
}  // namespace varnel2::cli
