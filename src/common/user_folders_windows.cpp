#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include "common/user_folders.h"

namespace varnel2 {

std::string StateDirectory() {
  // Kept on this computer, not carried to others with a roaming profile: the frequency is that
  // of the adapter plugged in here. The variable first, as the rest of the system finds the
  // folder; the shell's answer when a stripped environment lacks it.
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", path, sizeof path);
  if (length > 0 && length < sizeof path) return std::string(path, length) + "\\Varnel2";
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) {
    return std::string(path) + "\\Varnel2";
  }
  return {};
}

}  // namespace varnel2
