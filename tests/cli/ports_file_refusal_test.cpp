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

#include "cli/run_varnel2ctl.h"
#include "support/pseudo_terminal.h"

namespace varnel2::cli {
namespace {

using varnel2::testing::OutputLines;
using varnel2::testing::PseudoTerminal;
using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

class PortsFileRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_home_.isValid());
    ASSERT_TRUE(QDir(config_home_.path()).mkdir(QStringLiteral("varnel2")));
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home_.path());
  }
  void Write(const std::string& content) {
    QFile file(QString::fromStdString(File()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.data(), static_cast<qint64>(content.size()));
  }
  std::string File() const {
    return config_home_.filePath(QStringLiteral("varnel2/ports.conf")).toStdString();
  }
  Varnel2ctlRun Run(const QStringList& arguments) {
    return RunVarnel2ctl(arguments, {}, environment_);
  }

  QTemporaryDir config_home_;
  QProcessEnvironment environment_;
};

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
    Write(c.line + "\nCOM2=/dev/null\n");
    const Varnel2ctlRun run = Run({"set", "6063", "--link", "COM1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "varnel2ctl: " + File() + " " + c.error +
                           " (refuses COM1)\nvarnel2ctl set: cannot open serial port COM1: " +
                           File() + " " + c.error + "\n");
  }
}

TEST_F(PortsFileRefusalTest, AByteOrderMarkAndLowerCaseNamesAreTaken) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  Write(
      "\xEF\xBB\xBF"
      "com1=" +
      terminal.path() + "\n");
  const Varnel2ctlRun run = Run({"set", "6063", "--link", "com1"});
  // The pseudo-terminal was reached (it has no modem lines to change).
  EXPECT_EQ(run.err, "varnel2ctl set: cannot change the RTS line of \"" + terminal.path() +
                         "\": Inappropriate ioctl for device\n");
}

TEST_F(PortsFileRefusalTest, AMalformedAdapterLineRefusesTheUsbLinks) {
  Write("ftdi-serial A5XK3RJT\n");
  const std::string error = File() + " line 1: expected NAME=VALUE, got \"ftdi-serial A5XK3RJT\"";
  for (const char* link : {"um232r", "USB-FTDI"}) {
    SCOPED_TRACE(link);
    const Varnel2ctlRun run = Run({"set", "6063", "--link", link});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "varnel2ctl: " + error +
                           " (refuses the USB links)\nvarnel2ctl set: cannot use the adapter of "
                           "link " +
                           link + ": " + error + "\n");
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
    ::unlink(File().c_str());
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink("/dev/zero", File().c_str()), 0);
    }
    const std::string error = File() + ": not read: it is " + c.what;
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
    Write(content);
    const Varnel2ctlRun run = Run({"ports"});
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = OutputLines(run.err);
    ASSERT_EQ(lines.size(), count == 10 ? 10u : 11u) << run.err;
    EXPECT_EQ(lines[9], "varnel2ctl: " + File() +
                            " line 10: expected NAME=VALUE, got \"nonsense 9\" (ignored)");
    if (count > 10) {
      EXPECT_EQ(lines[10], "varnel2ctl: and " + std::to_string(count - 10) +
                               " more malformed lines in " + File());
    }
  }
}

// The lines a user may have meant for COM1 refuse it: whatever the file says, nothing reaches
// the default /dev/ttyS0. The same for the adapter's serial number and the first adapter found.
TEST_F(PortsFileRefusalTest, ALineNearANameRefusesThatName) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::string error;
  };
  const Case com1[] = {
      {"COM 1=/dev/null", "line 2: name \"COM 1\" should be written COM1"},
      {"COM01=/dev/null", "line 2: name \"COM01\" should be written COM1"},
      {"COM1:=/dev/null", "line 2: name \"COM1:\" should be written COM1"},
      {"COM1.=/dev/null", "line 2: name \"COM1.\" should be written COM1"},
      {"COM1 # my adapter=/dev/null", "line 2: name \"COM1 # my adapter\" should be written COM1"},
      {"COM\xEF\xBC\x91=/dev/null", "line 2: name \"COM\xEF\xBC\x91\" should be written COM1"},
      {"COM1=/dev/null\0-backup-do-not-use"s,
       "line 2: the value for \"COM1\" holds the control byte 0x00"},
  };
  // Asked with `ports`, which opens nothing: were COM1 not refused, `set` would drive the
  // machine's own /dev/ttyS0.
  for (const Case& c : com1) {
    SCOPED_TRACE(c.error);
    Write("COM2=" + terminal.path() + "\n" + c.line + "\n");
    const std::string error = File() + " " + c.error;
    const Varnel2ctlRun ports = Run({"ports"});
    EXPECT_EQ(ports.exit_code, 0);
    EXPECT_EQ(ports.err, "varnel2ctl: " + error + " (refuses COM1)\n");
    EXPECT_NE(ports.out.find("  COM1   -"), std::string::npos) << ports.out;
    EXPECT_NE(ports.out.find("refused: " + error + "\n"), std::string::npos) << ports.out;
    // The names around it keep their devices.
    EXPECT_NE(ports.out.find("  COM2   " + terminal.path()), std::string::npos) << ports.out;
  }
  // Were the NUL taken as the end, the terminal before it would be driven.
  Write("COM3=" + terminal.path() + "\0-backup-do-not-use\n"s);
  const std::string nul = File() + " line 1: the value for \"COM3\" holds the control byte 0x00";
  const Varnel2ctlRun set = Run({"set", "6063", "--link", "COM3"});
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_EQ(set.err, "varnel2ctl: " + nul +
                         " (refuses COM3)\nvarnel2ctl set: cannot open serial port COM3: " + nul +
                         "\n");
  for (const std::string key : {"ftdi serial", "ftdi_serial", "ftdiserial", "FTDI-Serial:"}) {
    SCOPED_TRACE(key);
    Write(key + "=A5XK3RJT\n");
    const std::string error =
        File() + " line 1: name \"" + key + "\" should be written ftdi-serial";
    const Varnel2ctlRun run = Run({"set", "6063", "--link", "um232r"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "varnel2ctl: " + error +
                           " (refuses the USB links)\nvarnel2ctl set: cannot use the adapter of "
                           "link um232r: " +
                           error + "\n");
  }
}

// Written by an old Mac editor: each line counts, none swallows the next.
TEST_F(PortsFileRefusalTest, AFileWithCrLineEndsMapsEachLine) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  Write("COM1=/dev/null\rCOM2=" + terminal.path() + "\r");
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
    ::unlink(File().c_str());
    ASSERT_EQ(::symlink(c.target.c_str(), File().c_str()), 0);
    const std::string error = File() + ": cannot be read: " + c.why;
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
  Write("ftdi-serial=\x1B]0;owned\x07X\n\x1B]0;owned\x07=1\n");
  const Varnel2ctlRun run = Run({"ports"});
  EXPECT_EQ(run.exit_code, 0);
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
  EXPECT_NE(run.out.find("the USB links without :SERIAL are refused: " + File() +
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
