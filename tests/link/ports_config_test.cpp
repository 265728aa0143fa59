// The ports file: its lines, where COMn leads with and without it, and where it is looked for.

#include "link/ports_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/rscom.h"
#include "link/scoped_env.h"
#include "support/fakes.h"

namespace varnel2 {
namespace {

using ::testing::ElementsAre;
using testing::RecordingSerialPort;
using testing::ScopedEnv;
using testing::ScriptedTickCounter;

class NoComVariables {
 public:
  NoComVariables() {
    for (int n = 1; n <= 10; ++n)
      cleared_.emplace_back("VARNEL2_COM" + std::to_string(n), std::nullopt);
  }

 private:
  std::deque<ScopedEnv> cleared_;
};

TEST(PortsConfigTest, ReadsComLinesTheAdapterSerialAndComments) {
  const PortsConfig config = ParsePortsConfig(
      "# my bench\n"
      "COM3=/dev/ttyUSB0\n"
      "\n"
      "  COM10 = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0  \r\n"
      "ftdi-serial=A5XK3RJT\n"
      "COM3=/dev/ttyACM0\n"  // a later line wins
      "   # indented comment\n"
      "COM1=/dev/pts/7",  // no line end
      "ports.conf");
  EXPECT_THAT(config.errors, ElementsAre());
  EXPECT_EQ(config.file, "ports.conf");
  EXPECT_EQ(config.com_paths[1], "/dev/pts/7");
  EXPECT_EQ(config.com_lines[1], 8);
  EXPECT_EQ(config.com_paths[3], "/dev/ttyACM0");
  EXPECT_EQ(config.com_lines[3], 6);
  EXPECT_EQ(config.com_paths[10], "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  EXPECT_EQ(config.com_lines[10], 4);
  EXPECT_EQ(config.com_paths[2], "");
  EXPECT_EQ(config.com_lines[2], 0);
  EXPECT_EQ(config.ftdi_serial, "A5XK3RJT");
  EXPECT_EQ(config.ftdi_serial_line, 5);
}

TEST(PortsConfigTest, MalformedLinesAreReportedAndRefuseTheNameTheyAreFor) {
  NoComVariables none;
  struct Case {
    const char* line;
    const char* error;
    const char* refuses;  // the name the line is for: refused instead of its default
  };
  for (const Case& c : {
           Case{"COM3 /dev/ttyUSB0", "f line 2: expected NAME=VALUE, got \"COM3 /dev/ttyUSB0\"",
                "COM3"},
           Case{"COM3:/dev/ttyUSB0", "f line 2: expected NAME=VALUE, got \"COM3:/dev/ttyUSB0\"",
                "COM3"},
           Case{"COM3=", "f line 2: no value for \"COM3\"", "COM3"},
           Case{"COM3=ttyUSB0",
                "f line 2: COM3 needs a device path starting with /, got \"ttyUSB0\"", "COM3"},
           Case{"com3=dev/pts/1",
                "f line 2: COM3 needs a device path starting with /, got \"dev/pts/1\"", "COM3"},
           Case{"COM11=/dev/ttyUSB0",
                "f line 2: unknown name \"COM11\" (COM1..COM10 or ftdi-serial)", ""},
           Case{"COM0=/dev/ttyUSB0", "f line 2: unknown name \"COM0\" (COM1..COM10 or ftdi-serial)",
                ""},
           Case{"COM03=/dev/ttyUSB0",
                "f line 2: unknown name \"COM03\" (COM1..COM10 or ftdi-serial)", ""},
           Case{"ftdi-serial=", "f line 2: no value for \"ftdi-serial\"", "ftdi-serial"},
           Case{"ftdi-serial A5XK3RJT",
                "f line 2: expected NAME=VALUE, got \"ftdi-serial A5XK3RJT\"", "ftdi-serial"},
           Case{"=A5XK3RJT", "f line 2: unknown name \"\" (COM1..COM10 or ftdi-serial)", ""},
       }) {
    SCOPED_TRACE(c.line);
    const PortsConfig config =
        ParsePortsConfig(std::string("COM2=/dev/ttyS9\n") + c.line + "\nCOM4=/dev/ttyS8\n", "f");
    EXPECT_THAT(config.errors, ElementsAre(c.error));
    // The lines around it still count.
    EXPECT_EQ(ResolveSerialPort("COM2", config).path, "/dev/ttyS9");
    EXPECT_EQ(ResolveSerialPort("COM4", config).path, "/dev/ttyS8");
    EXPECT_EQ(config.ftdi_serial, "");
    const ResolvedPort com3 = ResolveSerialPort("COM3", config);
    if (std::string(c.refuses) == "COM3") {
      // Never the default /dev/ttyS2: the line meant another device.
      EXPECT_EQ(com3.path, "");
      EXPECT_EQ(com3.error, c.error);
    } else {
      EXPECT_EQ(com3.path, "/dev/ttyS2");
      EXPECT_EQ(com3.error, "");
    }
    EXPECT_EQ(config.ftdi_serial_error, std::string(c.refuses) == "ftdi-serial" ? c.error : "");
  }
}

TEST(PortsConfigTest, NamesInAnyCaseAndAByteOrderMarkAreTaken) {
  NoComVariables none;
  const PortsConfig config = ParsePortsConfig(
      "\xEF\xBB\xBF"
      "com1=/dev/pts/1\nFTDI-Serial=A5XK3RJT\nCoM10=/dev/x\n",
      "f");
  EXPECT_THAT(config.errors, ElementsAre());
  EXPECT_EQ(ResolveSerialPort("COM1", config).path, "/dev/pts/1");
  EXPECT_EQ(ResolveSerialPort("com10", config).path, "/dev/x");
  EXPECT_EQ(config.ftdi_serial, "A5XK3RJT");
  // A mark anywhere else is part of the line.
  const PortsConfig later = ParsePortsConfig(
      "COM2=/dev/ttyS9\n\xEF\xBB\xBF"
      "COM1=/dev/pts/1\n",
      "f");
  EXPECT_EQ(later.errors.size(), 1u);
}

TEST(PortsConfigTest, AHugeLineIsQuotedShortAndTheErrorListEndsAfterTen) {
  const PortsConfig huge = ParsePortsConfig(std::string(60000, '\0'), "f");
  ASSERT_EQ(huge.errors.size(), 1u);
  EXPECT_LT(huge.errors[0].size(), 120u);
  std::string lines;
  for (int i = 0; i < 25; ++i) lines += "bad\n";
  const PortsConfig many = ParsePortsConfig(lines, "f");
  ASSERT_EQ(many.errors.size(), 25u);
  const std::vector<std::string> list = PortsFileErrorList(many);
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[9], "f line 10: expected NAME=VALUE, got \"bad\"");
  EXPECT_EQ(list[10], "and 15 more");
  EXPECT_EQ(PortsFileErrorList(ParsePortsConfig("bad\n", "f")).size(), 1u);
}

TEST(PortsConfigTest, TheVariableWinsOverTheFileWhichWinsOverTheDefault) {
  NoComVariables none;
  ScopedEnv com2("VARNEL2_COM2", "/dev/from-variable");
  ScopedEnv com4("VARNEL2_COM4", "");  // empty counts as unset
  const PortsConfig config =
      ParsePortsConfig("COM2=/dev/from-file2\nCOM3=/dev/from-file3\nCOM4=/dev/from-file4\n", "f");
  struct Case {
    const char* name;
    const char* path;
    PortSource source;
  };
  for (const Case& c : {
           Case{"COM1", "/dev/ttyS0", PortSource::kDefault},
           Case{"COM2", "/dev/from-variable", PortSource::kEnvironment},
           Case{"COM3", "/dev/from-file3", PortSource::kPortsFile},
           Case{"COM4", "/dev/from-file4", PortSource::kPortsFile},
           Case{"COM10", "/dev/ttyS9", PortSource::kDefault},
       }) {
    SCOPED_TRACE(c.name);
    const ResolvedPort port = ResolveSerialPort(c.name, config);
    EXPECT_EQ(port.path, c.path);
    EXPECT_EQ(port.source, c.source);
  }
  EXPECT_EQ(ResolveSerialPort("COM11", config).path, "");
  EXPECT_EQ(ResolveSerialPort("/dev/ttyS0", config).path, "");
  // Without the file the names keep their old meaning.
  EXPECT_EQ(SerialDevicePath("COM3"), "/dev/ttyS2");
  EXPECT_EQ(SerialDevicePath("COM2"), "/dev/from-variable");
}

TEST(PortsConfigTest, TheFileLivesUnderXdgConfigHomeOrTheHomeFolder) {
  {
    ScopedEnv config_home("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ConfigDirectory(), "/x/config/varnel2");
  }
  for (const std::optional<std::string>& ignored :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/config")}) {
    ScopedEnv config_home("XDG_CONFIG_HOME", ignored);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ConfigDirectory(), "/home/u/.config/varnel2");
  }
  ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(ConfigDirectory(), "");
  EXPECT_EQ(LoadPortsConfig().file, "");
}

TEST(PortsConfigTest, LoadsTheFileAndTakesAMissingOneForEmpty) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  ScopedEnv config_home("XDG_CONFIG_HOME", root);
  const std::string file = root + "/varnel2/ports.conf";

