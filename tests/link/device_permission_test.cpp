// What a user who may not open a device is told: a group to join only when that group may
// read and write the device.

#include "link/device_permission.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace varnel2 {
namespace {

std::string GroupName(gid_t gid) {
  const struct group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string UserName(uid_t uid) {
  const struct passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

struct stat Device(uid_t uid, gid_t gid, mode_t permissions) {
  struct stat status;
  std::memset(&status, 0, sizeof status);
  status.st_mode = S_IFCHR | permissions;
  status.st_uid = uid;
  status.st_gid = gid;
  return status;
}

TEST(DevicePermissionTest, AGroupIsSuggestedOnlyWhenItMayReadAndWrite) {
  // 0 is root everywhere; 20 is dialout on Debian, but whatever its name, it is the one shown.
  const std::string dialout = GroupName(20);
  EXPECT_EQ(DevicePermissionAdvice(Device(0, 20, 0660)), "join the group " + dialout +
                                                             " (sudo usermod -aG " + dialout +
                                                             " \"$USER\"), then log in again");
  for (const mode_t mode : {0600, 0640, 0620, 0604}) {
    SCOPED_TRACE(mode);
    const std::string advice = DevicePermissionAdvice(Device(0, 0, mode));
    EXPECT_EQ(advice.find("usermod"), std::string::npos) << advice;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(
        advice.rfind(
            "owned by " + UserName(0) + ", group " + GroupName(0) + ", mode " + octal + ": ", 0),
        0u)
        << advice;
  }
}

}  // namespace
}  // namespace varnel2
