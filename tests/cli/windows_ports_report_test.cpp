// What varnel2ctl ports says on Windows, from the facts it gathers there: the COM ports in
// number order, which ones the links reach, and whether FTD2XX.DLL can be loaded.

#include <gtest/gtest.h>

#include <string>

#include "cli/ports_report.h"

namespace varnel2::cli {
namespace {

TEST(WindowsPortsReportTest, PortsInNumberOrderWithWhatReachesThem) {
  const std::string report = FormatWindowsPortsReport({{"COM10", "\\Device\\VCP1"},
                                                       {"COM3", "\\Device\\VCP0"},
                                                       {"COM12", "\\Device\\Serial2"},
                                                       {"COM1", "\\Device\\Serial0"}},
                                                      {"C:\\Windows\\system32\\ftd2xx.dll", ""});
  EXPECT_EQ(report,
            "Serial ports the system lists:\n"
            "  COM1   \\Device\\Serial0   --link COM1\n"
            "  COM3   \\Device\\VCP0      --link COM3\n"
            "  COM10  \\Device\\VCP1      --link COM10\n"
            "  COM12  \\Device\\Serial2   not reachable: the links are COM1..COM10; give the "
            "port a free number among them in the Device Manager (the port's Properties, Port "
            "Settings, Advanced)\n"
            "COM1..COM10 open the port of that name (\\\\.\\COMn); a port in use by another "
            "program is refused.\n"
            "\n"
            "FTDI USB adapters (FTD2XX.DLL, FTDI's D2XX driver):\n"
            "  C:\\Windows\\system32\\ftd2xx.dll: the USB links open the first adapter it finds "
            "(Device not found when none is plugged in)\n");
}

TEST(WindowsPortsReportTest, NoPortsAndNoLibrarySayWhatToDo) {
  const std::string report =
      FormatWindowsPortsReport({}, {"", "FTD2XX.DLL could not be loaded (not found)"});
  EXPECT_NE(report.find("Serial ports the system lists:\n  none\n"), std::string::npos) << report;
  EXPECT_NE(report.find("cannot be used: FTD2XX.DLL could not be loaded (not found). The USB "
                        "links report \"Device not found\""),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("the serial links do not need it"), std::string::npos) << report;
}

// Names and devices come from the registry, which any driver fills: a control byte in them
// is shown escaped, never sent to the terminal.
TEST(WindowsPortsReportTest, ControlBytesFromTheRegistryAreShownEscaped) {
  const std::string report =
      FormatWindowsPortsReport({{"COM4", "\\Device\\\x1b[2JVCP"}}, {"", "none\x07"});
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
  EXPECT_EQ(report.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace varnel2::cli
