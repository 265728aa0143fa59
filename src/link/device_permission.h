#pragma once

// What to tell a user who may not open a device: joining its group helps only when that group
// may read and write it.

#include <sys/stat.h>

#include <string>

namespace varnel2 {

// "join the group dialout (sudo usermod -aG dialout "$USER"), then log in again" when the
// device's group may read and write it; otherwise its owner, group and mode and what would
// help ("owned by root, group root, mode 0600: no group may use it; ...").
std::string DevicePermissionAdvice(const struct stat& status);

}  // namespace varnel2
