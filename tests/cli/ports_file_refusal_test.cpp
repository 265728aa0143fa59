// The ports file never sends a frame to a port the user did not name, never makes a command
// wait, and never floods the terminal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <string>
#include <vector>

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

// What the programs say after the lines of a file that is not understood whole.
std::string NotWhole(const std::string& file, bool one_line = true) {
  return "varnel2ctl: " + file + " is not understood whole: until " +
         (one_line ? "that line is" : "those lines are") +
         " fixed or removed, only the names with a right line of their own are used; the other COM "
         "names open no default device, and without a right ftdi-serial line the USB links take no "
         "first adapter found. A comment is a line of its own that starts with #.\n";
}

class PortsFileRefusalTest : public PortsFileHomeTest {};

// A malformed COM1 line refuses COM1: never the default /dev/ttyS0 in its place.
TEST_F(PortsFileRefusalTest, AMalformedComLineRefusesThatName) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"COM1=dev/pts/1", "line 1: COM1 needs a device path starting with /, got \"dev/pts/1\""},
      {"COM1:/dev/pts/1", "line 1: expected NAME=VALUE, got \"COM1:/dev/pts/1\""},
      {"com1 = ", "line 1: no value for \"com1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WritePortsFile(c.line + "\nCOM2=/dev/null\n");
    const Varnel2ctlRun run = Run({"set", "6063", "--link", "COM1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "varnel2ctl: " + PortsFile() + " " + c.error + " (refuses COM1)\n" +
                           NotWhole(PortsFile()) +
                           "varnel2ctl set: cannot open serial port COM1: " + PortsFile() + " " +
                           c.error + "\n");
  }
}

TEST_F(PortsFileRefusalTest, AByteOrderMarkAndLowerCaseNamesAreTaken) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  WritePortsFile(
      "\xEF\xBB\xBF"
      "com1=" +
      terminal.path() + "\n");
  const Varnel2ctlRun run = Run({"set", "6063", "--link", "com1"});
  // The pseudo-terminal was reached (it has no modem lines to change).
  EXPECT_EQ(run.err, "varnel2ctl set: cannot change the RTS line of \"" + terminal.path() +
                         "\": Inappropriate ioctl for device\n");
}

TEST_F(PortsFileRefusalTest, AMalformedAdapterLineRefusesTheUsbLinks) {
  WritePortsFile("ftdi-serial A5XK3RJT\n");
  const std::string error =
      PortsFile() + " line 1: expected NAME=VALUE, got \"ftdi-serial A5XK3RJT\"";
  for (const char* link : {"um232r", "USB-FTDI"}) {
    SCOPED_TRACE(link);
    const Varnel2ctlRun run = Run({"set", "6063", "--link", link});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "varnel2ctl: " + error + " (refuses the USB links)\n" + NotWhole(PortsFile()) +
                  "varnel2ctl set: cannot use the adapter of link " + link + ": " + error + "\n");
  }
}

// Neither a FIFO nor a device waits or grows: refused at once, and every COM name and USB link
// with it; commands that need no mapping go on.
TEST_F(PortsFileRefusalTest, AFileThatIsNoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    bool fifo;
    std::string what;
  };
  for (const Case& c :
       {Case{"FIFO", true, "a FIFO"}, Case{"/dev/zero", false, "a character device"}}) {
    SCOPED_TRACE(c.name);
    ::unlink(PortsFile().c_str());
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(PortsFile().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink("/dev/zero", PortsFile().c_str()), 0);
    }
    const std::string error = PortsFile() + ": not read: it is " + c.what;
    const Varnel2ctlRun com = Run({"set", "6063", "--link", "COM5"});
    EXPECT_EQ(com.exit_code, 1);
    EXPECT_EQ(com.err, "varnel2ctl: " + error +
                           "\nvarnel2ctl set: cannot open serial port COM5: " + error + "\n");
    const Varnel2ctlRun usb = Run({"set", "6063", "--link", "um232r"});
    EXPECT_EQ(usb.exit_code, 1);
    EXPECT_NE(usb.err.find("cannot use the adapter of link um232r: " + error), std::string::npos)
        << usb.err;
    const Varnel2ctlRun ports = Run({"ports"});
    EXPECT_EQ(ports.exit_code, 0);
    EXPECT_EQ(ports.err, "varnel2ctl: " + error + "\n");
    EXPECT_NE(ports.out.find("COM5   -"), std::string::npos) << ports.out;
  }
}

