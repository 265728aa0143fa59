#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include "common/user_folders.h"

namespace varnel2 {
namespace {

// <the folder>\Varnel2: the variable first, as the rest of the system finds the folder; the
// shell's answer when a stripped environment lacks it.
std::string ApplicationDataFolder(const char* variable, int csidl) {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableA(variable, path, sizeof path);
  if (length > 0 && length < sizeof path) return std::string(path, length) + "\\Varnel2";
  if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) {
    return std::string(path) + "\\Varnel2";
  }
  return {};
}

}  // namespace

// Roaming: the settings go with the user to other computers of the same network.
std::string ConfigDirectory() { return ApplicationDataFolder("APPDATA", CSIDL_APPDATA); }

// Kept on this computer, not carried with a roaming profile: the frequency is that of the
// adapter plugged in here.
std::string StateDirectory() { return ApplicationDataFolder("LOCALAPPDATA", CSIDL_LOCAL_APPDATA); }

}  // namespace varnel2