  const PortsConfig missing = LoadPortsConfig();
  EXPECT_EQ(missing.file, file);
  EXPECT_THAT(missing.errors, ElementsAre());
  EXPECT_EQ(missing.com_paths[3], "");

  ASSERT_EQ(::mkdir((root + "/varnel2").c_str(), 0700), 0);
  std::ofstream(file) << "COM3=/dev/ttyUSB0\nbad line\n";
  const PortsConfig loaded = LoadPortsConfig();
  EXPECT_EQ(loaded.com_paths[3], "/dev/ttyUSB0");
  EXPECT_THAT(loaded.errors, ElementsAre(file + " line 2: expected NAME=VALUE, got \"bad line\""));

  // A ports file that is a directory cannot be read: said, and every COM name is refused.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  const PortsConfig unreadable = LoadPortsConfig();
  ASSERT_EQ(unreadable.errors.size(), 1u);
  EXPECT_EQ(unreadable.errors[0], file + ": not read: it is a directory");
  EXPECT_EQ(unreadable.unreadable, unreadable.errors[0]);
  EXPECT_EQ(unreadable.com_paths[3], "");
}

// Whatever stands where the file should be, the load answers at once and within its limit.
TEST(PortsConfigTest, OnlyARegularFileOfAtMost64KiBIsRead) {
  NoComVariables none;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  ScopedEnv config_home("XDG_CONFIG_HOME", root);
  ASSERT_EQ(::mkdir((root + "/varnel2").c_str(), 0700), 0);
  const std::string file = root + "/varnel2/ports.conf";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // empty: read
  };
  const std::string limit_line = "COM5=/dev/ttyUSB1\n";
  const std::string padding(kPortsFileMaxBytes - limit_line.size(), '#');
  const Case cases[] = {
      {"a FIFO (no writer: an open would wait)",
       [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, file + ": not read: it is a FIFO"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0); },
       file + ": not read: it is a character device"},
      {"one byte over 64 KiB",
       [&] { std::ofstream(file, std::ios::binary) << padding << "\n"
                                                   << limit_line; },
       file + ": not read: it is larger than 64 KiB"},
      {"exactly 64 KiB",
       [&] { std::ofstream(file, std::ios::binary) << padding.substr(1) << "\n"
                                                   << limit_line; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    c.make();
    const PortsConfig config = LoadPortsConfig();
    if (c.error.empty()) {
      EXPECT_THAT(config.errors, ElementsAre());
      EXPECT_EQ(ResolveSerialPort("COM5", config).path, "/dev/ttyUSB1");
      continue;
    }
    EXPECT_THAT(config.errors, ElementsAre(c.error));
    EXPECT_EQ(config.unreadable, c.error);
    // The file may have mapped any name: none falls back to its default.
    for (const char* name : {"COM1", "COM5", "COM10"}) {
      const ResolvedPort port = ResolveSerialPort(name, config);
      EXPECT_EQ(port.path, "") << name;
      EXPECT_EQ(port.error, c.error) << name;
    }
  }
}

// ~/.config/varnel2 as a plain file: no ports file, as when it is missing.
TEST(PortsConfigTest, AConfigFolderThatIsAFileMeansNoPortsFile) {
  NoComVariables none;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  std::ofstream(root + "/varnel2") << "not a folder\n";
  ScopedEnv config_home("XDG_CONFIG_HOME", root);
  const PortsConfig config = LoadPortsConfig();
  EXPECT_THAT(config.errors, ElementsAre());
  EXPECT_EQ(config.unreadable, "");
  EXPECT_EQ(ResolveSerialPort("COM1", config).path, "/dev/ttyS0");
}

TEST(PortsConfigTest, RscomOpensWhatItsMappingNames) {
  RecordingSerialPort port;
  ScriptedTickCounter counter;
  Rscom rscom(port, counter);
  const PortsConfig config = ParsePortsConfig("COM3=/dev/ttyUSB0\n", "f");
  NoComVariables none;
  rscom.SetDevicePaths([&](std::string_view name) { return ResolveSerialPort(name, config).path; });
  EXPECT_TRUE(rscom.ComOpen("COM3:9600,N,8,1"));
  EXPECT_TRUE(rscom.ComOpen("COM4:9600,N,8,1"));
  EXPECT_FALSE(rscom.ComOpen("COM11:9600,N,8,1"));
  EXPECT_THAT(port.calls, ::testing::Contains("open /dev/ttyUSB0"));
  EXPECT_THAT(port.calls, ::testing::Contains("open /dev/ttyS3"));
}

}  // namespace
}  // namespace varnel2