TEST_F(PortsFileRefusalTest, AtMostTenMalformedLinesAreShown) {
  // Ten are shown whole; a last line counts the rest, and only when there is a rest.
  for (const int count : {10, 11, 77}) {
    SCOPED_TRACE(count);
    std::string content;
    for (int i = 0; i < count; ++i) content += "nonsense " + std::to_string(i) + "\n";
    WritePortsFile(content);
    const Varnel2ctlRun run = Run({"ports"});
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = OutputLines(run.err);
    ASSERT_EQ(lines.size(), count == 10 ? 11u : 12u) << run.err;
    EXPECT_EQ(lines[9],
              "varnel2ctl: " + PortsFile() + " line 10: expected NAME=VALUE, got \"nonsense 9\"");
    if (count > 10) {
      EXPECT_EQ(lines[10], "varnel2ctl: and " + std::to_string(count - 10) +
                               " more malformed lines in " + PortsFile());
    }
    EXPECT_EQ(lines.back() + "\n", NotWhole(PortsFile(), false));
  }
}

// Whatever a line not understood looks like, COM1 (whose default is the machine's own
// /dev/ttyS0) opens nothing and the USB links take no first adapter; the messages name the
// line; a right COM3 line in the same file still reaches its device.
TEST_F(PortsFileRefusalTest, ALineNotUnderstoodOpensNoDefaultDeviceAndTakesNoFirstAdapter) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  const std::string forms[] = {
      "COMM1=/dev/null",
      "CON1=/dev/null",
      "C0M1=/dev/null",
      "COMl=/dev/null",
      "COM1O=/dev/null",
      "VARNEL2_COM1=/dev/null",
      "export VARNEL2_COM1=/dev/null",
      "COM\xE2\x80\x8B"
      "1=/dev/null",
      "\xEF\xBB\xBF"
      "COM1=/dev/null",
      "COM\xD9\xA1=/dev/null",
      "\xD0\xA1\xD0\x9E\xD0\x9C"
      "1=/dev/null",
      "C\xCE\x9FM1=/dev/null",
      "\"COM1\": \"/dev/null\"",
      "COM1 = /dev/null # my adapter",
      "ftdi-serail=A5XK3RJT",
      "fdti-serial=A5XK3RJT",
      "serial=A5XK3RJT",
      "um232r=A5XK3RJT",
      "[ports]",
  };
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    WritePortsFile("COM3=" + terminal.path() + "\n" + form + "\n");
    const std::vector<std::string> lines = OutputLines(Run({"ports"}).err);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("varnel2ctl: " + PortsFile() + " line 2: ", 0), 0u) << lines[0];
    const std::string because = PortsFile() + " line 2 is not understood, so ";
    const Varnel2ctlRun com1 = Run({"set", "6063", "--link", "COM1"});
    EXPECT_EQ(com1.exit_code, 1);
    // Refused for the line: COM1's own, or any other.
    const std::string refusal = form.rfind("COM1 =", 0) == 0
                                    ? lines[0].substr(12, lines[0].size() - 12 - 15)
                                    : because +
                                          "COM1, which has no line of its own, opens no default "
                                          "device until it is fixed or removed";
    EXPECT_EQ(com1.err, lines[0] + "\n" + lines[1] + "\n" +
                            "varnel2ctl set: cannot open serial port COM1: " + refusal + "\n");
    const Varnel2ctlRun usb = Run({"set", "6063", "--link", "um232r"});
    EXPECT_EQ(usb.exit_code, 1);
    EXPECT_NE(usb.err.find("varnel2ctl set: cannot use the adapter of link um232r: " + because +
                           "the USB links, which have no ftdi-serial line, take no first adapter "
                           "found until it is fixed or removed\n"),
              std::string::npos)
        << usb.err;
    // The right line reaches its pseudo-terminal (which has no modem lines to change).
    const Varnel2ctlRun com3 = Run({"set", "6063", "--link", "COM3"});
    EXPECT_NE(com3.err.find("varnel2ctl set: cannot change the RTS line of \"" + terminal.path() +
                            "\": Inappropriate ioctl for device\n"),
              std::string::npos)
        << com3.err;
  }
  // A right ftdi-serial line keeps naming its adapter.
  WritePortsFile("ftdi-serail=A5XK3RJT\nftdi-serial=B6YL\n");
  const Varnel2ctlRun ports = Run({"ports"});
  EXPECT_NE(ports.out.find("the USB links use serial B6YL, from ports.conf:2"), std::string::npos)
      << ports.out;
}

