// Naming the device: a serial port by its path, COMn through the ports file, an adapter by
// serial number; the version; the adapter's failures with libftdi1's cause, one frame only.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

#include "cli/link_options.h"
#include "cli/link_session.h"
#include "cli/ports_file_home.h"
#include "cli/run_varnel2ctl.h"
#include "support/pseudo_terminal.h"

namespace varnel2::cli {
namespace {

using varnel2::testing::OutputLines;
using varnel2::testing::PortsFileHomeTest;
using varnel2::testing::PseudoTerminal;
using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

class PortsFileTest : public PortsFileHomeTest {};

// What `set` says when it reaches a pseudo-terminal: it has no modem lines.
std::string NoModemLines(const PseudoTerminal& terminal) {
  return "varnel2ctl set: cannot change the RTS line of \"" + terminal.path() +
         "\": Inappropriate ioctl for device\n";
}

TEST_F(PortsFileTest, Com3ReachesTheDeviceThePortsFileNames) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  const std::string missing = Scratch("unplugged");

  // The file's COM3 is what the command opens: a missing device is named in the error ...
  WritePortsFile("# bench\nCOM3=" + missing + "\n");
  const Varnel2ctlRun unplugged = Run({"set", "6063", "--link", "COM3"});
  EXPECT_EQ(unplugged.exit_code, 1);
  EXPECT_EQ(unplugged.err,
            "varnel2ctl set: cannot open serial port COM3 (\"" + missing + "\"): no such device\n");

  // ... and a pseudo-terminal there is reached (it has no modem lines to change).
  WritePortsFile("# bench\nCOM3=" + terminal.path() + "\n");
  const Varnel2ctlRun programmed = Run({"set", "6063", "--link", "COM3"});
  EXPECT_EQ(programmed.exit_code, 1) << programmed.err;
  EXPECT_EQ(programmed.err, NoModemLines(terminal));
  EXPECT_EQ(programmed.out, "");

