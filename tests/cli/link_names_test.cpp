// The link names of each system, whichever system the test runs on: Linux takes device paths,
// Windows its COM names in every form its users write, and neither takes the other's.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/link_options.h"

namespace varnel2::cli {
namespace {

struct Spelling {
  LinkSystem system;
  const char* text;
  bool taken;
  int link_mode;
  const char* device_path;  // the device a serial port named by its device opens
  const char* ftdi_serial;
};

constexpr LinkSystem kLinux = LinkSystem::kLinux;
constexpr LinkSystem kWindows = LinkSystem::kWindows;

TEST(LinkNamesTest, EachSystemTakesItsOwnSpellings) {
  for (const Spelling& c : {
           Spelling{kWindows, "COM3", true, 3, "", ""},
           Spelling{kWindows, "COM14", true, 1, "\\\\.\\COM14", ""},
           Spelling{kWindows, "com14:", true, 1, "\\\\.\\COM14", ""},
           Spelling{kWindows, "\\\\.\\COM14", true, 1, "\\\\.\\COM14", ""},
           Spelling{kWindows, "//./com200", true, 1, "\\\\.\\COM200", ""},
           Spelling{kWindows, "COM256", true, 1, "\\\\.\\COM256", ""},
           Spelling{kWindows, "COM3:", true, 1, "\\\\.\\COM3", ""},
           Spelling{kWindows, "um232r:A5XK3RJT", true, 11, "", "A5XK3RJT"},
           Spelling{kWindows, "usb-ftdi", true, 12, "", ""},
           Spelling{kWindows, "sim", true, 11, "", ""},
           // Another system's device files, which Windows would only fail to open later.
           Spelling{kWindows, "/dev/ttyUSB0", false, 0, "", ""},
           Spelling{kWindows, "/dev/ttyS0", false, 0, "", ""},
           Spelling{kWindows, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                    false, 0, "", ""},
           Spelling{kWindows, "/COM14", false, 0, "", ""},
           Spelling{kWindows, "COM257", false, 0, "", ""},
           Spelling{kWindows, "COM0", false, 0, "", ""},
           Spelling{kWindows, "\\\\?\\COM14", false, 0, "", ""},
           Spelling{kWindows, "//./COM257", false, 0, "", ""},
           Spelling{kLinux, "/dev/ttyUSB0", true, 1, "/dev/ttyUSB0", ""},
           Spelling{kLinux, "//./COM14", true, 1, "//./COM14", ""},
           Spelling{kLinux, "COM10", true, 10, "", ""},
           Spelling{kLinux, "COM14", false, 0, "", ""},
           Spelling{kLinux, "\\\\.\\COM14", false, 0, "", ""},
           Spelling{kLinux, "COM3:", false, 0, "", ""},
       }) {
    SCOPED_TRACE(std::string(c.system == kLinux ? "Linux " : "Windows ") + c.text);
    const std::optional<LinkChoice> choice = ParseLinkOn(c.system, c.text);
    ASSERT_EQ(choice.has_value(), c.taken);
    if (!choice) continue;
    EXPECT_EQ(choice->link_mode, c.link_mode);
    EXPECT_EQ(choice->device_path, c.device_path);
    EXPECT_EQ(choice->ftdi_serial, c.ftdi_serial);
  }
}

// On Windows a device path is answered with what Windows calls the port and where its number
// is, with no word of Linux's after the name as given.
TEST(LinkNamesTest, WindowsAnswersADevicePathWithComNames) {
  for (const char* given : {"/dev/ttyUSB0", "/dev/ttyS0", "dev/ttyACM0", "ttyUSB0", "/COM14"}) {
    SCOPED_TRACE(given);
    const std::string message = UnknownLinkMessageOn(kWindows, given);
    EXPECT_EQ(message.rfind("unknown link \"" + std::string(given) + "\": give COM1..COM10", 0), 0u)
        << message;
    EXPECT_NE(message.find("any other COM port (COM14, COM14: or \\\\.\\COM14)"), std::string::npos)
        << message;
    EXPECT_NE(message.find("the Device Manager shows its number under \"Ports (COM & LPT)\""),
              std::string::npos)
        << message;
    const std::string advice = message.substr(message.find(": give "));
    for (const char* word : {"/dev/", "tty", "did you mean"}) {
      EXPECT_EQ(advice.find(word), std::string::npos) << word << " in: " << message;
    }
  }
  // Linux keeps its own advice for the same names.
  EXPECT_NE(UnknownLinkMessageOn(kLinux, "ttyUSB0").find("did you mean \"/dev/ttyUSB0\"?"),
            std::string::npos);
  EXPECT_EQ(UnknownLinkMessageOn(kLinux, "ttyUSB0").find("Device Manager"), std::string::npos);
  // A near miss of a name both systems have is suggested on both.
  for (const LinkSystem system : {kLinux, kWindows}) {
    EXPECT_NE(UnknownLinkMessageOn(system, "um232").find("did you mean \"um232r\"?"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace varnel2::cli
