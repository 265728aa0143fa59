// The ports file on Windows: %APPDATA%\Varnel2\ports.conf sends the window's COM1..COM10
// buttons to any COM port, with the Linux file's rules for lines near a name and for a file
// that cannot be read: a name the file may have meant is refused, never taken to its default.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/windows_files.h"
#include "link/ports_config.h"

namespace varnel2 {
namespace {

namespace fs = std::filesystem;

// A fresh APPDATA (its folder named in Greek, as a user's folder may be) for one test.
class PortsFileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring old(32768, L'\0');
    old.resize(GetEnvironmentVariableW(L"APPDATA", old.data(), static_cast<DWORD>(old.size())));
    old_ = old;
    appdata_ = fs::temp_directory_path() /
               fs::path(L"varnel2-Ωports-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(appdata_);
    ASSERT_TRUE(fs::create_directories(appdata_ / "Varnel2"));
    SetEnvironmentVariableW(L"APPDATA", appdata_.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"APPDATA", old_.empty() ? nullptr : old_.c_str());
    fs::remove_all(appdata_);
  }
  void Write(const std::string& text) const {
    std::ofstream(appdata_ / "Varnel2" / "ports.conf", std::ios::binary) << text;
  }
  std::string File() const { return Utf8Name((appdata_ / "Varnel2" / "ports.conf").wstring()); }