  // The variable still wins over the file.
  environment_.insert(QStringLiteral("VARNEL2_COM3"), QString::fromStdString(missing));
  const Varnel2ctlRun overridden = Run({"set", "6063", "--link", "COM3"});
  EXPECT_EQ(overridden.exit_code, 1);
  EXPECT_EQ(overridden.err,
            "varnel2ctl set: cannot open serial port COM3 (\"" + missing + "\"): no such device\n");
}

TEST_F(PortsFileTest, AMalformedLineIsReportedAndTheOthersStillCount) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  WritePortsFile("COM3 " + terminal.path() + "\nCOM4=" + terminal.path() + "\n");
  const Varnel2ctlRun run = Run({"set", "6063", "--link", "COM4"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "varnel2ctl: " + PortsFile() + " line 1: expected NAME=VALUE, got \"COM3 " +
                         terminal.path() + "\" (refuses COM3)\nvarnel2ctl: " + PortsFile() +
                         " is not understood whole: until that line is fixed or removed, only the "
                         "names with a right line of their own are used; the other COM names open "
                         "no default device, and without a right ftdi-serial line the USB links "
                         "take no first adapter found. A comment is a line of its own that starts "
                         "with #.\n" +
                         NoModemLines(terminal));
}

TEST_F(PortsFileTest, PortsShowsWhereEachMappingComesFromAndWritesNothing) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  WritePortsFile("COM3=" + terminal.path() + "\nCOM5=/dev/ttyS4\nnonsense\nftdi-serial=A5XK3RJT\n");
  environment_.insert(QStringLiteral("VARNEL2_COM5"), QStringLiteral("/dev/ttyS7"));
  const auto entries = [&] {
    return QDir(config_home_.path() + "/varnel2")
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  const QStringList before = entries();
  const Varnel2ctlRun run = Run({"ports"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> err = OutputLines(run.err);
  ASSERT_EQ(err.size(), 2u) << run.err;
  EXPECT_EQ(err[0],
            "varnel2ctl: " + PortsFile() + " line 3: expected NAME=VALUE, got \"nonsense\"");
  EXPECT_EQ(err[1].rfind("varnel2ctl: " + PortsFile() + " is not understood whole: ", 0), 0u);
  const std::vector<std::string> lines = OutputLines(run.out);
  const auto has_line_starting = [&](const std::string& start) {
    for (const std::string& line : lines) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  // Not /dev/ttyS0: the file is not understood whole, and COM1 has no line of its own.
  EXPECT_TRUE(has_line_starting("  COM1   -  ")) << run.out;
  EXPECT_NE(run.out.find("refused: " + PortsFile() +
                         " line 3 is not understood, so COM1, which has no line of its own, opens "
                         "no default device until it is fixed or removed\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(has_line_starting("  COM3   " + terminal.path() + " ")) << run.out;
  EXPECT_NE(run.out.find(terminal.path() + " "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" ports.conf:1 "), std::string::npos) << run.out;
  EXPECT_TRUE(has_line_starting("  COM5   /dev/ttyS7 ")) << run.out;
  EXPECT_NE(run.out.find(" VARNEL2_COM5 "), std::string::npos) << run.out;
  EXPECT_TRUE(has_line_starting("Ports file: " + PortsFile())) << run.out;
  EXPECT_NE(run.out.find("the USB links use serial A5XK3RJT, from ports.conf:4"), std::string::npos)
      << run.out;
  EXPECT_EQ(entries(), before);
}

TEST_F(PortsFileTest, ADevicePathIsASerialLinkOfItsOwn) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  // The ports file does not matter to a link that names its device.
  WritePortsFile("COM1=relative\n");
  const Varnel2ctlRun programmed =
      Run({"set", "6063", "--link", QString::fromStdString(terminal.path())});
  EXPECT_EQ(programmed.exit_code, 1) << programmed.err;
  EXPECT_EQ(programmed.err, NoModemLines(terminal));

  const std::string missing = Scratch("no-such-port");
  const Varnel2ctlRun refused = Run({"set", "6063", "--link", QString::fromStdString(missing)});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "varnel2ctl set: cannot open serial port \"" + missing + "\": no such device\n");
}

TEST(LinkNameTest, DevicePathsAndAdapterSerialNumbers) {
  struct Case {
    const char* text;
    int link_mode;
    const char* device_path;
    const char* ftdi_serial;
  };
  for (const Case& c : {
           Case{"/dev/ttyUSB0", 1, "/dev/ttyUSB0", ""},
           Case{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 1,
                "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", ""},
           Case{"um232r", 11, "", ""},
           Case{"um232r:A5XK3RJT", 11, "", "A5XK3RJT"},
           Case{"usb-ftdi:FT1:2", 12, "", "FT1:2"},
           Case{"COM3", 3, "", ""},
       }) {
    SCOPED_TRACE(c.text);
    const std::optional<LinkChoice> choice = ParseLink(c.text);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->link_mode, c.link_mode);
    EXPECT_EQ(choice->device_path, c.device_path);
    EXPECT_EQ(choice->ftdi_serial, c.ftdi_serial);
    EXPECT_FALSE(choice->simulated);
  }
  for (const char* bad : {"um232r:", "usb-ftdi:", "um232rA5", "dev/ttyUSB0", "sim:1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseLink(bad).has_value());
  }
}

TEST(VersionTest, TellsTheProjectVersion) {
  const Varnel2ctlRun run = RunVarnel2ctl({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string("varnel2ctl ") + VARNEL2_VERSION + "\n");
  EXPECT_EQ(run.err, "");
}

// Without an adapter the first frame's five failures show (with libftdi1's cause where it
// gives one) and the upload stops there instead of repeating them for every block.
TEST(AdapterFailureTest, OneFrameOfMessagesThenStop) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile image(dir.filePath(QStringLiteral("image.bin")));
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  image.write(QByteArray(256, '\x5A'));
  image.close();
  for (const QStringList& arguments :
       {QStringList{"set", "6063", "--link", "um232r"},
        QStringList{"upload", "-q", "eeprom", image.fileName(), "--link", "usb-ftdi"},
        QStringList{"upload", "-q", "ram", image.fileName(), "--link", "um232r:NO-SUCH-SERIAL"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Varnel2ctlRun run = RunVarnel2ctl(arguments);
    if (run.exit_code == 0) GTEST_SKIP() << "an FTDI adapter is attached to this machine";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = OutputLines(run.err);
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "varnel2ctl " + arguments.front().toStdString() + ": ";
    EXPECT_EQ(lines[0].rfind(prefix + "FT_Open - ", 0), 0u) << run.err;
    // libftdi1's cause, when it has one (an empty USB bus gives none).
    if (lines.size() > 1 && lines[1].rfind("  libftdi1: ", 0) == 0) {
      EXPECT_GT(lines[1].size(), std::string("  libftdi1: ").size()) << run.err;
      lines.erase(lines.begin() + 1);
    }
    // One frame's five calls and the hint, nothing after them.
    ASSERT_EQ(lines.size(), 6u) << run.err;
    if (lines[0] == prefix + "FT_Open - Device not found...") {
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                (std::vector<std::string>{prefix + "FT_SetBitMode  - Invalid handle...",
                                          prefix + "FT_SetBaudRate - Invalid handle...",
                                          prefix + "FT_Write - Invalid handle...",
                                          prefix + "FT_Close - Invalid handle..."}));
    }
    EXPECT_NE(lines.back().find("varnel2ctl ports"), std::string::npos) << run.err;
  }
}

// The cause line comes from the adapter library, right under the adapter's own text.
TEST(AdapterFailureTest, CauseLineUnderEachMessageThatHasOne) {
  struct CauseLibrary : FtdiLibrary {
    FtStatus Open(int, FtHandle*) override { return 0; }
    FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return 0; }
    FtStatus SetBaudRate(FtHandle, uint32_t) override { return 0; }
    FtStatus Write(FtHandle, const uint8_t*, uint32_t, uint32_t*) override { return 0; }
    FtStatus Close(FtHandle) override { return 0; }
    std::string ErrorText() const override { return cause; }
    std::string cause;
  } library;
  std::ostringstream out;
  StreamErrorDialog dialog(out, &library);
  library.cause = "usb_open() failed";
  dialog.ShowError("FT_Open - Device not opened...");
  library.cause = "";
  dialog.ShowError("FT_Write - Invalid handle...");
  EXPECT_EQ(out.str(),
            "FT_Open - Device not opened...\n  libftdi1: usb_open() failed\n"
            "FT_Write - Invalid handle...\n");
  EXPECT_TRUE(dialog.shown());
}

TEST(SetCommandTest, SerialPortThatDoesNotOpenIsNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString missing = dir.filePath(QStringLiteral("no-such-port"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("VARNEL2_COM4"), missing);
  const Varnel2ctlRun run = RunVarnel2ctl({"set", "6063", "--link", "COM4"}, {}, environment);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "varnel2ctl set: cannot open serial port COM4 (\"" + missing.toStdString() +
                         "\"): no such device\n");
}

}  // namespace
}  // namespace varnel2::cli