// A file in UTF-16 (what Windows Notepad saves as "Unicode") or with a NUL byte is refused
// whole: its COM3 line, were the NUL taken as its end, would drive the terminal before it.
TEST_F(PortsFileRefusalTest, AFileInAnotherEncodingIsRefusedWhole) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  using namespace std::string_literals;
  std::string utf16 = "\xFF\xFE";
  for (const char c : "COM3=" + terminal.path() + "\r\n") {
    utf16 += c;
    utf16 += '\0';
  }
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {utf16,
       "it is UTF-16LE text (with a byte-order mark, as Windows Notepad saves \"Unicode\"), not "
       "UTF-8"},
      {"COM3=" + terminal.path() + "\0-backup-do-not-use\n"s,
       "it holds a NUL byte (line 1), so it is no text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WritePortsFile(c.text);
    const std::string error =
        PortsFile() + ": not read: " + c.why + "; save it as plain text (UTF-8)";
    const Varnel2ctlRun set = Run({"set", "6063", "--link", "COM3"});
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_EQ(set.err, "varnel2ctl: " + error +
                           "\nvarnel2ctl set: cannot open serial port COM3: " + error + "\n");
  }
}

// A device path of bytes from 0x80 up (here a link with a UTF-8 name) is used as written.
TEST_F(PortsFileRefusalTest, AValueWithBytesFrom0x80UpReachesItsDevice) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  for (const std::string name : {"M\xC3\xBCller-\xCE\xA9", "caf\xE9"}) {
    SCOPED_TRACE(name);
    const std::string link = config_home_.path().toStdString() + "/" + name;
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(terminal.path().c_str(), link.c_str()), 0);
    WritePortsFile("COM3=" + link + "\n");
    const Varnel2ctlRun run = Run({"set", "6063", "--link", "COM3"});
    EXPECT_EQ(run.exit_code, 1);
    // Reached: the pseudo-terminal has no modem lines. The name is shown escaped where it is no
    // UTF-8.
    EXPECT_NE(run.err.find("cannot change the RTS line of \""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Inappropriate ioctl for device"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("varnel2ctl: "), std::string::npos) << run.err;
  }
}

// Written by an old Mac editor: each line counts, none swallows the next.
TEST_F(PortsFileRefusalTest, AFileWithCrLineEndsMapsEachLine) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  WritePortsFile("COM1=/dev/null\rCOM2=" + terminal.path() + "\r");
  const Varnel2ctlRun run = Run({"set", "6063", "--link", "COM2"});
  EXPECT_EQ(run.err, "varnel2ctl set: cannot change the RTS line of \"" + terminal.path() +
                         "\": Inappropriate ioctl for device\n");
  const Varnel2ctlRun ports = Run({"ports"});
  EXPECT_EQ(ports.err, "");
  EXPECT_NE(ports.out.find("  COM1   /dev/null"), std::string::npos) << ports.out;
}

