#include <windows.h>

#include "common/settings_file.h"
#include "common/windows_error.h"
#include "common/windows_files.h"
#include "link/ports_config.h"
#include "ui/settings_folder.h"

namespace varnel2 {
namespace {

bool IsFile(const std::string& path) {
  const DWORD attributes = FileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Exists(const std::string& path) {
  return FileAttributes(path) != INVALID_FILE_ATTRIBUTES ||
         (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
}

}  // namespace

bool EnterSettingsFolder(bool /*in_config_dir*/, SettingsFolder* folder, std::string* error) {
  folder->first_run_file.clear();
  // Wide calls throughout: a user's folder (C:\Users\Дмитрий) is often outside the ANSI code
  // page.
  std::wstring start(32768, L'\0');
  const DWORD start_length = GetCurrentDirectoryW(static_cast<DWORD>(start.size()), start.data());
  start.resize(start_length < start.size() ? start_length : 0);
  const std::string directory = ConfigDirectory();
  if (directory.empty()) {
    *error = "the application data folder is not known (APPDATA is not set)";
    return false;
  }
  const std::wstring wide_directory = WideName(directory);
  if (!CreateDirectoryW(wide_directory.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = "cannot create " + directory + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  if (!SetCurrentDirectoryW(wide_directory.c_str())) {
    *error = "cannot enter " + directory + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  // Only while the folder has no settings of its own, which an unreadable one still is.
  if (!start.empty() && !Exists(kSettingsFileName)) {
    std::string imported = Utf8Name(start);
    if (imported.back() != '\\') imported += '\\';
    imported += kSettingsFileName;
    if (IsFile(imported)) folder->first_run_file = imported;
  }
  return true;
}

}  // namespace varnel2