  fs::path appdata_;
  std::wstring old_;
};

TEST_F(PortsFileWindowsTest, ButtonsReachTheComPortsTheFileNames) {
  Write("# mine\r\nCOM3=COM14\r\ncom5 = \\\\.\\COM7\r\nCOM6=com200:\r\n");
  const PortsConfig config = LoadPortsConfig();
  EXPECT_EQ(config.file, File());
  EXPECT_TRUE(config.errors.empty()) << config.errors.front();
  struct Case {
    const char* button;
    const char* path;
    PortSource source;
  };
  for (const Case& c : {Case{"COM3", "\\\\.\\COM14", PortSource::kPortsFile},
                        Case{"COM5", "\\\\.\\COM7", PortSource::kPortsFile},
                        Case{"COM6", "\\\\.\\COM200", PortSource::kPortsFile},
                        Case{"COM4", "\\\\.\\COM4", PortSource::kDefault}}) {
    SCOPED_TRACE(c.button);
    const ResolvedPort resolved = ResolveSerialPort(c.button, config);
    EXPECT_EQ(resolved.path, c.path);
    EXPECT_EQ(resolved.source, c.source);
    EXPECT_EQ(resolved.error, "");
  }
}

TEST_F(PortsFileWindowsTest, ALineNotRightRefusesTheButtonItIsFor) {
  Write("COM3=/dev/ttyUSB0\nCOM 4=COM14\nCOM5=COM257\nCOM6=\nCOM11=COM12\nspeed=9600\nCOM7=COM8\n");
  const PortsConfig config = LoadPortsConfig();
  struct Case {
    const char* button;
    const char* error;  // what the refusal says, after the file's name; empty: not refused
  };
  const std::string where = File();
  for (const Case& c :
       {Case{"COM3",
             " line 1: COM3 needs a COM port (COM14 or \\\\.\\COM14), got \"/dev/ttyUSB0\""},
        // Not understood: no button without a right line of its own takes its own port.
        Case{"COM4", " lines 1, 2, 3, 4, 5 and 6 are not understood, so COM4, which has no line"},
        Case{"COM5", " line 3: COM5 needs a COM port"},
        Case{"COM6", " line 4: no value for \"COM6\""},
        Case{"COM9", " lines 1, 2, 3, 4, 5 and 6 are not understood, so COM9"}, Case{"COM7", ""}}) {
    SCOPED_TRACE(c.button);
    const ResolvedPort resolved = ResolveSerialPort(c.button, config);
    if (*c.error == '\0') {
      EXPECT_EQ(resolved.path, "\\\\.\\COM8");
      continue;
    }
    EXPECT_EQ(resolved.path, "");
    EXPECT_NE(resolved.error.find(where + c.error), std::string::npos) << resolved.error;
  }
  EXPECT_FALSE(config.errors.empty());
}

// A device path of Linux's names nothing on Windows: it refuses its button, and, as any line not
// understood, keeps every other button from its own port and the USB links from the first
// adapter.
TEST_F(PortsFileWindowsTest, ALinuxDevicePathRefusesItsButtonAndEveryDefault) {
  for (const char* value :
       {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0", "ttyUSB0",
        "//./COM257", "COM14 /dev/ttyUSB0"}) {
    SCOPED_TRACE(value);
    Write(std::string("COM3=") + value + "\r\n");
    const PortsConfig config = LoadPortsConfig();
    const ResolvedPort com3 = ResolveSerialPort("COM3", config);
    EXPECT_EQ(com3.path, "");
    EXPECT_NE(com3.error.find(" line 1: COM3 needs a COM port (COM14 or \\\\.\\COM14), got \"" +
                              std::string(value) +
                              "\"; the Device Manager shows each port's number under \"Ports (COM "
                              "& LPT)\""),
              std::string::npos)
        << com3.error;
    EXPECT_EQ(com3.error.find("/dev/", com3.error.find("\"; the Device")), std::string::npos);
    const ResolvedPort com5 = ResolveSerialPort("COM5", config);
    EXPECT_EQ(com5.path, "");
    EXPECT_NE(com5.error.find("line 1 is not understood, so COM5"), std::string::npos)
        << com5.error;
    EXPECT_NE(AdapterRefusal(config), "");
  }
}

TEST_F(PortsFileWindowsTest, AFileThatCannotBeReadRefusesEveryButton) {
  fs::create_directory(appdata_ / "Varnel2" / "ports.conf");
  const PortsConfig config = LoadPortsConfig();
  EXPECT_EQ(config.unreadable, File() + ": not read: it is a folder");
  for (int button = 1; button <= 10; ++button) {
    const ResolvedPort resolved = ResolveSerialPort("COM" + std::to_string(button), config);
    EXPECT_EQ(resolved.path, "");
    EXPECT_EQ(resolved.error, config.unreadable);
  }
  fs::remove(appdata_ / "Varnel2" / "ports.conf");
  Write(std::string(kPortsFileMaxBytes + 1, '#'));
  EXPECT_EQ(LoadPortsConfig().unreadable, File() + ": not read: it is larger than 64 KiB");
  fs::remove(appdata_ / "Varnel2" / "ports.conf");
  EXPECT_EQ(LoadPortsConfig().unreadable, "");
  EXPECT_EQ(ResolveSerialPort("COM3", LoadPortsConfig()).path, "\\\\.\\COM3");
}

TEST(WindowsComNamesTest, TheFormsWindowsUsersWrite) {
  struct Case {
    const char* name;
    int number;
    const char* device;
  };
  for (const Case& c :
       {Case{"COM14", 14, "\\\\.\\COM14"}, Case{"com14:", 14, "\\\\.\\COM14"},
        Case{"\\\\.\\COM14", 14, "\\\\.\\COM14"}, Case{"//./com3", 3, "\\\\.\\COM3"},
        Case{"COM256", 256, "\\\\.\\COM256"}, Case{"COM257", 0, ""}, Case{"COM0", 0, ""},
        Case{"COM014", 0, ""}, Case{"COM14::", 0, ""}, Case{"\\\\?\\COM14", 0, ""},
        Case{"COM 14", 0, ""}, Case{"/dev/ttyS0", 0, ""}, Case{"", 0, ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowsComNumber(c.name), c.number);
    EXPECT_EQ(SystemSerialDevice(c.name), c.device);
  }
}

}  // namespace
}  // namespace varnel2