// A config on a disk that is not mounted, or links that go round: the file is there but cannot
// be read, so every COM name and the USB links are refused, and `ports` says why.
TEST_F(PortsFileRefusalTest, ALinkThatLeadsNowhereOrRoundIsAFileThatCannotBeRead) {
  struct Case {
    std::string target;
    std::string why;
  };
  const Case cases[] = {
      {"/media/unmounted/ports.conf", "dangling symbolic link to /media/unmounted/ports.conf"},
      {"ports.conf", "symbolic link loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ::unlink(PortsFile().c_str());
    ASSERT_EQ(::symlink(c.target.c_str(), PortsFile().c_str()), 0);
    const std::string error = PortsFile() + ": cannot be read: " + c.why;
    const Varnel2ctlRun com = Run({"set", "6063", "--link", "COM1"});
    EXPECT_EQ(com.exit_code, 1);
    EXPECT_EQ(com.err, "varnel2ctl: " + error +
                           "\nvarnel2ctl set: cannot open serial port COM1: " + error + "\n");
    const Varnel2ctlRun usb = Run({"set", "6063", "--link", "usb-ftdi"});
    EXPECT_EQ(usb.exit_code, 1);
    EXPECT_NE(usb.err.find("cannot use the adapter of link usb-ftdi: " + error), std::string::npos)
        << usb.err;
    const Varnel2ctlRun ports = Run({"ports"});
    EXPECT_EQ(ports.exit_code, 0);
    EXPECT_NE(ports.out.find("\nPorts file: " + error + "\n"), std::string::npos) << ports.out;
    EXPECT_EQ(ports.out.find("(not there)"), std::string::npos) << ports.out;
    EXPECT_NE(ports.out.find("  COM1   -"), std::string::npos) << ports.out;
  }
}

// ~/.config/varnel2 as a plain file: no ports file, as when it is missing, and no error.
TEST(PortsFolderTest, AConfigFolderThatIsAFileIsNoError) {
  QTemporaryDir config_home;
  ASSERT_TRUE(config_home.isValid());
  QFile blocker(config_home.filePath(QStringLiteral("varnel2")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.write("a file\n");
  blocker.close();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home.path());
  for (const QStringList& arguments :
       {QStringList{"set", "6063", "--link", "sim"}, QStringList{"ports"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Varnel2ctlRun run = RunVarnel2ctl(arguments, {}, environment);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
  }
  // COM1 keeps its default.
  const Varnel2ctlRun ports = RunVarnel2ctl({"ports"}, {}, environment);
  EXPECT_NE(ports.out.find("  COM1   /dev/ttyS0 "), std::string::npos) << ports.out;
}

// A line or a path that carries terminal control bytes is shown escaped; such a serial number
// is refused, and so are the USB links that it would have picked.
TEST_F(PortsFileRefusalTest, PortsEscapesTheAdapterSerialAndThePath) {
  WritePortsFile("ftdi-serial=\x1B]0;owned\x07X\n\x1B]0;owned\x07=1\n");
  const Varnel2ctlRun run = Run({"ports"});
  EXPECT_EQ(run.exit_code, 0);
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
  EXPECT_NE(run.out.find("the USB links without :SERIAL are refused: " + PortsFile() +
                         " line 1: the value for \"ftdi-serial\" holds the control byte 0x1B"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("line 2: unknown name \"\\x1B]0;owned\\x07\""), std::string::npos)
      << run.err;

  QTemporaryDir parent;
  ASSERT_TRUE(parent.isValid());
  const QString odd = parent.path() + QStringLiteral("/t\x1B[2Jx");
  ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/varnel2")));
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), odd);
  const Varnel2ctlRun odd_run = Run({"ports"});
  EXPECT_EQ(odd_run.out.find('\x1B'), std::string::npos) << odd_run.out;
  EXPECT_NE(odd_run.out.find("/t\\x1B[2Jx/varnel2/ports.conf"), std::string::npos) << odd_run.out;
}

}  // namespace
}  // namespace varnel2::cli
