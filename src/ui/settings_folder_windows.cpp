#include <windows.h>

#include "common/windows_error.h"
#include "link/ports_config.h"
#include "ui/settings_file.h"
#include "ui/settings_folder.h"

namespace varnel2 {
namespace {

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
         (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
}

}  // namespace

bool EnterSettingsFolder(bool /*in_config_dir*/, SettingsFolder* folder, std::string* error) {
  folder->first_run_file.clear();
  char start[MAX_PATH + 1] = {};
  const DWORD start_length = GetCurrentDirectoryA(sizeof start, start);
  const std::string directory = ConfigDirectory();
  if (directory.empty()) {
    *error = "the application data folder is not known (APPDATA is not set)";
    return false;
  }
  if (!CreateDirectoryA(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = "cannot create " + directory + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  if (!SetCurrentDirectoryA(directory.c_str())) {
    *error = "cannot enter " + directory + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  // Only while the folder has no settings of its own, which an unreadable one still is.
  if (start_length > 0 && start_length < sizeof start && !Exists(kSettingsFileName)) {
    const std::string imported = std::string(start, start_length) + "\\" + kSettingsFileName;
    if (IsFile(imported)) folder->first_run_file = imported;
  }
  return true;
}

}  // namespace varnel2
