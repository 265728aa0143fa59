// The suite runs without the developer's own settings, whatever the caller's environment holds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "link/ports_config.h"

namespace varnel2 {
namespace {

TEST(TestEnvironmentTest, NoPortsFileAndNoPortVariablesOfTheUser) {
  for (int n = 1; n <= 10; ++n) {
    const std::string name = "VARNEL2_COM" + std::to_string(n);
    EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
  }
  EXPECT_EQ(std::getenv("VARNEL2_LOCK_DIR"), nullptr);
  const char* home = std::getenv("HOME");
  // Fatal, unlike the other checks, because building a std::string from a null HOME below would be
  // undefined behaviour.
  ASSERT_NE(home, nullptr);
  struct stat status;
  // stat returns 0 only when it finds the path, so a missing file passes.
  EXPECT_NE(::stat((std::string(home) + "/.config/varnel2/ports.conf").c_str(), &status), 0);
  const PortsConfig config = LoadPortsConfig();
  EXPECT_TRUE(config.errors.empty());
  // With no variable or file naming a port, COM1 must resolve to ttyS0, whose number is one lower.
  EXPECT_EQ(ResolveSerialPort("COM1", config).path, "/dev/ttyS0");
}

}  // namespace
}  // namespace varnel2
