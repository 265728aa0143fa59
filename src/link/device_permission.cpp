#include "link/device_permission.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>

namespace varnel2 {

std::string DevicePermissionAdvice(const struct stat& status) {
  std::string group = std::to_string(status.st_gid);
  if (const struct group* entry = ::getgrgid(status.st_gid)) group = entry->gr_name;
  if ((status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    return "join the group " + group + " (sudo usermod -aG " + group +
           " \"$USER\"), then log in again";
  }
  std::string owner = std::to_string(status.st_uid);
  if (const struct passwd* entry = ::getpwuid(status.st_uid)) owner = entry->pw_name;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return "owned by " + owner + ", group " + group + ", mode " + mode +
         ": its group may not read and write it, so joining a group does not help; a udev rule "
         "(or the administrator) must give it a group such as dialout with read and write access";
}

}  // namespace varnel2
