// COMn on Windows is the system's own port of that name, reached through the device namespace;
// there is no ports file, and the program's folder is under the roaming application data.

#include <gtest/gtest.h>

#include <string>

#include "link/ports_config.h"
#include "link/rscom.h"
#include "link/scoped_env.h"

namespace varnel2 {
namespace {

TEST(PortsConfigWindowsTest, ComNamesAreTheSystemsOwnInAnyCase) {
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c :
       {Case{"COM1", "\\\\.\\COM1"}, Case{"COM9", "\\\\.\\COM9"}, Case{"com10", "\\\\.\\COM10"},
        Case{"Com3", "\\\\.\\COM3"}, Case{"COM11", ""}, Case{"COM0", ""}, Case{"COM01", ""},
        Case{"/dev/ttyS0", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.name);
    const ResolvedPort resolved = ResolveSerialPort(c.name, LoadPortsConfig());
    EXPECT_EQ(resolved.path, c.path);
    EXPECT_EQ(resolved.error, "");
    EXPECT_EQ(SerialDevicePath(c.name), c.path);
  }
}

TEST(PortsConfigWindowsTest, NoPortsFileAndNothingRefused) {
  const PortsConfig config = LoadPortsConfig();
  EXPECT_TRUE(config.errors.empty());
  EXPECT_EQ(config.unreadable, "");
  EXPECT_EQ(AdapterRefusal(config), "");
}

TEST(PortsConfigWindowsTest, TheProgramsFolderIsUnderTheRoamingApplicationData) {
  testing::ScopedEnv appdata("APPDATA", "C:\\Users\\someone\\AppData\\Roaming");
  EXPECT_EQ(ConfigDirectory(), "C:\\Users\\someone\\AppData\\Roaming\\Varnel2");
}

// The suite runs without the user's own folders, whatever the caller's environment holds.
TEST(TestEnvironmentWindowsTest, TheApplicationDataIsTheTestsOwn) {
  const std::string folder = ConfigDirectory();
  EXPECT_NE(folder.find("no-home"), std::string::npos) << folder;
  for (int n = 1; n <= 10; ++n) {
    const std::string name = "VARNEL2_COM" + std::to_string(n);
    EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
  }
}

}  // namespace
}  // namespace varnel2
