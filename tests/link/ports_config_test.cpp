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
                "f line 2: unknown name \"COM11\", expected COM1..COM10 or ftdi-serial", ""},
           Case{"COM0=/dev/ttyUSB0",
                "f line 2: unknown name \"COM0\", expected COM1..COM10 or ftdi-serial", ""},
           Case{"COM03=/dev/ttyUSB0", "f line 2: name \"COM03\" should be written COM3", "COM3"},
           Case{"ftdi-serial=", "f line 2: no value for \"ftdi-serial\"", "ftdi-serial"},
           Case{"ftdi-serial A5XK3RJT",
                "f line 2: expected NAME=VALUE, got \"ftdi-serial A5XK3RJT\"", "ftdi-serial"},
           Case{"=A5XK3RJT", "f line 2: unknown name \"\", expected COM1..COM10 or ftdi-serial",
                ""},
       }) {
    SCOPED_TRACE(c.line);
    const PortsConfig config =
        ParsePortsConfig(std::string("COM2=/dev/ttyS9\n") + c.line + "\nCOM4=/dev/ttyS8\n", "f");
    const std::string refuses = c.refuses;
    // Each line says what it does: the name it refuses, or that it is ignored.
    const std::string effect = refuses == "COM3"          ? " (refuses COM3)"
                               : refuses == "ftdi-serial" ? " (refuses the USB links)"
                                                          : " (ignored)";
    EXPECT_THAT(config.errors, ElementsAre(c.error + effect));
    // The lines around it still count.
    EXPECT_EQ(ResolveSerialPort("COM2", config).path, "/dev/ttyS9");
    EXPECT_EQ(ResolveSerialPort("COM4", config).path, "/dev/ttyS8");
    EXPECT_EQ(config.ftdi_serial, "");
    const ResolvedPort com3 = ResolveSerialPort("COM3", config);
    if (refuses == "COM3") {
      // Never the default /dev/ttyS2: the line meant another device.
      EXPECT_EQ(com3.path, "");
      EXPECT_EQ(com3.error, c.error);
    } else {
      EXPECT_EQ(com3.path, "/dev/ttyS2");
      EXPECT_EQ(com3.error, "");
    }
    EXPECT_EQ(config.ftdi_serial_error, refuses == "ftdi-serial" ? c.error : "");
  }
}

// What a user may have meant decides, not an exact match: a key near a name refuses that name,
// so that it never reaches a default device (COM1 is /dev/ttyS0, a real UART on many machines).
TEST(PortsConfigTest, AKeyNearANameRefusesThatName) {
  NoComVariables none;
  struct Case {
    std::string line;
    std::string error;  // empty: ignored, and COM1 keeps its default
    std::string refuses;
  };
  const std::string kUnknown = "\", expected COM1..COM10 or ftdi-serial";
  const Case cases[] = {
      {"COM 1=/dev/pts/2", "name \"COM 1\" should be written COM1", "COM1"},
      {"COM01=/dev/pts/2", "name \"COM01\" should be written COM1", "COM1"},
      {"COM1:=/dev/pts/2", "name \"COM1:\" should be written COM1", "COM1"},
      {"COM1.=/dev/pts/2", "name \"COM1.\" should be written COM1", "COM1"},
      {"COM1 # my adapter=/dev/pts/2", "name \"COM1 # my adapter\" should be written COM1", "COM1"},
      {"com-1=/dev/pts/2", "name \"com-1\" should be written COM1", "COM1"},
      {"COM\t1=", "name \"COM\t1\" should be written COM1", "COM1"},
      // Full-width digits and letters, as an input method for Japanese or Chinese types them.
      {"COM\xEF\xBC\x91=/dev/pts/2", "name \"COM\xEF\xBC\x91\" should be written COM1", "COM1"},
      {"\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAD\xE3\x80\x80\xEF\xBC\x91=/dev/pts/2",
       "name \"\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAD\xE3\x80\x80\xEF\xBC\x91\" should be written "
       "COM1",
       "COM1"},
      {"COM 1 /dev/pts/2", "expected NAME=VALUE, got \"COM 1 /dev/pts/2\"", "COM1"},
      {"COM10 :=/dev/pts/2", "name \"COM10 :\" should be written COM10", "COM10"},
      {"ftdi serial=A5XK3RJT", "name \"ftdi serial\" should be written ftdi-serial", "ftdi-serial"},
      {"ftdi_serial=A5XK3RJT", "name \"ftdi_serial\" should be written ftdi-serial", "ftdi-serial"},
      {"FTDIserial=A5XK3RJT", "name \"FTDIserial\" should be written ftdi-serial", "ftdi-serial"},
      {"Ftdi-Serial-Number=A5XK3RJT", "name \"Ftdi-Serial-Number\" should be written ftdi-serial",
       "ftdi-serial"},
      {"ftdi serial A5XK3RJT", "expected NAME=VALUE, got \"ftdi serial A5XK3RJT\"", "ftdi-serial"},
      // No name of ours: COM0 and COM11 and above name no port the programs open.
      {"COM0=/dev/pts/2", "unknown name \"COM0" + kUnknown, ""},
      {"COM 11=/dev/pts/2", "unknown name \"COM 11" + kUnknown, ""},
      {"COM011=/dev/pts/2", "unknown name \"COM011" + kUnknown, ""},
      {"COMPORT=/dev/pts/2", "unknown name \"COMPORT" + kUnknown, ""},
      {"serial=A5XK3RJT", "unknown name \"serial" + kUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const PortsConfig config = ParsePortsConfig("COM2=/dev/ttyS9\n" + c.line + "\n", "f");
    const std::string error = "f line 2: " + c.error;
    const std::string effect = c.refuses.empty()            ? "ignored"
                               : c.refuses == "ftdi-serial" ? "refuses the USB links"
                                                            : "refuses " + c.refuses;
    EXPECT_THAT(config.errors, ElementsAre(error + " (" + effect + ")"));
    EXPECT_EQ(ResolveSerialPort("COM2", config).path, "/dev/ttyS9");
    for (const char* name : {"COM1", "COM10"}) {
      const ResolvedPort port = ResolveSerialPort(name, config);
      if (c.refuses == name) {
        EXPECT_EQ(port.path, "") << name;
        EXPECT_EQ(port.error, error) << name;
      } else {
        EXPECT_EQ(port.error, "") << name;
        EXPECT_NE(port.path, "") << name;
      }
    }
    EXPECT_EQ(AdapterRefusal(config), c.refuses == "ftdi-serial" ? error : "");
  }
  // A near line refuses the name even where a right one maps it too: either may be meant.
  const PortsConfig both = ParsePortsConfig("COM1=/dev/pts/2\nCOM 1=/dev/pts/3\n", "f");
  EXPECT_EQ(ResolveSerialPort("COM1", both).path, "");
}

// A system call takes a path up to its first NUL: "/dev/pts/2<NUL>-backup-do-not-use" would
// drive /dev/pts/2. No control byte belongs in a device path or a serial number.
TEST(PortsConfigTest, AControlByteInAValueRefusesItsName) {
  NoComVariables none;
  struct Case {
    std::string line;
    std::string error;
    const char* refused;  // the COM name, or nullptr for the USB links
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"COM3=/dev/pts/2\0-backup-do-not-use"s, "the value for \"COM3\" holds the control byte 0x00",
       "COM3"},
      {"COM3=/dev/pts/2\x1B[2J", "the value for \"COM3\" holds the control byte 0x1B", "COM3"},
      {"com3=/dev/tty\tUSB0", "the value for \"com3\" holds the control byte 0x09", "COM3"},
      {"COM3=/dev/ttyUSB0\x1F", "the value for \"COM3\" holds the control byte 0x1F", "COM3"},
      {"ftdi-serial=A5XK\x01", "the value for \"ftdi-serial\" holds the control byte 0x01",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const PortsConfig config = ParsePortsConfig(c.line + "\n", "f");
    const std::string error = "f line 1: " + c.error;
    if (c.refused != nullptr) {
      EXPECT_THAT(config.errors, ElementsAre(error + " (refuses COM3)"));
      const ResolvedPort com3 = ResolveSerialPort(c.refused, config);
      EXPECT_EQ(com3.path, "");
      EXPECT_EQ(com3.error, error);
    } else {
      EXPECT_THAT(config.errors, ElementsAre(error + " (refuses the USB links)"));
      EXPECT_EQ(config.ftdi_serial, "");
      EXPECT_EQ(AdapterRefusal(config), error);
    }
  }
  // Blanks inside a path are no control bytes.
  const PortsConfig blank = ParsePortsConfig("COM3=/dev/my port\n", "f");
  EXPECT_THAT(blank.errors, ElementsAre());
  EXPECT_EQ(ResolveSerialPort("COM3", blank).path, "/dev/my port");
}

// Old Mac editors end lines with a CR alone: read as one line, the first value would swallow
// every line behind it, and those names would take their defaults.
TEST(PortsConfigTest, LinesEndAtLfCrLfOrACrAlone) {
  NoComVariables none;
  const PortsConfig mac = ParsePortsConfig("COM1=/dev/null\rCOM2=/dev/zero\r\rCOM4=/dev/x", "f");
  EXPECT_THAT(mac.errors, ElementsAre());
  EXPECT_EQ(ResolveSerialPort("COM1", mac).path, "/dev/null");
  EXPECT_EQ(ResolveSerialPort("COM2", mac).path, "/dev/zero");
  EXPECT_EQ(mac.com_lines[2], 2);
  EXPECT_EQ(mac.com_lines[4], 4);
  // Mixed in one file, each counts as one line end; CR LF is one, not two.
  const PortsConfig mixed =
      ParsePortsConfig("COM1=/dev/a\r\nCOM2=/dev/b\rCOM3=/dev/c\nbad\r\nCOM5=/dev/e\n", "f");
  EXPECT_THAT(mixed.errors, ElementsAre("f line 4: expected NAME=VALUE, got \"bad\" (ignored)"));
  EXPECT_EQ(mixed.com_paths[1], "/dev/a");
  EXPECT_EQ(mixed.com_paths[2], "/dev/b");
  EXPECT_EQ(mixed.com_paths[3], "/dev/c");
  EXPECT_EQ(mixed.com_lines[5], 5);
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
  EXPECT_EQ(list[9], "f line 10: expected NAME=VALUE, got \"bad\" (ignored)");
  EXPECT_EQ(list[10], "and 15 more");
  EXPECT_EQ(PortsFileErrorList(ParsePortsConfig("bad\n", "f")).size(), 1u);
  // Ten are shown whole; the count only comes past them.
  for (const size_t count : {9, 10, 11}) {
    SCOPED_TRACE(count);
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "bad\n";
    const std::vector<std::string> shown = PortsFileErrorList(ParsePortsConfig(text, "f"));
    ASSERT_EQ(shown.size(), count);
    EXPECT_EQ(shown.back(), count == 11 ? "and 1 more"
                                        : "f line " + std::to_string(count) +
                                              ": expected NAME=VALUE, got \"bad\" (ignored)");
  }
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
  EXPECT_THAT(loaded.errors,
              ElementsAre(file + " line 2: expected NAME=VALUE, got \"bad line\" (ignored)"));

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

// A link into a disk that is not mounted, or one that goes round in a loop, is a file that is
// there but cannot be read: it may have mapped any name.
TEST(PortsConfigTest, ALinkThatLeadsNowhereOrRoundInALoopCannotBeRead) {
  NoComVariables none;
  struct Case {
    std::string name;
    std::function<void(const std::string& folder)> make;
    std::string why;  // after "FILE: cannot be read: "
  };
  const Case cases[] = {
      {"a dangling link",
       [](const std::string& folder) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::symlink("/media/unmounted/ports.conf", (folder + "/ports.conf").c_str()), 0);
       },
       "dangling symbolic link to /media/unmounted/ports.conf"},
      {"a dangling link as the folder",
       [](const std::string& folder) {
         ASSERT_EQ(::symlink("/media/unmounted/varnel2", folder.c_str()), 0);
       },
       "{folder} is a dangling symbolic link to /media/unmounted/varnel2"},
      {"a link to itself",
       [](const std::string& folder) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::symlink("ports.conf", (folder + "/ports.conf").c_str()), 0);
       },
       "symbolic link loop"},
      {"two links to each other",
       [](const std::string& folder) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::symlink("other", (folder + "/ports.conf").c_str()), 0);
         ASSERT_EQ(::symlink("ports.conf", (folder + "/other").c_str()), 0);
       },
       "symbolic link loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString() + "/varnel2";
    ScopedEnv config_home("XDG_CONFIG_HOME", dir.path().toStdString());
    c.make(folder);
    std::string why = c.why;
    if (why.rfind("{folder}", 0) == 0) why.replace(0, 8, folder);
    const std::string error = folder + "/ports.conf: cannot be read: " + why;
    const PortsConfig config = LoadPortsConfig();
    EXPECT_THAT(config.errors, ElementsAre(error));
    EXPECT_EQ(config.unreadable, error);
    EXPECT_EQ(AdapterRefusal(config), error);
    for (const char* name : {"COM1", "COM10"}) {
      const ResolvedPort port = ResolveSerialPort(name, config);
      EXPECT_EQ(port.path, "") << name;
      EXPECT_EQ(port.error, error) << name;
    }
  }
  // A link that leads to a folder without the file is a missing file, as without the link.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  ASSERT_EQ(::mkdir((root + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("elsewhere", (root + "/varnel2").c_str()), 0);
  ScopedEnv config_home("XDG_CONFIG_HOME", root);
  const PortsConfig missing = LoadPortsConfig();
  EXPECT_THAT(missing.errors, ElementsAre());
  EXPECT_EQ(ResolveSerialPort("COM1", missing).path, "/dev/ttyS0");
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
